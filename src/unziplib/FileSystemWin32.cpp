// The library's file-system calls on Windows. A descriptor is a slot in a
// table of this file: a folder is held as its full path (no handle stays
// open on it, so that nothing keeps a folder from being moved), a file as
// its handle. Names inside the destination are UTF-8 and become UTF-16; the
// archive's path comes from the caller in the ANSI code page. Every path is
// given to the system with the \\?\ prefix, so no length limit of 260 and
// no rewriting of names applies.
//
// Windows has no *at calls: an entry is reached by its folder's path and
// its name. Where POSIX refuses to follow a link (O_NOFOLLOW), a reparse
// point (a symbolic link or a junction) is refused here. Files are created
// and opened shared for reading only; a rename or deletion that meets a
// file held open by another program is tried again for a short while
// before it fails.
#include "unziplib/FileSystem.h"

#include <windows.h>
// Needs the types of windows.h.
#include <bcrypt.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

namespace unziplib::fs {

namespace {

struct Descriptor {
    std::wstring path;                    // the full path, with the \\?\ prefix
    HANDLE handle = INVALID_HANDLE_VALUE; // files only
    HANDLE lock = nullptr;                // the destination's lock, when this descriptor holds it
};

std::mutex g_tableMutex;
std::vector<std::shared_ptr<Descriptor>> g_table; // by descriptor number

int Add(std::shared_ptr<Descriptor> descriptor)
{
    const std::lock_guard<std::mutex> hold(g_tableMutex);
    auto free = std::find(g_table.begin(), g_table.end(), nullptr);
    if (free == g_table.end()) {
        g_table.push_back(std::move(descriptor));
        return static_cast<int>(g_table.size() - 1);
    }
    *free = std::move(descriptor);
    return static_cast<int>(free - g_table.begin());
}

std::shared_ptr<Descriptor> Find(int fd)
{
    const std::lock_guard<std::mutex> hold(g_tableMutex);
    if (fd < 0 || static_cast<size_t>(fd) >= g_table.size() || !g_table[static_cast<size_t>(fd)]) {
        errno = EBADF;
        return nullptr;
    }
    return g_table[static_cast<size_t>(fd)];
}

int ErrnoOf(DWORD error)
{
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME: return ENOENT;
    case ERROR_ALREADY_EXISTS:
    case ERROR_FILE_EXISTS: return EEXIST;
    case ERROR_ACCESS_DENIED:
    case ERROR_CURRENT_DIRECTORY: return EACCES;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION: return EBUSY;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return ENOSPC;
    case ERROR_DIRECTORY: return ENOTDIR;
    case ERROR_DIR_NOT_EMPTY: return ENOTEMPTY;
    case ERROR_NOT_SAME_DEVICE: return EXDEV;
    case ERROR_FILENAME_EXCED_RANGE: return ENAMETOOLONG;
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_INVALID_PARAMETER: return EINVAL;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY: return ENOMEM;
    case ERROR_WRITE_PROTECT: return EROFS;
    case ERROR_NOT_SUPPORTED:
    case ERROR_INVALID_FUNCTION: return ENOTSUP;
    case ERROR_INVALID_HANDLE: return EBADF;
    default: return EIO;
    }
}

// -1 with errno from the system's last error.
int Failed()
{
    errno = ErrnoOf(::GetLastError());
    return -1;
}

int Result(BOOL ok)
{
    return ok ? 0 : Failed();
}

bool Widen(std::string_view text, UINT codePage, std::wstring& out)
{
    out.clear();
    if (text.empty())
        return true;
    const int size =
        ::MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()), nullptr, 0);
    if (size <= 0) {
        errno = EILSEQ;
        return false;
    }
    out.resize(static_cast<size_t>(size));
    ::MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()), out.data(), size);
    return true;
}

std::string Narrow(const wchar_t* text)
{
    const int size = ::WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 1)
        return {};
    std::string out(static_cast<size_t>(size), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), size, nullptr, nullptr);
    out.pop_back(); // the NUL
    return out;
}

