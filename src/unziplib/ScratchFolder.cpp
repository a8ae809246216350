#include "unziplib/ScratchFolder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "unziplib/Failure.h"

namespace unziplib {

namespace {

constexpr size_t kSuffixLength = 16;

std::string RandomSuffix()
{
    uint64_t value = 0;
    if (::getrandom(&value, sizeof value, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof value)) {
        timespec ts{};
        ::clock_gettime(CLOCK_MONOTONIC, &ts);
        value = static_cast<uint64_t>(ts.tv_nsec) ^ (static_cast<uint64_t>(::getpid()) << 32) ^
                static_cast<uint64_t>(ts.tv_sec);
    }
    char text[kSuffixLength + 1];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
    return text;
}

} // namespace

bool IsScratchName(std::string_view name, std::string_view prefix) noexcept
{
    if (name.size() != prefix.size() + kSuffixLength || name.substr(0, prefix.size()) != prefix)
        return false;
    for (char c : name.substr(prefix.size()))
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    return true;
}

ScratchFolder::ScratchFolder(int rootFd, std::string_view prefix, const std::set<std::string> &avoid)
    : rootFd_(rootFd)
{
    for (int attempt = 0;; ++attempt) {
        std::string name = std::string(prefix) + RandomSuffix();
        if (avoid.count(name) != 0)
            continue;
        if (::mkdirat(rootFd, name.c_str(), 0700) == 0) {
            name_ = std::move(name);
            break;
        }
        if (errno != EEXIST || attempt >= 16)
            ThrowWriteFailure("cannot create the folder " + name, errno);
    }
    fd_ = UniqueFd(::openat(rootFd, name_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd_.Valid()) {
        const int error = errno;
        ::unlinkat(rootFd, name_.c_str(), AT_REMOVEDIR);
        ThrowSystemFailure(UNZIP_ERR_WRITE, "cannot open the folder " + name_, error);
    }
}

bool RemoveFolderTree(int parentFd, const char *name) noexcept
{
    const int fd = ::openat(parentFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return ::unlinkat(parentFd, name, 0) == 0; // not a folder (any more)
    DIR *folder = ::fdopendir(fd);
    if (folder == nullptr) {
        ::close(fd);
        return false;
    }
    bool removed = true;
    while (const dirent *entry = ::readdir(folder)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
            continue;
        // Folders are only ours when made here, so a type the file system
        // does not give is looked at by trying to open it as a folder.
        if (entry->d_type == DT_DIR || entry->d_type == DT_UNKNOWN)
            removed = RemoveFolderTree(fd, entry->d_name) && removed;
        else
            removed = ::unlinkat(fd, entry->d_name, 0) == 0 && removed;
    }
    ::closedir(folder);
    return ::unlinkat(parentFd, name, AT_REMOVEDIR) == 0 && removed;
}

ScratchFolder::~ScratchFolder()
{
    Remove();
}

bool ScratchFolder::Remove() noexcept
{
    if (removed_)
        return true;
    removed_ = true;
    for (size_t slot = 0; slot < held_.size(); ++slot) {
        if (held_[slot] == Held::Nothing)
            continue;
        char name[24];
        std::snprintf(name, sizeof name, "%zu", slot);
        if (held_[slot] == Held::Folder)
            RemoveFolderTree(fd_.Get(), name);
        else
            ::unlinkat(fd_.Get(), name, 0);
    }
    fd_.Reset();
    return ::unlinkat(rootFd_, name_.c_str(), AT_REMOVEDIR) == 0;
}

} // namespace unziplib
