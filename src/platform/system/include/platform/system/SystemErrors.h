#pragma once

#include <cstdint>
#include <string>

// The error of the last failed service call of this thread, and its text.
std::uint32_t GetLastError();
std::string SysErrorMessage(std::uint32_t ErrorCode);
