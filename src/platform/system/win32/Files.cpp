/*
 * Win32 versions of the file helpers: existence tests read GetFileAttributesA, the current folder
 * and full paths use two calls (one for the size, one to fill a buffer of that size), and
 * IsAbsolutePath decides by the shape of the name alone.
 */
#include "platform/system/Files.h"

#include "platform/win32/WinApi.h"

#include <vector>

namespace {

DWORD Attributes(const std::string& Path)
{
    // An empty path is treated as invalid without a system call, so both existence tests give
    // false.
    return Path.empty() ? INVALID_FILE_ATTRIBUTES : ::GetFileAttributesA(Path.c_str());
}

} // namespace

bool DeleteFile(const std::string& FileName)
{
    return !FileName.empty() && ::DeleteFileA(FileName.c_str()) != 0;
}

bool FileExists(const std::string& FileName)
{
    const DWORD attributes = Attributes(FileName);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool DirectoryExists(const std::string& DirName)
{
    const DWORD attributes = Attributes(DirName);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool SetCurrentDirectory(const std::string& DirName)
{
    return ::SetCurrentDirectoryA(DirName.c_str()) != 0;
}

std::string GetCurrentDir()
{
    const DWORD size = ::GetCurrentDirectoryA(0, nullptr);
    if (size == 0)
        return {};
    std::vector<char> buffer(size);
    const DWORD length = ::GetCurrentDirectoryA(size, buffer.data());
    // The first call counts the terminating null and the second returns the length without it, so
    // length < size confirms the whole folder fitted; if the folder changed between the calls, the
    // result is empty.
    return length > 0 && length < size ? std::string(buffer.data(), length) : std::string();
}

bool IsAbsolutePath(const std::string& FileName)
{
    const auto delimiter = [](char c) { return c == '\\' || c == '/'; };
    // "\\server\share\..." and "\\?\..." name no current folder; "\..."
    // alone and "C:name" are taken against the current drive or its folder.
    if (FileName.size() >= 2 && delimiter(FileName[0]) && delimiter(FileName[1]))
        return true;
    // Or-ing with 0x20 folds an ASCII capital to lower case, so "C:\x" and "c:/x" both count,
    // while "C:x" does not.
    const unsigned char drive = static_cast<unsigned char>(FileName.empty() ? 0 : FileName[0]);
    return FileName.size() >= 3 && ((drive | 0x20) >= 'a' && (drive | 0x20) <= 'z') && FileName[1] == ':' &&
           delimiter(FileName[2]);
}

// The system's own rule (GetFullPathNameA): against the current directory of
// the drive, "." and ".." taken away, forward slashes turned into backslashes.
std::string ExpandFileName(const std::string& FileName)
{
    if (FileName.empty())
        return FileName;
    const DWORD size = ::GetFullPathNameA(FileName.c_str(), 0, nullptr, nullptr);
    if (size == 0)
        return FileName;
    std::vector<char> buffer(size);
    const DWORD length = ::GetFullPathNameA(FileName.c_str(), size, buffer.data(), nullptr);
    // A name that cannot be resolved, or that no longer fits, is returned unchanged.
    return length > 0 && length < size ? std::string(buffer.data(), length) : FileName;
}
