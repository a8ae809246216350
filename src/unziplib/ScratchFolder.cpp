#include "unziplib/ScratchFolder.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "unziplib/Failure.h"
#include "unziplib/FileSystem.h"

namespace unziplib {

namespace {

constexpr size_t kSuffixLength = 16;

std::string RandomSuffix()
{
    uint64_t value = 0;
    if (!fs::RandomValue(value)) {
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

ScratchFolder::ScratchFolder(int rootFd, std::string_view prefix, const std::set<std::string>& avoid) : rootFd_(rootFd)
{
    for (int attempt = 0;; ++attempt) {
        std::string name = std::string(prefix) + RandomSuffix();
        if (avoid.count(name) != 0)
            continue;
        if (fs::MakeFolderAt(rootFd, name.c_str()) == 0) {
            name_ = std::move(name);
            break;
        }
        if (errno != EEXIST || attempt >= 16)
            ThrowWriteFailure("cannot create the folder " + name, errno);
    }
    fd_ = UniqueFd(fs::OpenFolderAt(rootFd, name_.c_str()));
    if (!fd_.Valid()) {
        const int error = errno;
        fs::RemoveFolderAt(rootFd, name_.c_str());
        ThrowSystemFailure(UNZIP_ERR_WRITE, "cannot open the folder " + name_, error);
    }
}

bool RemoveFolderTree(int parentFd, const char* name) noexcept
{
    const UniqueFd folder(fs::OpenFolderAt(parentFd, name));
    if (!folder.Valid())
        return fs::RemoveFileAt(parentFd, name) == 0; // not a folder (any more)
    // A folder of the archive's may have lost its write access (a member
    // stored as 0555) by the time its tree goes again.
    fs::EntryInfo info;
    if (fs::LookAtOpen(folder.Get(), info) == 0 && (info.mode & 0700) != 0700)
        fs::SetModeOf(folder.Get(), 0700);
    bool removed = true;
    try {
        const int listed = fs::ListFolder(folder.Get(), [&](const char* entry, const fs::EntryType* type) {
            // Folders are only ours when made here, so a type the file system
            // does not give is looked at by trying to open it as a folder.
            if (type == nullptr || *type == fs::EntryType::Folder)
                removed = RemoveFolderTree(folder.Get(), entry) && removed;
            else
                removed = fs::RemoveFileAt(folder.Get(), entry) == 0 && removed;
        });
        if (listed != 0)
            return false;
    } catch (...) {
        return false;
    }
    return fs::RemoveFolderAt(parentFd, name) == 0 && removed;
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
            fs::RemoveFileAt(fd_.Get(), name);
    }
    fd_.Reset();
    return fs::RemoveFolderAt(rootFd_, name_.c_str()) == 0;
}

} // namespace unziplib
