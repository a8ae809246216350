#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>

namespace updatehelper {

// Text into a caller's buffer of Size bytes, cut to Size - 1 and ended with a
// NUL; nothing when there is no buffer.
inline void CopyText(const std::string& Text, char* Buffer, std::size_t Size)
{
    if (!Buffer || Size == 0)
        return;
    const std::size_t n = std::min(Text.size(), Size - 1);
    std::memcpy(Buffer, Text.data(), n);
    Buffer[n] = '\0';
}

} // namespace updatehelper
