// The archive is held by a handle that shares reading only: while it is open
// no one can open the file for writing, rename it or delete it, and opening
// it fails while anyone has it open for writing. The member list and the
// library then open it by its name, which stays bound to the checked file.
#include "ArchiveAccess.h"

#include <windows.h>

namespace verify::access {

namespace {

// Asks the system to allocate the message text for Code and frees it with LocalFree; when the
// system has no text for the code, the result is "system error " and the number.
std::string SystemText(DWORD Code)
{
    char* text = nullptr;
    const DWORD length =
        ::FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                         nullptr, Code, 0, reinterpret_cast<char*>(&text), 0, nullptr);
    std::string message = length ? std::string(text, length) : "system error " + std::to_string(Code);
    if (text)
        ::LocalFree(text);
    // Strips trailing line ends and periods, so the text reads well inside the parentheses of a
    // refusal.
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == '.'))
        message.pop_back();
    return message;
}

HANDLE AsHandle(Native File)
{
    return reinterpret_cast<HANDLE>(File);
}

} // namespace

void Close(Native File)
{
    if (File != -1)
        ::CloseHandle(AsHandle(File));
}

SmallFile ReadSmallFile(const std::string& Path, std::size_t Limit, std::string& Text, std::string& Error)
{
    Text.clear();
    // Shares reading and writing, so a signature or key file that another program has open still
    // reads; unlike the archive, a small file is not held.
    const HANDLE file = ::CreateFileA(Path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD code = ::GetLastError();
        Error = SystemText(code);
        // A missing file or a missing folder on its path counts as Missing; every other error
        // counts as Failed.
        return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND ? SmallFile::Missing : SmallFile::Failed;
    }
    char buffer[16 * 1024];
    // Reading goes on while the text is no longer than Limit. A file longer than Limit therefore
    // comes back longer than Limit, and callers take that as too long.
    while (Text.size() <= Limit) {
        DWORD got = 0;
        if (!::ReadFile(file, buffer, sizeof buffer, &got, nullptr)) {
            Error = SystemText(::GetLastError());
            ::CloseHandle(file);
            return SmallFile::Failed;
        }
        if (got == 0)
            break;
        Text.append(buffer, got);
    }
    ::CloseHandle(file);
    return SmallFile::Read;
}

Native OpenArchive(const std::string& Path, std::string& Refusal)
{
    // Sharing reading only makes later opens for writing, renaming or deleting fail while the
    // handle lives. The sequential-scan hint suits the single reading pass.
    const HANDLE file = ::CreateFileA(Path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD code = ::GetLastError();
        // A sharing violation here means someone already holds the file in a way that read-only
        // sharing excludes, such as open for writing.
        Refusal = code == ERROR_SHARING_VIOLATION
                      ? Path + " is open for writing in another program, which could change it after it was checked"
                      : Path + " cannot be opened (" + SystemText(code) + ")";
        return -1;
    }
    // Pipes and character devices such as a console report another type and are refused.
    if (::GetFileType(file) != FILE_TYPE_DISK) {
        ::CloseHandle(file);
        Refusal = Path + " is not a regular file";
        return -1;
    }
    return reinterpret_cast<Native>(file);
}

std::int64_t ReadAt(Native File, void* Buffer, std::size_t Size, std::uint64_t Offset, std::string& Error)
{
    // The offset travels in the OVERLAPPED structure, so each read names its own position, as
    // pread does.
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(Offset);
    at.OffsetHigh = static_cast<DWORD>(Offset >> 32);
    DWORD got = 0;
    // The request is capped at 1 GiB (0x40000000) so that it fits a DWORD; callers read on from
    // Offset plus the count returned.
    const DWORD want = Size > 0x40000000 ? 0x40000000 : static_cast<DWORD>(Size);
    if (!::ReadFile(AsHandle(File), Buffer, want, &got, &at)) {
        const DWORD code = ::GetLastError();
        // A read at or past the end is reported as 0, the same answer pread gives at the end.
        if (code == ERROR_HANDLE_EOF)
            return 0;
        Error = SystemText(code);
        return -1;
    }
    return got;
}

// The handle keeps the name bound to the checked file, so the path itself is what others open.
std::string NameForReading(Native, const std::string& Path)
{
    return Path;
}

} // namespace verify::access
