/*
 * Checks that the members recorded in the central directory tile the bytes in front of the
 * directory with nothing left over. Each member's local header is checked, giving its data offset,
 * and the members are then sorted by where their headers begin. Each member's data must end no
 * later than the next header, or the directory, begins. The only gap allowed is exactly one data
 * descriptor that repeats the member's CRC-32 and sizes. Data offsets come back in directory
 * order, not in file order.
 */
#include "unziplib/ArchiveLayout.h"

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "unziplib/ArchiveFile.h"
#include "unziplib/CentralDirectory.h"
#include "unziplib/Failure.h"
#include "unziplib/LittleEndian.h"
#include "unziplib/LocalHeader.h"
#include "unziplib/ZipFormat.h"

namespace unziplib {

namespace {

constexpr uint32_t kDataDescriptorSignature = 0x08074b50;

// One member's span runs from its local header to the end of its data, without any descriptor.
struct Extent {
    uint64_t begin, dataEnd;
    const MemberRecord* record;
};

// The length of the data descriptor at `at` that ends exactly at `end` and
// repeats the member's CRC-32 and sizes, in any of its four forms (with or
// without its signature, with 4- or 8-byte sizes); 0 when there is none.
uint64_t DescriptorLength(const ArchiveFile& archive, const MemberRecord& m, uint64_t at, uint64_t end)
{
    // A gap of over 24 bytes (signature, CRC and two 8-byte sizes) cannot be a descriptor.
    if (!m.HasDataDescriptor() || end < at || end - at > 24)
        return 0;
    const uint64_t length = end - at;
    std::array<uint8_t, 24> bytes{};
    archive.ReadExact(at, bytes.data(), static_cast<size_t>(length), UNZIP_ERR_READ_ARCHIVE);
    for (const bool signed_ : {true, false}) {
        for (const size_t width : {size_t{4}, size_t{8}}) {
            const size_t head = signed_ ? 4 : 0;
            // The four forms are 12, 16, 20 or 24 bytes long (4-byte sizes 12 unsigned and 16
            // signed, 8-byte sizes 20 and 24), so only the form whose length equals the gap is
            // tested.
            if (head + 4 + 2 * width != length)
                continue;
            const uint8_t* p = bytes.data();
            if (signed_ && Le32(p) != kDataDescriptorSignature)
                continue;
            // All three values must equal the central record's, otherwise the result is 0 and the
            // gap counts as stray bytes.
            if (Le32(p + head) == m.crc32 && LoadLittleEndian(p + head + 4, width) == m.compressedSize &&
                LoadLittleEndian(p + head + 4 + width, width) == m.uncompressedSize)
                return length;
        }
    }
    return 0;
}

bool StartsWithLocalHeader(const ArchiveFile& archive, uint64_t at, uint64_t end)
{
    // Fewer than 4 bytes cannot hold a signature.
    if (end < at || end - at < 4)
        return false;
    uint8_t signature[4];
    archive.ReadExact(at, signature, sizeof signature, UNZIP_ERR_READ_ARCHIVE);
    return Le32(signature) == kLocalHeaderSignature;
}

std::string Range(uint64_t begin, uint64_t end)
{
    // end is exclusive, so begin 100 and end 110 read "bytes 100 to 109". Callers pass end < next.
    return "bytes " + std::to_string(begin) + " to " + std::to_string(end - 1);
}

} // namespace

std::vector<uint64_t> CheckLayout(const ArchiveFile& archive, const CentralDirectory& directory)
{
    std::vector<uint64_t> dataOffsets;
    dataOffsets.reserve(directory.members.size());
    std::vector<Extent> extents;
    extents.reserve(directory.members.size());
    for (const MemberRecord& m : directory.members) {
        // Offsets are taken in directory order before the sort, so the result lines up with
        // directory.members.
        const uint64_t dataOffset = CheckLocalHeader(archive, m, directory.dataInFront);
        dataOffsets.push_back(dataOffset);
        // Ordered so that nothing wraps. With the directory at 1000 and a compressed size of 300,
        // a data offset of 800 throws because 800 > 700.
        if (m.compressedSize > directory.offset || dataOffset > directory.offset - m.compressedSize)
            throw UnzipFailure(UNZIP_ERR_OVERLAP, m.name + ": the data runs into the central directory");
        extents.push_back({m.localHeaderOffset, dataOffset + m.compressedSize, &m});
    }
    // Sorted by header offset, so each member's neighbour is the next one in the file.
    std::sort(extents.begin(), extents.end(), [](const Extent& a, const Extent& b) { return a.begin < b.begin; });

    // In front of the first member lies data that is not the archive's (a
    // self-extracting stub, a script), which never begins as a member does.
    const uint64_t first = extents.empty() ? directory.offset : extents.front().begin;
    if (StartsWithLocalHeader(archive, 0, first))
        throw UnzipFailure(UNZIP_ERR_LOCAL_HEADER,
                           "a local header of no member at byte 0, in front of the archive's first member");
    for (size_t i = 0; i < extents.size(); ++i) {
        const Extent& e = extents[i];
        // The last member is followed by the central directory itself.
        const uint64_t next = i + 1 < extents.size() ? extents[i + 1].begin : directory.offset;
        // Two members whose headers share one offset also land here, because the first one's data
        // ends past the second's start.
        if (next < e.dataEnd)
            throw UnzipFailure(UNZIP_ERR_OVERLAP, e.record->name + " and " + extents[i + 1].record->name);
        // The gap must be exactly zero bytes or one descriptor.
        const uint64_t end = e.dataEnd + DescriptorLength(archive, *e.record, e.dataEnd, next);
        if (end == next)
            continue;
        const std::string where = Range(end, next) + ", behind " + e.record->name;
        // An unlisted local header is told apart from other stray bytes only for the message,
        // since both cases fail.
        if (StartsWithLocalHeader(archive, end, next))
            throw UnzipFailure(UNZIP_ERR_LOCAL_HEADER, "a local header of no member: " + where);
        throw UnzipFailure(UNZIP_ERR_LOCAL_HEADER, "bytes that belong to no member: " + where);
    }
    return dataOffsets;
}

} // namespace unziplib
