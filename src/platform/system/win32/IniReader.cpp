// The INI reader is the system's own, with its rules: among them, a name
// without a directory part is looked for in the Windows directory.
#include "platform/system/IniReader.h"

#include "platform/win32/WinApi.h"

#include <algorithm>
#include <cstring>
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

bool IniSectionExists(const std::string& Section, const std::string& FileName)
{
    // The names come NUL-separated, the list ended by a second NUL; a buffer
    // that was too small comes back filled to its size less two.
    for (DWORD size = 4096;; size *= 2) {
        std::vector<char> names(size, '\0');
        const DWORD length = ::GetPrivateProfileSectionNamesA(names.data(), size, FileName.c_str());
        if (length + 2 == size && size < (1u << 24))
            continue;
        for (const char* name = names.data(); *name != '\0'; name += std::strlen(name) + 1) {
            if (::lstrcmpiA(name, Section.c_str()) == 0)
                return true;
        }
        return false;
    }
}
