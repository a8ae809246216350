// A message for the caller, in the caller's buffer.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>

namespace updatehelper {

// Cut to ErrorSize - 1 bytes; nothing when there is no buffer.
inline void CopyMessage(const std::string& Message, char* Error, std::size_t ErrorSize)
{
    if (!Error || ErrorSize == 0)
        return;
    const std::size_t n = std::min(Message.size(), ErrorSize - 1);
    std::memcpy(Error, Message.data(), n);
    Error[n] = '\0';
}

} // namespace updatehelper
