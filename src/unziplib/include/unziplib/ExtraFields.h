// The extra fields this library reads: zip64 sizes (0x0001), the extended
// timestamp (0x5455), and the lookup of any field by its id (the Unicode
// Path field 0x7075 is read by the name decoding). Plain byte parsing, with
// no system dependency.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace unziplib {

// The data of the first well-formed field with this id. Parsing stops at a
// field that runs past the end: some writers pad extra data with zeros.
std::optional<std::span<const uint8_t>> FindExtraField(std::span<const uint8_t> extra, uint16_t id);

// Which values a header left at their saturated value, and so which ones
// its zip64 field carries, in this order.
struct Zip64Needs {
    bool uncompressedSize = false;
    bool compressedSize = false;
    bool localHeaderOffset = false;
    bool diskStart = false;
    bool Any() const noexcept { return uncompressedSize || compressedSize || localHeaderOffset || diskStart; }
};

struct Zip64Values {
    uint64_t uncompressedSize = 0;
    uint64_t compressedSize = 0;
    uint64_t localHeaderOffset = 0;
    uint32_t diskStart = 0;
};

// Fills values from the zip64 field. False when a needed value is missing;
// true when nothing is needed.
bool ParseZip64Field(std::span<const uint8_t> extra, const Zip64Needs& needs, Zip64Values& values);

// The modification time of an extended-timestamp field, when there is one.
std::optional<int64_t> ParseModTime(std::span<const uint8_t> extra);

} // namespace unziplib
