// The error of the last failed call and its text, as the system gives them.
// <windows.h> stays out of this file: it declares GetLastError itself, with
// the same parameters as ours. The few system calls are declared here.
#include "platform/system/SystemErrors.h"

#include <cstdarg>

namespace kernel32 {
extern "C" {
__declspec(dllimport) unsigned long __stdcall GetLastError(void);
__declspec(dllimport) unsigned long __stdcall FormatMessageA(unsigned long Flags, const void* Source,
                                                             unsigned long MessageId, unsigned long LanguageId,
                                                             char* Buffer, unsigned long Size, va_list* Arguments);
}
constexpr unsigned long FORMAT_MESSAGE_IGNORE_INSERTS = 0x00000200;
constexpr unsigned long FORMAT_MESSAGE_FROM_SYSTEM = 0x00001000;
} // namespace kernel32

std::uint32_t GetLastError()
{
    return static_cast<std::uint32_t>(kernel32::GetLastError());
}

// The system's text without its closing line end and full stop, so that it
// reads well inside a sentence of ours.
std::string SysErrorMessage(std::uint32_t ErrorCode)
{
    char buffer[1024];
    const unsigned long length =
        kernel32::FormatMessageA(kernel32::FORMAT_MESSAGE_FROM_SYSTEM | kernel32::FORMAT_MESSAGE_IGNORE_INSERTS,
                                 nullptr, ErrorCode, 0, buffer, sizeof buffer, nullptr);
    std::string text(buffer, length);
    while (!text.empty() && (static_cast<unsigned char>(text.back()) <= ' ' || text.back() == '.'))
        text.pop_back();
    return text.empty() ? "System error " + std::to_string(ErrorCode) : text;
}