// A full path as the system takes it with no rewriting: \\?\C:\... or
// \\?\UNC\server\share\..., without a trailing delimiter.
std::wstring Verbatim(std::wstring full)
{
    std::replace(full.begin(), full.end(), L'/', L'\\');
    while (full.size() > 3 && full.back() == L'\\')
        full.pop_back();
    if (full.rfind(L"\\\\?\\", 0) == 0)
        return full;
    if (full.rfind(L"\\\\", 0) == 0)
        return L"\\\\?\\UNC\\" + full.substr(2);
    if (full.size() == 3 && full.back() == L'\\')
        full.pop_back(); // "C:": the drive's root, joined with "\name" below
    return L"\\\\?\\" + full;
}

// Whether Windows can hold the name as it is: no character that Windows
// refuses or reads as something else (":" names a data stream), no ending
// dot or space (the system drops them without the \\?\ prefix, so no
// program could open such a file), no device name.
bool IsWindowsName(std::string_view name)
{
    if (name.empty() || name == "." || name == "..")
        return false;
    for (const char c : name)
        if (static_cast<unsigned char>(c) < 0x20 || std::strchr("<>:\"/\\|?*", c) != nullptr)
            return false;
    if (name.back() == '.' || name.back() == ' ')
        return false;
    std::string stem(name.substr(0, name.find('.')));
    while (!stem.empty() && stem.back() == ' ')
        stem.pop_back();
    for (char& c : stem)
        c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    if (stem == "CON" || stem == "PRN" || stem == "AUX" || stem == "NUL")
        return false;
    if (stem.size() == 4 && (stem.rfind("COM", 0) == 0 || stem.rfind("LPT", 0) == 0) && stem[3] >= '1' &&
        stem[3] <= '9')
        return false;
    return true;
}

// The path of name inside the folder fd; false with errno when there is
// none.
bool PathAt(int folder, const char* name, std::wstring& path)
{
    const std::shared_ptr<Descriptor> d = Find(folder);
    if (!d)
        return false;
    if (!IsWindowsName(name)) {
        errno = EINVAL;
        return false;
    }
    std::wstring wide;
    if (!Widen(name, CP_UTF8, wide))
        return false;
    path = d->path + L'\\' + wide;
    return true;
}

// The path of name inside the folder fd and the attributes of the entry
// there; false with errno when there is none.
bool EntryAt(int folder, const char* name, std::wstring& path, DWORD& attributes)
{
    if (!PathAt(folder, name, path))
        return false;
    attributes = ::GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        Failed();
        return false;
    }
    return true;
}

HANDLE HandleOf(int fd)
{
    const std::shared_ptr<Descriptor> d = Find(fd);
    if (!d)
        return INVALID_HANDLE_VALUE;
    if (d->handle == INVALID_HANDLE_VALUE)
        errno = EISDIR;
    return d->handle;
}

// A file's data moves through one ReadFile or WriteFile of at most 1 GiB,
// at the file position, or at an offset given by an OVERLAPPED (which on a
// handle opened for synchronous use still waits for the call to end).
DWORD Piece(size_t size)
{
    return static_cast<DWORD>(std::min<size_t>(size, 1u << 30));
}

OVERLAPPED At(uint64_t offset)
{
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    return at;
}

ssize_t ReadThrough(int fd, void* buffer, size_t size, OVERLAPPED* at)
{
    const HANDLE handle = HandleOf(fd);
    if (handle == INVALID_HANDLE_VALUE)
        return -1;
    DWORD got = 0;
    // Reading at an offset past the end fails with ERROR_HANDLE_EOF: the end, as pread's 0.
    if (!::ReadFile(handle, buffer, Piece(size), &got, at))
        return ::GetLastError() == ERROR_HANDLE_EOF ? 0 : Failed();
    return static_cast<ssize_t>(got);
}

ssize_t WriteThrough(int fd, const void* data, size_t size, OVERLAPPED* at)
{
    const HANDLE handle = HandleOf(fd);
    if (handle == INVALID_HANDLE_VALUE)
        return -1;
    DWORD done = 0;
    if (!::WriteFile(handle, data, Piece(size), &done, at))
        return Failed();
    return static_cast<ssize_t>(done);
}

