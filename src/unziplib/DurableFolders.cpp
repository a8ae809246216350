#include "unziplib/DurableFolders.h"

#include <cerrno>
#include <string>

#include "unziplib/FileSystem.h"
#include "unziplib/UniqueFd.h"

namespace unziplib {

namespace {

// The folder and every folder below it, deepest first; our own staging tree,
// so nothing in it is a link to follow.
int SyncTree(int folderFd)
{
    std::vector<std::string> folders;
    if (fs::ListFolder(folderFd, [&](const char* name, const fs::EntryType* type) {
            fs::EntryInfo info;
            if (type != nullptr ? *type == fs::EntryType::Folder
                                : fs::LookAt(folderFd, name, info) == 0 && info.type == fs::EntryType::Folder)
                folders.emplace_back(name);
        }) != 0)
        return -1;
    for (const std::string& name : folders) {
        const UniqueFd sub(fs::OpenFolderAt(folderFd, name.c_str()));
        if (!sub.Valid() || SyncTree(sub.Get()) != 0)
            return -1;
    }
    return fs::SyncFolder(folderFd);
}

// Opens the folder at parts[0, count) below the destination; invalid when a
// part is gone (undone meanwhile: nothing there to sync).
UniqueFd OpenAt(int rootFd, const PathParts& parts, size_t count)
{
    UniqueFd current(fs::OpenFolderAt(rootFd, "."));
    for (size_t i = 0; i < count && current.Valid(); ++i)
        current = UniqueFd(fs::OpenFolderAt(current.Get(), parts[i].c_str()));
    return current;
}

int SyncOpened(const UniqueFd& fd)
{
    if (!fd.Valid())
        return errno == ENOENT || errno == ENOTDIR ? 0 : -1;
    return fs::SyncFolder(fd.Get());
}

} // namespace

int SyncStagedTree(int rootFd, int stagingFd)
{
    if (fs::SyncFileSystem(stagingFd) != 0)
        return -1;
    if (fs::SyncFileSystemSuffices(stagingFd))
        return 0;
    if (SyncTree(stagingFd) != 0)
        return -1;
    return fs::SyncFolder(rootFd);
}

int SyncChangedFolders(int rootFd, const std::vector<CommitStep>& steps, int stagingFd, int backupFd)
{
    if (fs::SyncFileSystem(rootFd) != 0)
        return -1;
    if (fs::SyncFileSystemSuffices(rootFd))
        return 0;
    for (const CommitStep& step : steps) {
        if (step.parts.empty())
            continue;
        if (SyncOpened(OpenAt(rootFd, step.parts, step.parts.size() - 1)) != 0)
            return -1;
        if (step.kind == StepKind::Folder && SyncOpened(OpenAt(rootFd, step.parts, step.parts.size())) != 0)
            return -1;
    }
    if (fs::SyncFolder(stagingFd) != 0 || (backupFd >= 0 && fs::SyncFolder(backupFd) != 0))
        return -1;
    return fs::SyncFolder(rootFd);
}

} // namespace unziplib
