// CRC-32 through zlib, where ISA-L is not built (Windows).
#include "unziplib/Crc32.h"

#include <zlib.h>

#include <algorithm>
#include <limits>

namespace unziplib {

uint32_t Crc32(uint32_t crc, const void* data, size_t size) noexcept
{
    // zlib takes an unsigned length: large buffers in pieces.
    const auto* bytes = static_cast<const Bytef*>(data);
    uLong sum = crc;
    while (size > 0) {
        const size_t piece = std::min<size_t>(size, std::numeric_limits<uInt>::max());
        sum = ::crc32(sum, bytes, static_cast<uInt>(piece));
        bytes += piece;
        size -= piece;
    }
    return static_cast<uint32_t>(sum);
}

} // namespace unziplib
