#include "unziplib/CentralDirectory.h"

#include <sys/stat.h>

#include <algorithm>
#include <span>

#include "unziplib/ArchiveFile.h"
#include "unziplib/ByteCursor.h"
#include "unziplib/ExtraFields.h"
#include "unziplib/Failure.h"

namespace unziplib {

namespace {

constexpr uint32_t kEndSignature = 0x06054b50;
constexpr uint32_t kZip64LocatorSignature = 0x07064b50;
constexpr uint32_t kZip64EndSignature = 0x06064b50;
constexpr uint32_t kCentralSignature = 0x02014b50;
constexpr size_t kEndSize = 22;
constexpr size_t kZip64LocatorSize = 20;
constexpr size_t kZip64EndMinSize = 56;
constexpr size_t kCentralFixedSize = 46;
constexpr size_t kMaxCommentSize = 0xFFFF;

uint32_t Le32(const uint8_t *p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

struct EndRecord {
    uint64_t position = 0;
    uint32_t disk = 0;
    uint32_t centralDisk = 0;
    uint64_t entriesOnDisk = 0;
    uint64_t entries = 0;
    uint64_t centralSize = 0;
    uint64_t centralOffset = 0;
};

// The last end record whose comment reaches exactly to the end of the file.
EndRecord FindEndRecord(const ArchiveFile &archive)
{
    const uint64_t size = archive.Size();
    if (size < kEndSize)
        throw UnzipFailure(UNZIP_ERR_NOT_ZIP, "the file is too short to be an archive");
    const size_t tailSize = static_cast<size_t>(std::min<uint64_t>(size, kEndSize + kMaxCommentSize));
    const uint64_t tailStart = size - tailSize;
    std::vector<uint8_t> tail = archive.ReadBytes(tailStart, tailSize, UNZIP_ERR_NOT_ZIP);
    for (size_t pos = tailSize - kEndSize + 1; pos-- > 0;) {
        if (Le32(&tail[pos]) != kEndSignature)
            continue;
        ByteCursor in(std::span<const uint8_t>(tail).subspan(pos + 4), UNZIP_ERR_NOT_ZIP,
                      "the end of central directory record");
        EndRecord end;
        end.position = tailStart + pos;
        end.disk = in.U16();
        end.centralDisk = in.U16();
        end.entriesOnDisk = in.U16();
        end.entries = in.U16();
        end.centralSize = in.U32();
        end.centralOffset = in.U32();
        const size_t commentSize = in.U16();
        if (pos + kEndSize + commentSize != tailSize)
            continue; // a signature inside the comment or in member data
        return end;
    }
    throw UnzipFailure(UNZIP_ERR_NOT_ZIP, "no end of central directory record");
}

// Replaces the end record's values by those of the zip64 end record when a
// zip64 locator sits just before it. Returns where the end records begin.
uint64_t ApplyZip64End(const ArchiveFile &archive, EndRecord &end, bool &zip64)
{
    const bool saturated = end.disk == 0xFFFF || end.centralDisk == 0xFFFF || end.entriesOnDisk == 0xFFFF ||
                           end.entries == 0xFFFF || end.centralSize == 0xFFFFFFFF ||
                           end.centralOffset == 0xFFFFFFFF;
    if (end.position < kZip64LocatorSize) {
        if (saturated)
            throw UnzipFailure(UNZIP_ERR_CENTRAL_DIR, "the zip64 end of central directory locator is missing");
        return end.position;
    }
    uint8_t locator[kZip64LocatorSize];
    archive.ReadExact(end.position - kZip64LocatorSize, locator, sizeof locator, UNZIP_ERR_CENTRAL_DIR);
    if (Le32(locator) != kZip64LocatorSignature) {
        if (saturated)
            throw UnzipFailure(UNZIP_ERR_CENTRAL_DIR, "the zip64 end of central directory locator is missing");
        return end.position;
    }
    ByteCursor loc(std::span<const uint8_t>(locator).subspan(4), UNZIP_ERR_CENTRAL_DIR, "the zip64 locator");
    const uint32_t recordDisk = loc.U32();
    const uint64_t recordOffset = loc.U64();
    const uint32_t totalDisks = loc.U32();
    if (recordDisk != 0 || totalDisks > 1)
        throw UnzipFailure(UNZIP_ERR_CENTRAL_DIR, "archives split over several disks are not supported");
    if (recordOffset > end.position - kZip64LocatorSize ||
        end.position - kZip64LocatorSize - recordOffset < kZip64EndMinSize)
        throw UnzipFailure(UNZIP_ERR_CENTRAL_DIR, "the zip64 locator points to a bad place");
    std::vector<uint8_t> record =
        archive.ReadBytes(recordOffset, kZip64EndMinSize, UNZIP_ERR_CENTRAL_DIR);
    ByteCursor in(record, UNZIP_ERR_CENTRAL_DIR, "the zip64 end of central directory record");
    if (in.U32() != kZip64EndSignature)
        throw UnzipFailure(UNZIP_ERR_CENTRAL_DIR, "no zip64 end of central directory record");
    const uint64_t recordSize = in.U64();
    if (recordSize + 12 != end.position - kZip64LocatorSize - recordOffset)
        throw UnzipFailure(UNZIP_ERR_CENTRAL_DIR, "the zip64 end record's size is wrong");
    in.U16(); // version made by
    in.U16(); // version needed
    end.disk = in.U32();
    end.centralDisk = in.U32();
    end.entriesOnDisk = in.U64();
    end.entries = in.U64();
    end.centralSize = in.U64();
    end.centralOffset = in.U64();
    zip64 = true;
    return recordOffset;
}

MemberRecord ReadEntry(ByteCursor &in, size_t index)
{
    if (in.Remaining() < kCentralFixedSize)
        throw UnzipFailure(UNZIP_ERR_CENTRAL_DIR, "the central directory is truncated at entry " +
                                                      std::to_string(index + 1));
    if (in.U32() != kCentralSignature)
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
        throw UnzipFailure(UNZIP_ERR_CENTRAL_DIR, "the central directory is truncated at entry " +
                                                      std::to_string(index + 1));
    m.name = in.String(nameSize);
    std::span<const uint8_t> extra = in.Bytes(extraSize);
    in.Skip(commentSize);

    Zip64Needs needs;
    needs.uncompressedSize = m.uncompressedSize == 0xFFFFFFFF;
    needs.compressedSize = m.compressedSize == 0xFFFFFFFF;
    needs.localHeaderOffset = m.localHeaderOffset == 0xFFFFFFFF;
    needs.diskStart = m.diskStart == 0xFFFF;
    Zip64Values values;
    if (!ParseZip64Field(extra, needs, values))
        throw UnzipFailure(UNZIP_ERR_CENTRAL_DIR, "entry " + std::to_string(index + 1) + " (" + m.name +
                                                      ") lacks its zip64 sizes");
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
    return (versionMadeBy >> 8) == 3 && UnixMode() != 0;
}

MemberKind MemberRecord::Kind() const noexcept
{
    if (HasUnixMode()) {
        if (S_ISLNK(UnixMode()))
            return MemberKind::Symlink;
        if (S_ISDIR(UnixMode()))
            return MemberKind::Directory;
    }
    if (!name.empty() && name.back() == '/')
        return MemberKind::Directory;
    if ((versionMadeBy >> 8) != 3 && (externalAttributes & 0x10u) != 0) // MS-DOS directory attribute
        return MemberKind::Directory;
    return MemberKind::File;
}

bool MemberRecord::Encrypted() const noexcept
{
    // Bit 0: encrypted; bit 6: strong encryption; bit 13: masked local headers.
    return (flags & 0x0001u) != 0 || (flags & 0x0040u) != 0 || (flags & 0x2000u) != 0 || method == 99;
}

CentralDirectory ReadCentralDirectory(const ArchiveFile &archive)
{
    EndRecord end = FindEndRecord(archive);
    CentralDirectory dir;
    dir.end = ApplyZip64End(archive, end, dir.zip64);
    if (end.disk != 0 || end.centralDisk != 0 || end.entriesOnDisk != end.entries)
        throw UnzipFailure(UNZIP_ERR_CENTRAL_DIR, "archives split over several disks are not supported");
    if (end.centralOffset > dir.end || end.centralSize != dir.end - end.centralOffset)
        throw UnzipFailure(UNZIP_ERR_CENTRAL_DIR,
                           "the central directory does not end where the end record begins");
    // Every entry takes at least its fixed part, which bounds the count
    // before anything is allocated for it.
    if (end.entries > end.centralSize / kCentralFixedSize)
        throw UnzipFailure(UNZIP_ERR_CENTRAL_DIR, "the central directory is truncated");
    dir.offset = end.centralOffset;
    std::vector<uint8_t> bytes =
        archive.ReadBytes(end.centralOffset, static_cast<size_t>(end.centralSize), UNZIP_ERR_CENTRAL_DIR);
    ByteCursor in(bytes, UNZIP_ERR_CENTRAL_DIR, "the central directory");
    dir.members.reserve(static_cast<size_t>(end.entries));
    for (size_t i = 0; i < end.entries; ++i)
        dir.members.push_back(ReadEntry(in, i));
    if (in.Remaining() != 0)
        throw UnzipFailure(UNZIP_ERR_CENTRAL_DIR, "the central directory holds more than its entry count");
    for (const MemberRecord &m : dir.members)
        if (m.diskStart != 0)
            throw UnzipFailure(UNZIP_ERR_CENTRAL_DIR, "archives split over several disks are not supported");
    return dir;
}

} // namespace unziplib
