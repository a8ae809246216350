/*
 * Exposes errno as the last-error code and turns such a code into strerror's text.
 */
#include "platform/system/SystemErrors.h"

#include <cerrno>
#include <cstring>

std::uint32_t GetLastError()
{
    return static_cast<std::uint32_t>(errno);
}

std::string SysErrorMessage(std::uint32_t ErrorCode)
{
    return std::strerror(static_cast<int>(ErrorCode));
}