constexpr int64_t kUnixEpochAsFileTime = 116444736000000000LL; // 1970 in 100 ns since 1601

int64_t UnixTime(const FILETIME& time)
{
    const int64_t ticks = static_cast<int64_t>((static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime);
    return (ticks - kUnixEpochAsFileTime) / 10000000;
}

FILETIME FileTime(int64_t unixTime)
{
    const uint64_t ticks = static_cast<uint64_t>(unixTime * 10000000 + kUnixEpochAsFileTime);
    FILETIME time;
    time.dwLowDateTime = static_cast<DWORD>(ticks);
    time.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
    return time;
}

void Fill(DWORD attributes, uint64_t size, const FILETIME& written, EntryInfo& info)
{
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        info.type = EntryType::Link;
        info.mode = 0120777;
    } else if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
        info.type = EntryType::Folder;
        info.mode = 040755;
    } else {
        info.type = EntryType::File;
        info.mode = (attributes & FILE_ATTRIBUTE_READONLY) ? 0100444 : 0100644;
    }
    info.size = size;
    info.modTime = UnixTime(written);
}

// A rename or deletion that meets a file held open by another program (or
// by a virus scanner for a moment) is tried again for about a second.
template <typename Call>
BOOL Patiently(Call call)
{
    for (int attempt = 0;; ++attempt) {
        if (call())
            return TRUE;
        const DWORD error = ::GetLastError();
        if ((error != ERROR_SHARING_VIOLATION && error != ERROR_ACCESS_DENIED && error != ERROR_LOCK_VIOLATION) ||
            attempt >= 10) {
            ::SetLastError(error);
            return FALSE;
        }
        ::Sleep(100);
    }
}

constexpr DWORD kWriteThrough = MOVEFILE_WRITE_THROUGH;

int OpenFolderPath(std::wstring path)
{
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return Failed();
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        errno = ELOOP;
        return -1;
    }
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        errno = ENOTDIR;
        return -1;
    }
    auto d = std::make_shared<Descriptor>();
    d->path = std::move(path);
    return Add(std::move(d));
}

int OpenFilePath(const std::wstring& path, DWORD access, DWORD disposition, DWORD attributes)
{
    const HANDLE handle = ::CreateFileW(path.c_str(), access, FILE_SHARE_READ, nullptr, disposition,
                                        attributes | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return Failed();
    auto d = std::make_shared<Descriptor>();
    d->path = path;
    d->handle = handle;
    return Add(std::move(d));
}

} // namespace

int OpenCurrentFolder()
{
    const DWORD size = ::GetCurrentDirectoryW(0, nullptr);
    std::wstring path(size, L'\0');
    const DWORD got = ::GetCurrentDirectoryW(size, path.data());
    if (got == 0 || got >= size)
        return Failed();
    path.resize(got);
    return OpenFolderPath(Verbatim(std::move(path)));
}

int OpenFolderAt(int folder, const char* name, bool /*lookOnly*/)
{
    std::wstring path;
    if (!PathAt(folder, name, path))
        return -1;
    return OpenFolderPath(std::move(path));
}

int OpenFileForReading(const char* path)
{
    std::wstring wide;
    if (!Widen(path, CP_ACP, wide))
        return -1;
    const DWORD size = ::GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    std::wstring full(size, L'\0');
    const DWORD got = ::GetFullPathNameW(wide.c_str(), size, full.data(), nullptr);
    if (got == 0 || got >= size)
        return Failed();
    full.resize(got);
    // The caller's own path: a link to the archive is followed.
    const HANDLE handle = ::CreateFileW(Verbatim(full).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                        FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return Failed();
    auto d = std::make_shared<Descriptor>();
    d->path = Verbatim(full);
    d->handle = handle;
    return Add(std::move(d));
}

int OpenFileForReadingAt(int folder, const char* name)
{
    std::wstring path;
    if (!PathAt(folder, name, path))
        return -1;
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        errno = ELOOP;
        return -1;
    }
    return OpenFilePath(path, GENERIC_READ, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL);
}

