#include "unziplib/ExtraFields.h"

namespace unziplib {

namespace {

constexpr uint16_t kZip64Id = 0x0001;
constexpr uint16_t kTimestampId = 0x5455;

uint64_t Le(std::span<const uint8_t> bytes, size_t at, size_t width)
{
    uint64_t value = 0;
    for (size_t i = 0; i < width; ++i)
        value |= static_cast<uint64_t>(bytes[at + i]) << (8 * i);
    return value;
}

} // namespace

std::optional<std::span<const uint8_t>> FindExtraField(std::span<const uint8_t> extra, uint16_t id)
{
    size_t pos = 0;
    while (extra.size() - pos >= 4) {
        const auto fieldId = static_cast<uint16_t>(Le(extra, pos, 2));
        const auto size = static_cast<size_t>(Le(extra, pos + 2, 2));
        if (size > extra.size() - pos - 4)
            break;
        if (fieldId == id)
            return extra.subspan(pos + 4, size);
        pos += 4 + size;
    }
    return std::nullopt;
}

bool ParseZip64Field(std::span<const uint8_t> extra, const Zip64Needs &needs, Zip64Values &values)
{
    if (!needs.Any())
        return true;
    auto field = FindExtraField(extra, kZip64Id);
    if (!field)
        return false;
    size_t pos = 0;
    auto take = [&](size_t width, uint64_t &out) {
        if (field->size() - pos < width)
            return false;
        out = Le(*field, pos, width);
        pos += width;
        return true;
    };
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
    auto field = FindExtraField(extra, kTimestampId);
    if (!field || field->size() < 5 || ((*field)[0] & 0x01) == 0)
        return std::nullopt;
    // A signed 32-bit count of seconds since 1970.
    return static_cast<int64_t>(static_cast<int32_t>(static_cast<uint32_t>(Le(*field, 1, 4))));
}

} // namespace unziplib
