#include "unziplib/CentralDirectory.h"

#include <algorithm>
#include <exception>
#include <limits>
#include <optional>
#include <span>

#include "unziplib/ArchiveFile.h"
#include "unziplib/ByteCursor.h"
#include "unziplib/ExtraFields.h"
#include "unziplib/Failure.h"
#include "unziplib/LittleEndian.h"
#include "unziplib/NameDecoding.h"
#include "unziplib/ZipFormat.h"

namespace unziplib {

namespace {

constexpr size_t kEndSize = 22;
constexpr size_t kZip64LocatorSize = 20;
constexpr size_t kZip64EndMinSize = 56;
// A version 2 zip64 end record goes on with how the central directory is
// compressed and encrypted: method, two sizes, algorithm.
constexpr size_t kZip64ProtectionSize = 2 + 8 + 8 + 2;
constexpr uint16_t kZip64ProtectionVersion = 62;
constexpr size_t kCentralFixedSize = 46;
constexpr size_t kMaxCommentSize = 0xFFFF;
constexpr uint64_t kCountModulus = 0x10000;

struct EndRecord {
    uint64_t position = 0;
    size_t commentSize = 0;
    uint32_t disk = 0;
    uint32_t centralDisk = 0;
    uint64_t entriesOnDisk = 0;
    uint64_t entries = 0;
    uint64_t centralSize = 0;
    uint64_t centralOffset = 0;
};

// The values that the end record and the zip64 end record both hold, in
// the same order, the zip64 ones wider.
void ReadDirectoryExtent(ByteCursor& in, bool zip64, EndRecord& end)
{
    end.disk = zip64 ? in.U32() : in.U16();
    end.centralDisk = zip64 ? in.U32() : in.U16();
    end.entriesOnDisk = zip64 ? in.U64() : in.U16();
    end.entries = zip64 ? in.U64() : in.U16();
    end.centralSize = zip64 ? in.U64() : in.U32();
    end.centralOffset = zip64 ? in.U64() : in.U32();
}

EndRecord ParseEndRecord(std::span<const uint8_t> bytes, uint64_t position)
{
    ByteCursor in(bytes.subspan(4), UNZIP_ERR_NOT_ZIP, "the end of central directory record");
    EndRecord end;
    end.position = position;
    ReadDirectoryExtent(in, false, end);
    end.commentSize = in.U16();
    return end;
}

// True when the end record leaves one of the directory's values to a zip64
// record. A saturated entry count alone does not need zip64: without a zip64
// record the directory's extent decides.
bool LeavesValuesToZip64(const EndRecord& end) noexcept
{
    return end.disk == kZip64Mark16 || end.centralDisk == kZip64Mark16 || end.centralSize == kZip64Mark32 ||
           end.centralOffset == kZip64Mark32;
}

// Where an end record leads: the values that hold (the zip64 record's where
// there is one) and where the directory really is.
struct Layout {
    EndRecord end;
    bool zip64 = false;
    uint64_t recordsStart = 0; // where the end records begin: the directory ends here
    uint64_t start = 0;        // where the directory begins in the file
    uint64_t shift = 0;        // data in front of the archive, not counted by its offsets
};

// The zip64 end record before the locator at locatorPos: where the locator
// says, or, where data in front of the archive has moved it, the one that
// ends at the locator (writers that do not adjust offsets write no
// extensible data, so it takes the record's fixed size).
uint64_t FindZip64Record(const ArchiveFile& archive, uint64_t locatorPos, uint64_t recordOffset)
{
    auto endsAtLocator = [&](uint64_t pos) {
        if (pos > locatorPos || locatorPos - pos < kZip64EndMinSize)
            return false;
        uint8_t head[12];
        archive.ReadExactDirect(pos, head, sizeof head, UNZIP_ERR_CENTRAL_DIR);
        return Le32(head) == kZip64EndSignature && Le64(head + 4) == locatorPos - pos - 12;
    };
    if (endsAtLocator(recordOffset))
        return recordOffset;
    if (locatorPos >= kZip64EndMinSize && locatorPos - kZip64EndMinSize > recordOffset &&
        endsAtLocator(locatorPos - kZip64EndMinSize))
        return locatorPos - kZip64EndMinSize;
    throw UnzipFailure(UNZIP_ERR_CENTRAL_DIR, "no zip64 end of central directory record ends at its locator");
}

// Refuses a central directory that a version 2 zip64 end record says is
// encrypted or compressed: its bytes are no entries to read.
void CheckDirectoryProtection(const ArchiveFile& archive, uint64_t record, uint16_t versionNeeded, uint64_t recordSize)
{
    if ((versionNeeded & 0xFF) < kZip64ProtectionVersion || recordSize + 12 < kZip64EndMinSize + kZip64ProtectionSize)
        return;
    uint8_t protection[kZip64ProtectionSize];
    archive.ReadExactDirect(record + kZip64EndMinSize, protection, sizeof protection, UNZIP_ERR_CENTRAL_DIR);
    const unsigned method = Le16(protection);
    const unsigned algorithm = Le16(protection + 18);
    if (algorithm != 0)
        throw UnzipFailure(UNZIP_ERR_ENCRYPTED, "the archive has an encrypted central directory");
    if (method != 0)
        throw UnzipFailure(UNZIP_ERR_CENTRAL_DIR, "the central directory is compressed (method " +
                                                      std::to_string(method) + "), which is not supported");
}

// Takes the values of the zip64 end record when a zip64 locator sits just
// before the end record; sets where the end records begin. Returns the data
// in front of the archive that the zip64 record's place shows, or nothing
// without a zip64 record.
std::optional<uint64_t> ApplyZip64End(const ArchiveFile& archive, std::span<const uint8_t> tail, uint64_t tailStart,
                                      Layout& layout)
{
    EndRecord& end = layout.end;
    layout.recordsStart = end.position;
    const bool saturated = LeavesValuesToZip64(end);
    uint8_t locator[kZip64LocatorSize];
    bool hasLocator = false;
    if (end.position >= kZip64LocatorSize) {
        const uint64_t at = end.position - kZip64LocatorSize;
        if (at >= tailStart)
            std::copy_n(tail.begin() + static_cast<ptrdiff_t>(at - tailStart), kZip64LocatorSize, locator);
        else
            archive.ReadExactDirect(at, locator, sizeof locator, UNZIP_ERR_CENTRAL_DIR);
        hasLocator = Le32(locator) == kZip64LocatorSignature;
    }
    if (!hasLocator) {
        if (saturated)
            throw UnzipFailure(UNZIP_ERR_CENTRAL_DIR, "the zip64 end of central directory locator is missing");
        return std::nullopt;
    }
    ByteCursor loc(std::span<const uint8_t>(locator).subspan(4), UNZIP_ERR_CENTRAL_DIR, "the zip64 locator");
    const uint32_t recordDisk = loc.U32();
    const uint64_t recordOffset = loc.U64();
    const uint32_t totalDisks = loc.U32();
    if (recordDisk != 0 || totalDisks > 1)
        throw UnzipFailure(UNZIP_ERR_CENTRAL_DIR, "archives split over several disks are not supported");
    const uint64_t locatorPos = end.position - kZip64LocatorSize;
    const uint64_t record = FindZip64Record(archive, locatorPos, recordOffset);
    uint8_t bytes[kZip64EndMinSize];
    archive.ReadExactDirect(record, bytes, sizeof bytes, UNZIP_ERR_CENTRAL_DIR);
    ByteCursor in(bytes, UNZIP_ERR_CENTRAL_DIR, "the zip64 end of central directory record");
    in.U32(); // signature
    const uint64_t recordSize = in.U64();
    in.U16(); // version made by
    const uint16_t versionNeeded = in.U16();
    ReadDirectoryExtent(in, true, end);
    CheckDirectoryProtection(archive, record, versionNeeded, recordSize);
    layout.zip64 = true;
    layout.recordsStart = record;
    return record - recordOffset;
}

// Where the directory of this end record is; throws when it leads nowhere
// consistent.
Layout FollowEndRecord(const ArchiveFile& archive, std::span<const uint8_t> tail, uint64_t tailStart,
                       const EndRecord& found)
{
    Layout layout;
    layout.end = found;
    std::optional<uint64_t> recordShift;
    try {
        recordShift = ApplyZip64End(archive, tail, tailStart, layout);
    } catch (const UnzipFailure& failure) {
        // An end record that leaves nothing to zip64 stands for itself: what
        // looked like a zip64 locator in front of it, and led nowhere, is
        // other bytes (the end of the last member's name, say).
        if (failure.Code() != UNZIP_ERR_CENTRAL_DIR || LeavesValuesToZip64(found))
            throw;
        layout = Layout{};
        layout.end = found;
        layout.recordsStart = found.position;
    }
    const EndRecord& end = layout.end;
    if (end.disk != 0 || end.centralDisk != 0 || end.entriesOnDisk != end.entries)
        throw UnzipFailure(UNZIP_ERR_CENTRAL_DIR, "archives split over several disks are not supported");
    if (end.centralSize > layout.recordsStart)
        throw UnzipFailure(UNZIP_ERR_CENTRAL_DIR, "the central directory would begin before the file does");
    // The directory ends where the end records begin; where it then begins
    // against where the end record says tells the data in front.
    layout.start = layout.recordsStart - end.centralSize;
    if (layout.start < end.centralOffset)
        throw UnzipFailure(UNZIP_ERR_CENTRAL_DIR, "the central directory lies " +
                                                      std::to_string(end.centralOffset - layout.start) +
                                                      " bytes before where the end record puts it: the start of "
                                                      "the archive is missing");
    layout.shift = layout.start - end.centralOffset;
    if (recordShift && *recordShift != layout.shift)
        throw UnzipFailure(UNZIP_ERR_CENTRAL_DIR, "the zip64 end record and the central directory disagree "
                                                  "about the data in front of the archive");
    if (end.centralSize == 0) {
        // An empty archive is its end record alone: one whose comment runs
        // past the end of the file is bytes that happen to look like one.
        if (found.commentSize > archive.Size() - found.position - kEndSize)
            throw UnzipFailure(UNZIP_ERR_NOT_ZIP,
                               "an end record of no members whose comment runs " +
                                   std::to_string(found.position + kEndSize + found.commentSize - archive.Size()) +
                                   " bytes past the end of the file");
        return layout;
    }
    uint8_t signature[4];
    archive.ReadExactDirect(layout.start, signature, sizeof signature, UNZIP_ERR_CENTRAL_DIR);
    if (Le32(signature) == kArchiveExtraDataSignature)
        throw UnzipFailure(UNZIP_ERR_ENCRYPTED, "the archive has an encrypted central directory");
    if (Le32(signature) != kCentralHeaderSignature) {
        if (layout.shift == 0)
            throw UnzipFailure(UNZIP_ERR_CENTRAL_DIR, "no central directory where the end record says it is");
        throw UnzipFailure(UNZIP_ERR_CENTRAL_DIR, "no central directory where the end record says it is, nor " +
                                                      std::to_string(layout.shift) +
                                                      " bytes further on, where data in front of the "
                                                      "archive would have moved it");
    }
    return layout;
}

// Every end record in the last 64 KiB and 22 bytes of the file, followed to
// its directory; the one taken as described in the header.
Layout FindLayout(const ArchiveFile& archive)
{
    const uint64_t size = archive.Size();
    if (size < kEndSize)
        throw UnzipFailure(UNZIP_ERR_NOT_ZIP, "the file is too short to be an archive");
    const size_t tailSize = static_cast<size_t>(std::min<uint64_t>(size, kEndSize + kMaxCommentSize));
    const uint64_t tailStart = size - tailSize;
    const std::vector<uint8_t> tail = archive.ReadBytes(tailStart, tailSize, UNZIP_ERR_NOT_ZIP);

    struct Candidate {
        EndRecord end;
        std::optional<Layout> layout;
        std::exception_ptr failure;
    };
    std::vector<Candidate> candidates;
    for (size_t pos = 0; pos + kEndSize <= tailSize; ++pos) {
        if (Le32(&tail[pos]) != kEndSignature)
            continue;
        Candidate c;
        c.end = ParseEndRecord(std::span<const uint8_t>(tail).subspan(pos, kEndSize), tailStart + pos);
        try {
            c.layout = FollowEndRecord(archive, tail, tailStart, c.end);
        } catch (const UnzipFailure&) {
            c.failure = std::current_exception();
        }
        candidates.push_back(std::move(c));
    }
    if (candidates.empty())
        throw UnzipFailure(UNZIP_ERR_NOT_ZIP, "no end of central directory record");

    // An end record inside the comment of an earlier one that leads to a
    // directory is part of that comment: the furthest such comment reaches
    // over everything before it ends.
    std::vector<bool> insideAComment(candidates.size(), false);
    uint64_t commentsReach = 0;
    for (size_t i = 0; i < candidates.size(); ++i) {
        insideAComment[i] = candidates[i].end.position < commentsReach;
        if (candidates[i].layout)
            commentsReach = std::max<uint64_t>(commentsReach,
                                               candidates[i].end.position + kEndSize + candidates[i].end.commentSize);
    }
    for (size_t i = candidates.size(); i-- > 0;)
        if (candidates[i].layout && !insideAComment[i])
            return *candidates[i].layout;
    // None leads anywhere: the reason of the record whose comment ends the
    // file, else of the last one.
    size_t reported = candidates.size() - 1;
    for (size_t i = candidates.size(); i-- > 0;)
        if (candidates[i].end.position + kEndSize + candidates[i].end.commentSize == size) {
            reported = i;
            break;
        }
    std::rethrow_exception(candidates[reported].failure);
}

// A size of 0xFFFFFFFF with no zip64 field at all is the size itself, as
// WinZip writes a member of exactly 4 GiB - 1, provided the data of that
// size fits between the member's local header and the central directory
// (directoryOffset, counted as the archive's offsets count); otherwise the
// field is missing.
bool SaturatedSizesAreValues(const MemberRecord& m, std::span<const uint8_t> extra, const Zip64Needs& needs,
                             uint64_t directoryOffset)
{
    if (needs.localHeaderOffset || needs.diskStart || FindExtraField(extra, kZip64FieldId))
        return false;
    return m.localHeaderOffset <= directoryOffset && m.compressedSize <= directoryOffset - m.localHeaderOffset;
}

MemberRecord ReadEntry(ByteCursor& in, size_t index, uint64_t directoryOffset)
{
    if (in.Remaining() < kCentralFixedSize)
        throw UnzipFailure(UNZIP_ERR_CENTRAL_DIR,
                           "the central directory is truncated at entry " + std::to_string(index + 1));
    if (in.U32() != kCentralHeaderSignature)
        throw UnzipFailure(UNZIP_ERR_CENTRAL_DIR,
                           "entry " + std::to_string(index + 1) + " has no central header signature");
    MemberRecord m;
    m.index = index;
    m.versionMadeBy = in.U16();
    m.versionNeeded = in.U16();
    m.flags = in.U16();
    m.method = in.U16();
    m.dosTime = in.U16();
    m.dosDate = in.U16();
    m.crc32 = in.U32();
    m.compressedSize = in.U32();
    m.uncompressedSize = in.U32();
    const size_t nameSize = in.U16();
    const size_t extraSize = in.U16();
    const size_t commentSize = in.U16();
    m.diskStart = in.U16();
    in.U16(); // internal attributes
    m.externalAttributes = in.U32();
    m.localHeaderOffset = in.U32();
    if (in.Remaining() < nameSize + extraSize + commentSize)
        throw UnzipFailure(UNZIP_ERR_CENTRAL_DIR,
                           "the central directory is truncated at entry " + std::to_string(index + 1));
    m.storedName = in.String(nameSize);
    std::span<const uint8_t> extra = in.Bytes(extraSize);
    in.Skip(commentSize);
    DecodedName decoded = DecodeMemberName(m.storedName, m.flags, m.versionMadeBy, extra);
    m.name = std::move(decoded.text);
    m.nameProblem = decoded.problem;

    Zip64Needs needs;
    needs.uncompressedSize = m.uncompressedSize == kZip64Mark32;
    needs.compressedSize = m.compressedSize == kZip64Mark32;
    needs.localHeaderOffset = m.localHeaderOffset == kZip64Mark32;
    needs.diskStart = m.diskStart == kZip64Mark16;
    Zip64Values values;
    if (SaturatedSizesAreValues(m, extra, needs, directoryOffset))
        needs = {};
    if (!ParseZip64Field(extra, needs, values))
        throw UnzipFailure(UNZIP_ERR_CENTRAL_DIR,
                           "entry " + std::to_string(index + 1) + " (" + m.name + ") lacks its zip64 sizes");
    if (needs.uncompressedSize)
        m.uncompressedSize = values.uncompressedSize;
    if (needs.compressedSize)
        m.compressedSize = values.compressedSize;
    if (needs.localHeaderOffset)
        m.localHeaderOffset = values.localHeaderOffset;
    if (needs.diskStart)
        m.diskStart = values.diskStart;
    m.unixModTime = ParseModTime(extra);
    return m;
}

} // namespace

bool MemberRecord::HasUnixMode() const noexcept
{
    return (versionMadeBy >> 8) == kUnixHost && UnixMode() != 0;
}

// The file type in a Unix mode as archives store it, on every system.
constexpr uint32_t kUnixTypeMask = 0170000;
constexpr uint32_t kUnixLinkType = 0120000;
constexpr uint32_t kUnixFolderType = 0040000;

MemberKind MemberRecord::Kind() const noexcept
{
    if (HasUnixMode()) {
        if ((UnixMode() & kUnixTypeMask) == kUnixLinkType)
            return MemberKind::Symlink;
        if ((UnixMode() & kUnixTypeMask) == kUnixFolderType)
            return MemberKind::Directory;
    }
    if (!name.empty() && name.back() == '/')
        return MemberKind::Directory;
    if ((versionMadeBy >> 8) != kUnixHost && (externalAttributes & kDosFolderAttribute) != 0)
        return MemberKind::Directory;
    return MemberKind::File;
}

bool MemberRecord::Encrypted() const noexcept
{
    return (flags & (kFlagEncrypted | kFlagStrongEncryption | kFlagMaskedHeaders)) != 0 || method == kAesMethod;
}

CentralDirectory ReadCentralDirectory(const ArchiveFile& archive, const MemberLimit& limit)
{
    const Layout layout = FindLayout(archive);
    const EndRecord& end = layout.end;
    auto refuse = [&limit](uint64_t count) {
        throw UnzipFailure(limit.code, "the archive holds " + std::to_string(count) + " members: " + limit.why);
    };
    if (end.entries > limit.count)
        refuse(end.entries);
    CentralDirectory dir;
    dir.offset = layout.start;
    dir.end = layout.recordsStart;
    dir.dataInFront = layout.shift;
    dir.zip64 = layout.zip64;
    std::vector<uint8_t> bytes =
        archive.ReadBytes(layout.start, static_cast<size_t>(end.centralSize), UNZIP_ERR_CENTRAL_DIR);
    ByteCursor in(bytes, UNZIP_ERR_CENTRAL_DIR, "the central directory");
    // Every entry takes at least its fixed part, which bounds the count
    // before anything is allocated for it.
    dir.members.reserve(static_cast<size_t>(std::min<uint64_t>(end.entries, end.centralSize / kCentralFixedSize)));
    while (in.Remaining() != 0) {
        if (dir.members.size() == limit.count)
            refuse(limit.count + 1);
        dir.members.push_back(ReadEntry(in, dir.members.size(), end.centralOffset));
    }
    const uint64_t count = dir.members.size();
    if (layout.zip64 ? count != end.entries : count % kCountModulus != end.entries % kCountModulus)
        throw UnzipFailure(UNZIP_ERR_CENTRAL_DIR, "the end record counts " + std::to_string(end.entries) +
                                                      " entries, the central directory holds " + std::to_string(count));
    for (MemberRecord& m : dir.members) {
        if (m.diskStart != 0)
            throw UnzipFailure(UNZIP_ERR_CENTRAL_DIR, "archives split over several disks are not supported");
        if (m.localHeaderOffset > std::numeric_limits<uint64_t>::max() - layout.shift)
            throw UnzipFailure(UNZIP_ERR_CENTRAL_DIR, m.name + ": the local header offset is out of range");
        m.localHeaderOffset += layout.shift;
    }
    return dir;
}

} // namespace unziplib