int CreateFileAt(int folder, const char* name, uint32_t mode)
{
    std::wstring path;
    if (!PathAt(folder, name, path))
        return -1;
    return OpenFilePath(path, GENERIC_WRITE | GENERIC_READ, CREATE_NEW,
                        (mode & 0222) == 0 ? FILE_ATTRIBUTE_READONLY : FILE_ATTRIBUTE_NORMAL);
}

int CloseDescriptor(int fd) noexcept
{
    std::shared_ptr<Descriptor> d;
    {
        const std::lock_guard<std::mutex> hold(g_tableMutex);
        if (fd < 0 || static_cast<size_t>(fd) >= g_table.size() || !g_table[static_cast<size_t>(fd)]) {
            errno = EBADF;
            return -1;
        }
        d = std::move(g_table[static_cast<size_t>(fd)]);
    }
    if (d->lock != nullptr) {
        ::ReleaseSemaphore(d->lock, 1, nullptr);
        ::CloseHandle(d->lock);
    }
    if (d->handle != INVALID_HANDLE_VALUE && !::CloseHandle(d->handle))
        return Failed();
    return 0;
}

int LookAt(int folder, const char* name, EntryInfo& info)
{
    std::wstring path;
    if (!PathAt(folder, name, path))
        return errno == EINVAL ? (errno = ENOENT, -1) : -1; // a name Windows cannot hold is not there
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!::GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data))
        return Failed();
    Fill(data.dwFileAttributes, (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow,
         data.ftLastWriteTime, info);
    return 0;
}

int LookAtOpen(int fd, EntryInfo& info)
{
    const std::shared_ptr<Descriptor> d = Find(fd);
    if (!d)
        return -1;
    if (d->handle == INVALID_HANDLE_VALUE) {
        WIN32_FILE_ATTRIBUTE_DATA data{};
        if (!::GetFileAttributesExW(d->path.c_str(), GetFileExInfoStandard, &data))
            return Failed();
        Fill(data.dwFileAttributes, 0, data.ftLastWriteTime, info);
        return 0;
    }
    BY_HANDLE_FILE_INFORMATION data{};
    if (!::GetFileInformationByHandle(d->handle, &data))
        return Failed();
    Fill(data.dwFileAttributes, (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow,
         data.ftLastWriteTime, info);
    info.device = data.dwVolumeSerialNumber;
    info.inode = (static_cast<uint64_t>(data.nFileIndexHigh) << 32) | data.nFileIndexLow;
    return 0;
}

int MakeFolderAt(int folder, const char* name)
{
    std::wstring path;
    if (!PathAt(folder, name, path))
        return -1;
    return Result(::CreateDirectoryW(path.c_str(), nullptr));
}

int RemoveFileAt(int folder, const char* name)
{
    std::wstring path;
    DWORD attributes = 0;
    if (!EntryAt(folder, name, path, attributes))
        return -1;
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
        if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) // a link to a folder: the link goes
            return Result(::RemoveDirectoryW(path.c_str()));
        errno = EISDIR;
        return -1;
    }
    // A read-only file is deleted too, as unlink deletes it.
    if ((attributes & FILE_ATTRIBUTE_READONLY) &&
        !::SetFileAttributesW(path.c_str(), attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY)))
        return Failed();
    return Result(Patiently([&] { return ::DeleteFileW(path.c_str()); }));
}

int RemoveFolderAt(int folder, const char* name)
{
    std::wstring path;
    if (!PathAt(folder, name, path))
        return -1;
    return Result(Patiently([&] { return ::RemoveDirectoryW(path.c_str()); }));
}

int RenameAt(int fromFolder, const char* from, int toFolder, const char* to)
{
    std::wstring source, target;
    if (!PathAt(fromFolder, from, source) || !PathAt(toFolder, to, target))
        return -1;
    return Result(Patiently(
        [&] { return ::MoveFileExW(source.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | kWriteThrough); }));
}

