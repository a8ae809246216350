// The INI reader is the system's own, with its rules: among them, a name
// without a directory part is looked for in the Windows directory.
#include "platform/system/IniReader.h"

#include "platform/win32/WinApi.h"

#include <algorithm>
#include <vector>

std::string GetPrivateProfileString(const std::string& Section, const std::string& Key, const std::string& Default,
                                    std::size_t BufferSize, const std::string& FileName)
{
    if (BufferSize == 0)
        return {};
    std::vector<char> buffer(BufferSize, '\0');
    const DWORD length = ::GetPrivateProfileStringA(Section.c_str(), Key.c_str(), Default.c_str(), buffer.data(),
                                                    static_cast<DWORD>(BufferSize), FileName.c_str());
    return std::string(buffer.data(), std::min<std::size_t>(length, BufferSize - 1));
}
