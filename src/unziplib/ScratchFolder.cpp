#include "unziplib/ScratchFolder.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <set>
#include <string>
#include <vector>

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

namespace {

struct FolderId {
    uint64_t device = 0;
    uint64_t inode = 0;
    bool operator<(const FolderId& o) const noexcept { return device != o.device ? device < o.device : inode < o.inode; }
};

FolderId IdOf(int fd)
{
    fs::EntryInfo info;
    if (fs::LookAtOpen(fd, info) != 0)
        return {};
    return {info.device, info.inode};
}

// A folder of the archive's may have lost its write access (a member
// stored as 0555) by the time its tree goes again.
void OpenUp(int folder)
{
    fs::EntryInfo info;
    if (fs::LookAtOpen(folder, info) == 0 && (info.mode & 0700) != 0700)
        fs::SetModeOf(folder, 0700);
}

// Removes the files and links in folder; names the first subfolder to go
// into (one not given up on already), or nothing when none is left.
bool ClearFiles(int folder, const std::set<FolderId>& givenUp, std::string& subfolder)
{
    bool removed = true;
    subfolder.clear();
    const int listed = fs::ListFolder(folder, [&](const char* entry, const fs::EntryType* type) {
        // Folders are only ours when made here, so a type the file system
        // does not give is looked at by trying to open it as a folder.
        if (type == nullptr || *type == fs::EntryType::Folder) {
            UniqueFd child(fs::OpenFolderAt(folder, entry, true));
            if (!child.Valid()) {
                removed = fs::RemoveFileAt(folder, entry) == 0 && removed;
                return;
            }
            if (subfolder.empty() && givenUp.count(IdOf(child.Get())) == 0)
                subfolder = entry;
            return;
        }
        removed = fs::RemoveFileAt(folder, entry) == 0 && removed;
    });
    return listed == 0 && removed;
}

} // namespace

// Depth first with one folder open at a time, whatever the depth: the way
// back up opens the path again from the top, one level after the other,
// never through a link (no ".." is taken, which a folder moved meanwhile
// would turn elsewhere, and which Windows' long paths do not know).
bool RemoveFolderTree(int parentFd, const char* name) noexcept
{
    try {
        UniqueFd current(fs::OpenFolderAt(parentFd, name));
        if (!current.Valid())
            return fs::RemoveFileAt(parentFd, name) == 0; // not a folder (any more)
        std::vector<std::string> path; // the names below name down to current
        std::set<FolderId> givenUp;    // folders that could not be emptied
        auto reopen = [&](size_t levels) {
            UniqueFd folder(fs::OpenFolderAt(parentFd, name));
            for (size_t i = 0; i < levels && folder.Valid(); ++i)
                folder = UniqueFd(fs::OpenFolderAt(folder.Get(), path[i].c_str()));
            return folder;
        };
        bool removed = true;
        for (;;) {
            OpenUp(current.Get());
            std::string subfolder;
            removed = ClearFiles(current.Get(), givenUp, subfolder) && removed;
            if (!subfolder.empty()) {
                UniqueFd child(fs::OpenFolderAt(current.Get(), subfolder.c_str()));
                if (child.Valid()) {
                    path.push_back(subfolder);
                    current = std::move(child);
                    continue;
                }
                removed = false;
                UniqueFd look(fs::OpenFolderAt(current.Get(), subfolder.c_str(), true));
                if (!look.Valid())
                    continue; // gone meanwhile: list again
                const auto [at, added] = givenUp.insert(IdOf(look.Get()));
                if (added)
                    continue;
            }
            // current holds no more that can go: up, and current goes.
            if (path.empty()) {
                current.Reset();
                return fs::RemoveFolderAt(parentFd, name) == 0 && removed;
            }
            const FolderId left = IdOf(current.Get());
            current.Reset();
            UniqueFd up = reopen(path.size() - 1);
            if (!up.Valid())
                return false;
            if (fs::RemoveFolderAt(up.Get(), path.back().c_str()) != 0) {
                removed = false;
                givenUp.insert(left);
            }
            path.pop_back();
            current = std::move(up);
        }
    } catch (...) {
        return false;
    }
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