int RenameNoReplaceAt(int fromFolder, const char* from, int toFolder, const char* to) noexcept
{
    try {
        std::wstring source, target;
        if (!PathAt(fromFolder, from, source) || !PathAt(toFolder, to, target))
            return -1;
        // Without MOVEFILE_REPLACE_EXISTING the system replaces nothing.
        if (!Patiently([&] { return ::MoveFileExW(source.c_str(), target.c_str(), kWriteThrough); })) {
            const DWORD error = ::GetLastError();
            const bool taken =
                error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS ||
                (error == ERROR_ACCESS_DENIED && ::GetFileAttributesW(target.c_str()) != INVALID_FILE_ATTRIBUTES &&
                 ::GetFileAttributesW(source.c_str()) != INVALID_FILE_ATTRIBUTES &&
                 (::GetFileAttributesW(target.c_str()) & FILE_ATTRIBUTE_DIRECTORY));
            errno = taken ? EEXIST : ErrnoOf(error);
            return -1;
        }
        return 0;
    } catch (...) {
        errno = ENOMEM;
        return -1;
    }
}

int ListFolder(int folder, const std::function<void(const char* name, const EntryType* type)>& onEntry)
{
    const std::shared_ptr<Descriptor> d = Find(folder);
    if (!d)
        return -1;
    WIN32_FIND_DATAW data{};
    const HANDLE find =
        ::FindFirstFileExW((d->path + L"\\*").c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr, 0);
    if (find == INVALID_HANDLE_VALUE)
        return ::GetLastError() == ERROR_FILE_NOT_FOUND ? 0 : Failed();
    struct Closer {
        HANDLE find;
        ~Closer() { ::FindClose(find); }
    } closer{find};
    do {
        if (std::wcscmp(data.cFileName, L".") == 0 || std::wcscmp(data.cFileName, L"..") == 0)
            continue;
        EntryType type = EntryType::File;
        if (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
            type = EntryType::Link;
        else if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
            type = EntryType::Folder;
        onEntry(Narrow(data.cFileName).c_str(), &type);
    } while (::FindNextFileW(find, &data));
    return ::GetLastError() == ERROR_NO_MORE_FILES ? 0 : Failed();
}

int MakeLinkAt(const char*, int, const char*)
{
    errno = ENOSYS; // the validation refuses link members here before this
    return -1;
}

ssize_t ReadLinkAt(int folder, const char* name, char*, size_t)
{
    EntryInfo info;
    if (LookAt(folder, name, info) != 0)
        return -1;
    errno = EINVAL; // a reparse point is not read as a Unix link: it only stops the walk
    return -1;
}

ssize_t ReadSome(int fd, void* buffer, size_t size)
{
    return ReadThrough(fd, buffer, size, nullptr);
}

ssize_t ReadSomeAt(int fd, void* buffer, size_t size, uint64_t offset)
{
    OVERLAPPED at = At(offset);
    return ReadThrough(fd, buffer, size, &at);
}

ssize_t WriteSome(int fd, const void* data, size_t size)
{
    return WriteThrough(fd, data, size, nullptr);
}

ssize_t WriteSomeAt(int fd, const void* data, size_t size, uint64_t offset)
{
    OVERLAPPED at = At(offset);
    return WriteThrough(fd, data, size, &at);
}

int SetLength(int fd, uint64_t size)
{
    const HANDLE handle = HandleOf(fd);
    if (handle == INVALID_HANDLE_VALUE)
        return -1;
    LARGE_INTEGER at;
    at.QuadPart = static_cast<LONGLONG>(size);
    return Result(::SetFilePointerEx(handle, at, nullptr, FILE_BEGIN) && ::SetEndOfFile(handle));
}

void ExpectSequentialReads(int) noexcept {} // asked for when the archive is opened
void ExpectReadSoon(int, uint64_t, uint64_t) noexcept {}

int SetModeOf(int fd, uint32_t mode)
{
    const HANDLE handle = HandleOf(fd);
    if (handle == INVALID_HANDLE_VALUE)
        return -1;
    FILE_BASIC_INFO basic{};
    if (!::GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic))
        return Failed();
    const DWORD before = basic.FileAttributes;
    if ((mode & 0222) == 0)
        basic.FileAttributes |= FILE_ATTRIBUTE_READONLY;
    else
        basic.FileAttributes &= ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
    if (basic.FileAttributes == before)
        return 0;
    return Result(::SetFileInformationByHandle(handle, FileBasicInfo, &basic, sizeof basic));
}

