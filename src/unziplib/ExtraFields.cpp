/*
 * Walks a zip extra-field area as a run of records, each a little-endian 2-byte id and 2-byte size
 * followed by that many bytes. It reads the zip64 field, whose values appear only for the header
 * fields that need them, and the extended timestamp's modification time.
 */
#include "unziplib/ExtraFields.h"

#include "unziplib/LittleEndian.h"
#include "unziplib/ZipFormat.h"

namespace unziplib {

std::optional<std::span<const uint8_t>> FindExtraField(std::span<const uint8_t> extra, uint16_t id)
{
    size_t pos = 0;
    while (extra.size() - pos >= 4) {
        const uint16_t fieldId = Le16(extra.data() + pos);
        const size_t size = Le16(extra.data() + pos + 2);
        // A record that runs past the end stops the walk: with 10 bytes left and a size of 7, the
        // 11 bytes needed are not there.
        if (size > extra.size() - pos - 4)
            break;
        if (fieldId == id)
            return extra.subspan(pos + 4, size);
        pos += 4 + size;
    }
    return std::nullopt;
}

bool ParseZip64Field(std::span<const uint8_t> extra, const Zip64Needs& needs, Zip64Values& values)
{
    if (!needs.Any())
        return true;
    auto field = FindExtraField(extra, kZip64FieldId);
    if (!field)
        return false;
    size_t pos = 0;
    auto take = [&](size_t width, uint64_t& out) {
        if (field->size() - pos < width)
            return false;
        out = LoadLittleEndian(field->data() + pos, width);
        pos += width;
        return true;
    };
    // The values come in this fixed order, and a value not needed takes no bytes, so needing only
    // the offset reads it from the field's first 8 bytes.
    if (needs.uncompressedSize && !take(8, values.uncompressedSize))
        return false;
    if (needs.compressedSize && !take(8, values.compressedSize))
        return false;
    if (needs.localHeaderOffset && !take(8, values.localHeaderOffset))
        return false;
    if (needs.diskStart) {
        uint64_t disk = 0;
        if (!take(4, disk))
            return false;
        values.diskStart = static_cast<uint32_t>(disk);
    }
    return true;
}

std::optional<int64_t> ParseModTime(std::span<const uint8_t> extra)
{
    auto field = FindExtraField(extra, kTimestampFieldId);
    // Bit 0 of the flags byte says a modification time follows; it is the first value, at byte 1.
    if (!field || field->size() < 5 || ((*field)[0] & 0x01) == 0)
        return std::nullopt;
    // A signed 32-bit count of seconds since 1970.
    return static_cast<int64_t>(static_cast<int32_t>(Le32(field->data() + 1)));
}

} // namespace unziplib
