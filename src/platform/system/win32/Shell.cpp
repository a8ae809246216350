// The shell's operations on files: ShellExecuteA itself.
#include "platform/system/Shell.h"

#include "platform/win32/WinApi.h"

namespace {

// An empty text is no text: the shell takes none as its default.
const char* OrNull(const std::string& Text)
{
    return Text.empty() ? nullptr : Text.c_str();
}

} // namespace

std::intptr_t ShellExecute(void* Owner, const std::string& Operation, const std::string& File,
                           const std::string& Parameters, const std::string& Directory, int ShowCmd)
{
    const HINSTANCE result = ::ShellExecuteA(static_cast<HWND>(Owner), OrNull(Operation), File.c_str(),
                                             OrNull(Parameters), OrNull(Directory), ShowCmd);
    return reinterpret_cast<std::intptr_t>(result);
}

bool SetEnvironmentValue(const std::string& Name, const std::string& Value)
{
    return ::SetEnvironmentVariableA(Name.c_str(), Value.c_str()) != 0;
}