int SetTimeOf(int fd, int64_t modTime)
{
    const HANDLE handle = HandleOf(fd);
    if (handle == INVALID_HANDLE_VALUE)
        return -1;
    const FILETIME time = FileTime(modTime);
    return Result(::SetFileTime(handle, nullptr, &time, &time));
}

namespace {

// Sets an entry's times through a handle of the entry itself (a reparse
// point is opened as itself, never followed); folder: it must be one.
int SetTimeOfEntryAt(int folder, const char* name, int64_t modTime, bool mustBeFolder)
{
    std::wstring path;
    if (!PathAt(folder, name, path))
        return -1;
    const HANDLE handle =
        ::CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES | FILE_READ_ATTRIBUTES,
                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                      FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return Failed();
    BY_HANDLE_FILE_INFORMATION data{};
    BOOL ok = ::GetFileInformationByHandle(handle, &data);
    DWORD error = ::GetLastError();
    if (ok && mustBeFolder &&
        (!(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) || (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))) {
        ::CloseHandle(handle);
        errno = ELOOP;
        return -1;
    }
    if (ok) {
        const FILETIME time = FileTime(modTime);
        ok = ::SetFileTime(handle, nullptr, &time, &time);
        error = ::GetLastError();
    }
    ::CloseHandle(handle);
    ::SetLastError(error);
    return Result(ok);
}

} // namespace

int SetFolderModeAndTimeAt(int folder, const char* name, uint32_t /*mode*/, const int64_t* modTime)
{
    // A folder's read-only attribute means something else to Windows: the
    // mode sets nothing; the time goes through the folder's own handle.
    if (modTime != nullptr)
        return SetTimeOfEntryAt(folder, name, *modTime, true);
    EntryInfo info;
    if (LookAt(folder, name, info) != 0)
        return -1;
    if (info.type != EntryType::Folder) {
        errno = ELOOP;
        return -1;
    }
    return 0;
}

int SetLinkTimeAt(int folder, const char* name, int64_t modTime)
{
    return SetTimeOfEntryAt(folder, name, modTime, false);
}

int SyncWrittenFile(int fd)
{
    const HANDLE handle = HandleOf(fd);
    if (handle == INVALID_HANDLE_VALUE)
        return -1;
    return Result(::FlushFileBuffers(handle));
}

// Every staged file and the journal were flushed when written, and every
// move is written through: nothing is left to sync at once.
int SyncFileSystem(int folder)
{
    return Find(folder) ? 0 : -1;
}

int SyncFolder(int folder)
{
    return Find(folder) ? 0 : -1;
}

bool SyncFileSystemSuffices(int /*fd*/)
{
    return true; // every file is flushed as it is written, every move written through
}

bool OnNetworkFileSystem(int /*fd*/)
{
    return false; // shares are locked by the system's own semaphore (LockFolder)
}

// A named semaphore per folder (by volume and file number, so that every
// spelling of the path meets the same one), taken without waiting. The
// system drops it with the last handle, so a dead holder releases it.
bool IsOwnPrivateFolder(int folder)
{
    EntryInfo info;
    return LookAtOpen(folder, info) == 0 && info.type == EntryType::Folder;
}

