// CRC-32 as ZIP uses it (the reflected polynomial of gzip), through ISA-L.
#pragma once

#include <cstddef>
#include <cstdint>

namespace unziplib {

// Continues crc over size bytes; 0 starts a new sum.
uint32_t Crc32(uint32_t crc, const void* data, size_t size) noexcept;

} // namespace unziplib
