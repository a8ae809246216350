#include "unziplib/Crc32.h"

#include <isa-l/crc.h>

namespace unziplib {

uint32_t Crc32(uint32_t crc, const void* data, size_t size) noexcept
{
    // crc32_gzip_refl takes a 64-bit length: one call for any buffer.
    return crc32_gzip_refl(crc, static_cast<const unsigned char*>(data), size);
}

} // namespace unziplib
