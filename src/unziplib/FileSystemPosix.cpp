// The library's file-system calls on Linux: the system's own *at calls.
#include "unziplib/FileSystem.h"

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <stdio.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/sysmacros.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <exception>
#include <fstream>
#include <sstream>
#include <vector>

namespace unziplib::fs {

namespace {

void Fill(const struct stat& st, EntryInfo& info)
{
    info.mode = st.st_mode;
    info.size = static_cast<uint64_t>(st.st_size);
    info.modTime = static_cast<int64_t>(st.st_mtim.tv_sec);
    info.device = static_cast<uint64_t>(st.st_dev);
    info.inode = static_cast<uint64_t>(st.st_ino);
    if (S_ISREG(st.st_mode))
        info.type = EntryType::File;
    else if (S_ISDIR(st.st_mode))
        info.type = EntryType::Folder;
    else if (S_ISLNK(st.st_mode))
        info.type = EntryType::Link;
    else
        info.type = EntryType::Other;
}

// The access and modification times that futimens and utimensat give an
// entry made from a member: both its modification time.
std::array<timespec, 2> EntryTimes(int64_t modTime) noexcept
{
    timespec ts{};
    ts.tv_sec = static_cast<time_t>(modTime);
    return {ts, ts};
}

} // namespace

int OpenCurrentFolder()
{
    return ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

int OpenFolderAt(int folder, const char* name, bool lookOnly)
{
    return ::openat(folder, name, (lookOnly ? O_PATH : O_RDONLY) | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

int OpenFileForReading(const char* path)
{
    return ::open(path, O_RDONLY | O_CLOEXEC);
}

int OpenFileForReadingAt(int folder, const char* name)
{
    return ::openat(folder, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
}

int CreateFileAt(int folder, const char* name, uint32_t mode)
{
    return ::openat(folder, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, static_cast<mode_t>(mode));
}

int CloseDescriptor(int fd) noexcept
{
    return ::close(fd);
}

int LookAt(int folder, const char* name, EntryInfo& info)
{
    struct stat st {};
    if (::fstatat(folder, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return -1;
    Fill(st, info);
    return 0;
}

int LookAtOpen(int fd, EntryInfo& info)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return -1;
    Fill(st, info);
    return 0;
}

int MakeFolderAt(int folder, const char* name)
{
    return ::mkdirat(folder, name, 0700);
}

int RemoveFileAt(int folder, const char* name)
{
    return ::unlinkat(folder, name, 0);
}

int RemoveFolderAt(int folder, const char* name)
{
    return ::unlinkat(folder, name, AT_REMOVEDIR);
}

int RenameAt(int fromFolder, const char* from, int toFolder, const char* to)
{
    return ::renameat(fromFolder, from, toFolder, to);
}

int RenameNoReplaceAt(int fromFolder, const char* from, int toFolder, const char* to) noexcept
{
    if (::renameat2(fromFolder, from, toFolder, to, RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS)
        return -1;
    // The file system cannot rename without replacing (EINVAL), or the
    // kernel lacks renameat2: a look, then a plain rename. Not atomic: an
    // entry that another program makes at "to" between the two is replaced.
    // Another run of the library cannot (one run at a time per destination),
    // and the library's own folders are made fresh by this run; only a
    // program writing into the destination while it is updated could, and
    // the look still catches whatever was there before.
    struct stat st {};
    if (::fstatat(toFolder, to, &st, AT_SYMLINK_NOFOLLOW) == 0) {
        errno = EEXIST;
        return -1;
    }
    return ::renameat(fromFolder, from, toFolder, to);
}

int ListFolder(int folder, const std::function<void(const char* name, const EntryType* type)>& onEntry)
{
    const int fd = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* listing = fd >= 0 ? ::fdopendir(fd) : nullptr;
    if (listing == nullptr) {
        const int error = errno;
        if (fd >= 0)
            ::close(fd);
        errno = error;
        return -1;
    }
    errno = 0;
    int error = 0;
    try {
        while (const dirent* entry = ::readdir(listing)) {
            if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
                EntryType type = EntryType::Other;
                const bool known = entry->d_type != DT_UNKNOWN;
                if (entry->d_type == DT_DIR)
                    type = EntryType::Folder;
                else if (entry->d_type == DT_REG)
                    type = EntryType::File;
                else if (entry->d_type == DT_LNK)
                    type = EntryType::Link;
                onEntry(entry->d_name, known ? &type : nullptr);
            }
            errno = 0;
        }
        error = errno;
    } catch (...) {
        ::closedir(listing);
        throw;
    }
    ::closedir(listing);
    errno = error;
    return error == 0 ? 0 : -1;
}

int MakeLinkAt(const char* target, int folder, const char* name)
{
    return ::symlinkat(target, folder, name);
}

ssize_t ReadLinkAt(int folder, const char* name, char* buffer, size_t size)
{
    return ::readlinkat(folder, name, buffer, size);
}

ssize_t ReadSome(int fd, void* buffer, size_t size)
{
    return ::read(fd, buffer, size);
}

ssize_t ReadSomeAt(int fd, void* buffer, size_t size, uint64_t offset)
{
    return ::pread(fd, buffer, size, static_cast<off_t>(offset));
}

ssize_t WriteSome(int fd, const void* data, size_t size)
{
    return ::write(fd, data, size);
}

ssize_t WriteSomeAt(int fd, const void* data, size_t size, uint64_t offset)
{
    return ::pwrite(fd, data, size, static_cast<off_t>(offset));
}

int SetLength(int fd, uint64_t size)
{
    return ::ftruncate(fd, static_cast<off_t>(size));
}

void ExpectSequentialReads(int fd) noexcept
{
    // Members are read front to back: a larger read-ahead window.
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
}

void ExpectReadSoon(int fd, uint64_t offset, uint64_t length) noexcept
{
    ::posix_fadvise(fd, static_cast<off_t>(offset), static_cast<off_t>(length), POSIX_FADV_WILLNEED);
}

int SetModeOf(int fd, uint32_t mode)
{
    return ::fchmod(fd, static_cast<mode_t>(mode));
}

int SetTimeOf(int fd, int64_t modTime)
{
    return ::futimens(fd, EntryTimes(modTime).data());
}

int SetFolderModeAndTimeAt(int folder, const char* name, uint32_t mode, const int64_t* modTime)
{
    // O_PATH would do for the time but not for fchmod: a real descriptor.
    const int fd = ::openat(folder, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return -1;
    int rc = ::fchmod(fd, static_cast<mode_t>(mode));
    if (rc == 0 && modTime != nullptr)
        rc = ::futimens(fd, EntryTimes(*modTime).data());
    const int error = errno;
    ::close(fd);
    errno = error;
    return rc;
}

int SetLinkTimeAt(int folder, const char* name, int64_t modTime)
{
    const int fd = ::openat(folder, name, O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat st {};
    int rc = ::fstat(fd, &st);
    if (rc == 0 && !S_ISLNK(st.st_mode)) {
        errno = EINVAL;
        rc = -1;
    }
    if (rc == 0)
        rc = ::utimensat(fd, "", EntryTimes(modTime).data(), AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW);
    const int error = errno;
    ::close(fd);
    errno = error;
    return rc;
}

int SyncWrittenFile(int fd)
{
    // Where syncfs is enough it covers the file, in larger merged requests.
    return SyncFileSystemSuffices(fd) ? 0 : ::fsync(fd);
}

bool SyncFileSystemSuffices(int fd)
{
    struct statfs about {};
    if (::fstatfs(fd, &about) != 0)
        return false; // unknown: sync everything itself
    switch (static_cast<unsigned long>(about.f_type)) {
    case 0xEF53:     // ext2/3/4
    case 0x58465342: // xfs
    case 0x9123683E: // btrfs
    case 0xF2F52010: // f2fs
    case 0x3153464A: // jfs
    case 0x52654973: // reiserfs
    case 0x2FC12FC1: // zfs
    case 0xCA451A4E: // bcachefs
    case 0x3434:     // nilfs2
    case 0x01021994: // tmpfs: nothing survives a power cut anyway
    case 0x858458F6: // ramfs
        return true;
    default: return false;
    }
}

bool OnNetworkFileSystem(int fd)
{
    struct statfs about {};
    return ::fstatfs(fd, &about) == 0 && static_cast<unsigned long>(about.f_type) == 0x6969; // NFS
}

int StartWriteback(int fd, uint64_t offset, uint64_t length)
{
    if (::sync_file_range(fd, static_cast<off_t>(offset), static_cast<off_t>(length), SYNC_FILE_RANGE_WRITE) != 0 &&
        errno != EINVAL && errno != ESPIPE && errno != ENOSYS && errno != EOPNOTSUPP)
        return -1;
    return 0;
}

int SyncFileSystem(int folder)
{
    return ::syncfs(folder);
}

int SyncFolder(int folder)
{
    return ::fsync(folder);
}

bool IsOwnPrivateFolder(int folder)
{
    struct stat st {};
    return ::fstat(folder, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 0777) == 0700;
}

namespace {

// "user 1000 (name)", or "user 1000" where the name is not known.
std::string UserText(uid_t uid)
{
    std::string text = "user " + std::to_string(uid);
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
        found->pw_name != nullptr)
        text += std::string(" (") + found->pw_name + ")";
    return text;
}

// The process that holds an flock on the file, from /proc/locks; 0 when
// it is not to be seen there.
long LockHolder(const struct stat& st)
{
    std::ifstream locks("/proc/locks");
    char wanted[64];
    std::snprintf(wanted, sizeof wanted, "%02x:%02x:%llu", major(st.st_dev), minor(st.st_dev),
                  static_cast<unsigned long long>(st.st_ino));
    std::string line;
    while (std::getline(locks, line)) {
        std::istringstream fields(line);
        std::string number, kind, mode, access, pid, file;
        fields >> number >> kind;
        if (kind == "->")
            fields >> kind; // a waiter
        fields >> mode >> access >> pid >> file;
        if (kind == "FLOCK" && file == wanted) {
            try {
                return std::stol(pid);
            } catch (const std::exception&) {
                return 0;
            }
        }
    }
    return 0;
}

} // namespace

int LockFolder(int folder, std::string& holder)
{
    for (int attempt = 0; attempt < 16; ++attempt) {
        struct stat before {};
        if (::fstat(folder, &before) != 0)
            return -1;
        bool made = true;
        int fd = ::openat(folder, kLockName, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0 && errno == EEXIST) {
            made = false;
            fd = ::openat(folder, kLockName, O_RDWR | O_NOFOLLOW | O_CLOEXEC);
        }
        if (fd < 0) {
            const int error = errno;
            struct stat st {};
            if (error == EACCES && ::fstatat(folder, kLockName, &st, AT_SYMLINK_NOFOLLOW) == 0)
                holder = UserText(st.st_uid);
            errno = error == ELOOP ? EACCES : error;
            return -1;
        }
        struct stat st {};
        // One this run made is its own even where the file system shows every
        // file as 0777 or as root's (exFAT, FAT): it was created exclusively.
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || (!made && (st.st_mode & 077) != 0)) {
            // Not a lock this library made: others may open it.
            holder = UserText(st.st_uid);
            ::close(fd);
            errno = EACCES;
            return -1;
        }
        int rc;
        while ((rc = ::flock(fd, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {}
        if (rc != 0) {
            const int error = errno;
            const long pid = error == EWOULDBLOCK ? LockHolder(st) : 0;
            holder = (pid != 0 ? "process " + std::to_string(pid) + " of " : std::string()) + UserText(st.st_uid);
            ::close(fd);
            errno = error;
            return -1;
        }
        // The holder before removes the file while it holds it: a lock on
        // a file that is no longer the folder's entry locks nothing.
        struct stat named {};
        if (::fstatat(folder, kLockName, &named, AT_SYMLINK_NOFOLLOW) != 0 || named.st_dev != st.st_dev ||
            named.st_ino != st.st_ino) {
            ::close(fd);
            continue;
        }
        // The folder's times before the lock came, for UnlockFolder; a lock
        // a dead run left carries the times of before that run.
        if (made) {
            const timespec times[2] = {before.st_atim, before.st_mtim};
            ::futimens(fd, times);
        }
        return fd;
    }
    errno = EWOULDBLOCK;
    return -1;
}

void UnlockFolder(int folder, int lock, bool restoreFolderTime) noexcept
{
    struct stat st {};
    const bool timeKnown = restoreFolderTime && ::fstat(lock, &st) == 0;
    if (::unlinkat(folder, kLockName, 0) == 0 && timeKnown) {
        const timespec times[2] = {st.st_atim, st.st_mtim};
        ::futimens(folder, times);
    }
    ::close(lock);
}

int MeasureSpace(int folder, Space& space)
{
    struct statvfs vfs {};
    if (::fstatvfs(folder, &vfs) != 0)
        return -1;
    space.blockSize = vfs.f_frsize != 0 ? vfs.f_frsize : vfs.f_bsize;
    space.availableBytes = static_cast<uint64_t>(vfs.f_bavail) * space.blockSize;
    space.fileEntries = vfs.f_files;
    space.freeFileEntries = vfs.f_favail;
    return 0;
}

bool RandomValue(uint64_t& value) noexcept
{
    return ::getrandom(&value, sizeof value, GRND_NONBLOCK) == static_cast<ssize_t>(sizeof value);
}

std::optional<uint32_t> ArchiveModeMask(int folder)
{
    if (::fgetxattr(folder, "system.posix_acl_default", nullptr, 0) >= 0)
        return 0;
    if (errno != ENODATA && errno != ENOTSUP)
        return std::nullopt;
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("Umask:", 0) == 0) {
            try {
                return static_cast<uint32_t>(std::stoul(line.substr(6), nullptr, 8) & 0777);
            } catch (const std::exception&) {
                return std::nullopt;
            }
        }
    return std::nullopt;
}

bool FolderMovesKeepContents(int scratchFolder)
{
    constexpr long kFuseMagic = 0x65735546;
    struct statfs info {};
    if (::fstatfs(scratchFolder, &info) != 0 || static_cast<long>(info.f_type) != kFuseMagic)
        return true;
    // A folder with a file in it, moved, and looked into.
    constexpr const char* kBefore = "moved-folder-probe";
    constexpr const char* kAfter = "moved-folder-probe-moved";
    constexpr const char* kInside = "moved-folder-probe/file";
    constexpr const char* kInsideAfter = "moved-folder-probe-moved/file";
    if (::mkdirat(scratchFolder, kBefore, 0700) != 0)
        return true; // the staging itself will tell what is wrong
    const int file = ::openat(scratchFolder, kInside, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (file >= 0)
        ::close(file);
    const bool moved = file >= 0 && ::renameat(scratchFolder, kBefore, scratchFolder, kAfter) == 0;
    // Listed, not looked up: the kernel's cache of names still knows the file.
    bool kept = false;
    if (moved) {
        const int folder = ::openat(scratchFolder, kAfter, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (folder >= 0) {
            try {
                ListFolder(folder, [&](const char*, const EntryType*) { kept = true; });
            } catch (...) {}
            ::close(folder);
        }
    }
    ::unlinkat(scratchFolder, moved ? kInsideAfter : kInside, 0);
    ::unlinkat(scratchFolder, moved ? kAfter : kBefore, AT_REMOVEDIR);
    return !moved || kept;
}

std::string NameKey(const std::string& path)
{
    return path;
}

std::string ErrorText(int error)
{
    return std::strerror(error);
}

uint64_t RaiseDescriptorLimit() noexcept
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return RLIM_INFINITY;
    const uint64_t soft = limit.rlim_cur;
    if (limit.rlim_cur != limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
    return soft;
}

void RestoreDescriptorLimit(uint64_t soft) noexcept
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == soft)
        return;
    limit.rlim_cur = static_cast<rlim_t>(soft);
    ::setrlimit(RLIMIT_NOFILE, &limit);
}

uint64_t DescriptorLimit() noexcept
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return UINT64_MAX;
    return limit.rlim_cur;
}

size_t CoresAvailable() noexcept
{
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) != 0)
        return 1;
    const int count = CPU_COUNT(&set);
    return count > 0 ? static_cast<size_t>(count) : 1;
}

} // namespace unziplib::fs