int LockFolder(int folder, std::string& /*holder*/)
{
    const std::shared_ptr<Descriptor> d = Find(folder);
    if (!d)
        return -1;
    const HANDLE handle =
        ::CreateFileW(d->path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return Failed();
    BY_HANDLE_FILE_INFORMATION data{};
    const BOOL known = ::GetFileInformationByHandle(handle, &data);
    const DWORD error = ::GetLastError();
    ::CloseHandle(handle);
    if (!known) {
        ::SetLastError(error);
        return Failed();
    }
    wchar_t name[96];
    ::swprintf(name, sizeof name / sizeof name[0], L"Local\\unziplib-destination-%08lx-%08lx%08lx",
               static_cast<unsigned long>(data.dwVolumeSerialNumber), static_cast<unsigned long>(data.nFileIndexHigh),
               static_cast<unsigned long>(data.nFileIndexLow));
    const HANDLE lock = ::CreateSemaphoreW(nullptr, 1, 1, name);
    if (lock == nullptr)
        return Failed();
    if (::WaitForSingleObject(lock, 0) != WAIT_OBJECT_0) {
        ::CloseHandle(lock);
        errno = EWOULDBLOCK;
        return -1;
    }
    // A descriptor of its own holds it: closing it releases the lock.
    auto held = std::make_shared<Descriptor>();
    held->path = d->path;
    held->lock = lock;
    return Add(std::move(held));
}

void UnlockFolder(int /*folder*/, int lock, bool /*restoreFolderTime*/) noexcept
{
    CloseDescriptor(lock);
}

uint64_t RaiseDescriptorLimit() noexcept
{
    return 0;
}

void RestoreDescriptorLimit(uint64_t /*soft*/) noexcept {}

uint64_t DescriptorLimit() noexcept
{
    return UINT64_MAX; // a table of our own: no limit but memory
}

int MeasureSpace(int folder, Space& space)
{
    const std::shared_ptr<Descriptor> d = Find(folder);
    if (!d)
        return -1;
    ULARGE_INTEGER available{}, total{}, free{};
    if (!::GetDiskFreeSpaceExW((d->path + L"\\").c_str(), &available, &total, &free))
        return Failed();
    space.availableBytes = available.QuadPart;
    space.blockSize = 4096; // the usual cluster, where the volume's own cannot be read
    wchar_t root[MAX_PATH + 1];
    DWORD sectorsPerCluster = 0, bytesPerSector = 0, freeClusters = 0, clusters = 0;
    if (::GetVolumePathNameW(d->path.c_str(), root, MAX_PATH + 1) &&
        ::GetDiskFreeSpaceW(root, &sectorsPerCluster, &bytesPerSector, &freeClusters, &clusters) &&
        sectorsPerCluster * bytesPerSector != 0)
        space.blockSize = static_cast<uint64_t>(sectorsPerCluster) * bytesPerSector;
    space.fileEntries = 0; // Windows does not count them
    space.freeFileEntries = 0;
    return 0;
}

bool RandomValue(uint64_t& value) noexcept
{
    return BCRYPT_SUCCESS(
        ::BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(&value), sizeof value, BCRYPT_USE_SYSTEM_PREFERRED_RNG));
}

int StartWriteback(int /*fd*/, uint64_t /*offset*/, uint64_t /*length*/)
{
    return 0; // each staged file is flushed whole when written (SyncWrittenFile)
}

bool FolderMovesKeepContents(int /*scratchFolder*/)
{
    return true;
}

std::optional<uint32_t> ArchiveModeMask(int /*folder*/)
{
    return std::nullopt; // no Unix modes to keep
}

std::string NameKey(const std::string& path)
{
    std::wstring wide;
    if (!Widen(path, CP_UTF8, wide))
        return path; // not UTF-8: refused when it is written
    // NTFS compares names by their upper case, one UTF-16 unit at a time.
    ::CharUpperBuffW(wide.data(), static_cast<DWORD>(wide.size()));
    return Narrow(wide.c_str());
}

std::string ErrorText(int error)
{
    switch (error) {
    case EBUSY: return "the file is in use by another program";
    case EACCES: return "access is denied: the file is read-only, in use by another program, or not ours to change";
    case EINVAL: return "Windows cannot hold the name";
    case ELOOP: return "a link or junction is in the way";
    case ENOSYS: return "not possible on Windows";
    default: return std::strerror(error);
    }
}

size_t CoresAvailable() noexcept
{
    DWORD_PTR process = 0;
    DWORD_PTR system = 0;
    if (!GetProcessAffinityMask(GetCurrentProcess(), &process, &system))
        return 1;
    size_t count = 0;
    for (; process != 0; process &= process - 1)
        ++count;
    return count > 0 ? count : 1;
}

} // namespace unziplib::fs
