// The format's numbers are little-endian whatever the machine: every parser
// of the library, and the archive component's member list, reads them from
// bytes through these.
#pragma once

#include <cstddef>
#include <cstdint>

namespace unziplib {

// The number held by the width bytes at p (1 to 8), least significant
// first. The caller has made sure the bytes are there.
constexpr uint64_t LoadLittleEndian(const uint8_t* p, size_t width) noexcept
{
    uint64_t value = 0;
    for (size_t i = 0; i < width; ++i)
        value |= static_cast<uint64_t>(p[i]) << (8 * i);
    return value;
}

constexpr uint16_t Le16(const uint8_t* p) noexcept
{
    return static_cast<uint16_t>(LoadLittleEndian(p, 2));
}
constexpr uint32_t Le32(const uint8_t* p) noexcept
{
    return static_cast<uint32_t>(LoadLittleEndian(p, 4));
}
constexpr uint64_t Le64(const uint8_t* p) noexcept
{
    return LoadLittleEndian(p, 8);
}

} // namespace unziplib
