#include "unziplib/Transaction.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "unziplib/Failure.h"
#include "unziplib/Plan.h"
#include "unziplib/ScratchFolder.h"

namespace unziplib {

namespace {

// Renames without replacing anything that is there; falls back to a plain
// rename where the file system lacks the flag, after checking the name is free.
int RenameNoReplace(int fromDir, const char *from, int toDir, const char *to)
{
    if (::renameat2(fromDir, from, toDir, to, RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS)
        return -1;
    struct stat st {};
    if (::fstatat(toDir, to, &st, AT_SYMLINK_NOFOLLOW) == 0) {
        errno = EEXIST;
        return -1;
    }
    return ::renameat(fromDir, from, toDir, to);
}

timespec ToTimespec(int64_t seconds)
{
    timespec ts{};
    ts.tv_sec = static_cast<time_t>(seconds);
    return ts;
}

} // namespace

Transaction::Transaction(int rootFd, ScratchFolder &staging, std::set<std::string> avoidNames,
                         std::vector<std::string> &problems)
    : rootFd_(rootFd), staging_(staging), avoidNames_(std::move(avoidNames)), folders_(rootFd), problems_(problems)
{
}

Transaction::~Transaction()
{
    if (!done_)
        Rollback();
}

// With create, makes the missing folders and remembers them.
int Transaction::OpenParent(const PathParts &parts, bool create, const std::string &memberName)
{
    const size_t depth = parts.empty() ? 0 : parts.size() - 1;
    return folders_.Open(parts, depth, memberName, create, [this, &parts](size_t count) {
        madeFolders_.push_back({PathParts(parts.begin(), parts.begin() + static_cast<ptrdiff_t>(count))});
    });
}

void Transaction::CloseFolders() noexcept
{
    folders_.Close();
}

Transaction::MadeFolder &Transaction::NoteMovedInFolder(const PathParts &parts, size_t count)
{
    auto [where, added] = movedInIndex_.try_emplace(JoinParts(parts, count), madeFolders_.size());
    if (added) {
        MadeFolder made;
        made.parts.assign(parts.begin(), parts.begin() + static_cast<ptrdiff_t>(count));
        made.movedIn = true;
        madeFolders_.push_back(std::move(made));
    }
    return madeFolders_[where->second];
}

void Transaction::PlaceInNewFolder(const Action &action)
{
    const PathParts &parts = action.parts;
    const size_t top = action.newFolderDepth;
    if (movedSlots_.count(action.treeSlot) == 0) {
        const PathParts folder(parts.begin(), parts.begin() + static_cast<ptrdiff_t>(top));
        const int parent = OpenParent(folder, false, action.member->record->name);
        const std::string slotName = ScratchFolder::SlotName(action.treeSlot);
        if (RenameNoReplace(staging_.Fd(), slotName.c_str(), parent, folder.back().c_str()) != 0) {
            const int error = errno;
            if (error == EEXIST || error == ENOTEMPTY)
                throw UnzipFailure(UNZIP_ERR_DESTINATION, JoinParts(folder) + " appeared while the update ran");
            ThrowSystemFailure(UNZIP_ERR_WRITE, "cannot move the folder " + JoinParts(folder) + " into place",
                               error);
        }
        movedSlots_.insert(action.treeSlot);
        movedFolders_.push_back({folder, action.treeSlot});
        staging_.Forget(action.treeSlot);
    }
    // Its folders from the new one down: a member's own folder, or the
    // folder member itself.
    const bool folderMember = action.member->kind == MemberKind::Directory;
    const size_t deepest = folderMember ? parts.size() : parts.size() - 1;
    for (size_t count = top; count <= deepest; ++count) {
        MadeFolder &made = NoteMovedInFolder(parts, count);
        if (folderMember && count == deepest) {
            made.member = true;
            made.mode = action.mode;
            made.modTime = action.modTime;
        }
    }
}

void Transaction::Place(const Action &action, size_t slot)
{
    if (action.newFolderDepth != 0) {
        PlaceInNewFolder(action);
        return;
    }
    const std::string &name = action.member->record->name;
    const int parent = OpenParent(action.parts, true, name);
    const char *leaf = action.parts.back().c_str();

    if (action.member->kind == MemberKind::Directory) {
        if (::mkdirat(parent, leaf, 0700) == 0) {
            madeFolders_.push_back({action.parts, true, action.mode, action.modTime});
            return;
        }
        const int error = errno;
        struct stat st {};
        if (error == EEXIST && ::fstatat(parent, leaf, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode)) {
            // There already; when this run made it for an earlier member,
            // it still takes the folder member's mode and time.
            for (MadeFolder &made : madeFolders_)
                if (made.parts == action.parts)
                    made = {action.parts, true, action.mode, action.modTime};
            return;
        }
        if (error == EEXIST)
            throw UnzipFailure(UNZIP_ERR_DESTINATION, action.path + " is in the way of the folder " + name);
        ThrowSystemFailure(error == ENOSPC || error == EDQUOT ? UNZIP_ERR_NO_SPACE : UNZIP_ERR_WRITE,
                           "cannot create the folder " + action.path, error);
    }

    placed_.push_back({action.parts});
    Placed &entry = placed_.back();
    // Only a path the plan found taken can hold something to move aside;
    // anything that appeared since makes the move below fail.
    struct stat st {};
    const bool present = action.replaces && ::fstatat(parent, leaf, &st, AT_SYMLINK_NOFOLLOW) == 0;
    if (present) {
        if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode))
            throw UnzipFailure(UNZIP_ERR_DESTINATION, action.path + " is in the way of " + name);
        if (!backup_) {
            backup_ = std::make_unique<ScratchFolder>(rootFd_, ".unziplib-backup-", avoidNames_);
        }
        entry.backupSlot = placed_.size() - 1;
        const std::string backupName = ScratchFolder::SlotName(entry.backupSlot);
        if (RenameNoReplace(parent, leaf, backup_->Fd(), backupName.c_str()) != 0)
            ThrowSystemFailure(UNZIP_ERR_WRITE, "cannot move " + action.path + " aside", errno);
        entry.replaced = true;
        backup_->Track(entry.backupSlot);
    }
    const std::string slotName = ScratchFolder::SlotName(slot);
    if (RenameNoReplace(staging_.Fd(), slotName.c_str(), parent, leaf) != 0) {
        const int error = errno;
        if (error == EEXIST)
            throw UnzipFailure(UNZIP_ERR_DESTINATION, action.path + " appeared while the update ran");
        ThrowSystemFailure(UNZIP_ERR_WRITE, "cannot move " + action.path + " into place", error);
    }
    entry.newInPlace = true;
    staging_.Forget(slot);
}

void Transaction::Complete()
{
    CloseFolders();
    // Deepest first, so a folder's time is set after its contents are in.
    for (auto it = madeFolders_.rbegin(); it != madeFolders_.rend(); ++it) {
        const int parent = OpenParent(it->parts, false, JoinParts(it->parts));
        const char *leaf = it->parts.back().c_str();
        if (::fchmodat(parent, leaf, it->mode, 0) != 0)
            ThrowSystemFailure(UNZIP_ERR_WRITE, "cannot set the mode of " + JoinParts(it->parts), errno);
        if (it->member) {
            const timespec times[2] = {ToTimespec(it->modTime), ToTimespec(it->modTime)};
            if (::utimensat(parent, leaf, times, AT_SYMLINK_NOFOLLOW) != 0)
                ThrowSystemFailure(UNZIP_ERR_WRITE, "cannot set the time of " + JoinParts(it->parts), errno);
        }
    }
    // One sync of the file system covers every folder that changed: the
    // staged files were all on it, and a move cannot leave it.
    if (::syncfs(rootFd_) != 0)
        ThrowSystemFailure(UNZIP_ERR_WRITE, "cannot sync the destination", errno);
    CloseFolders();
    done_ = true; // the update is in place; the backups are no longer needed
    if (backup_ && !backup_->Remove())
        problems_.push_back("the backup folder " + backup_->Name() + " could not be removed");
    ::fsync(rootFd_);
}

// Runs one step of undoing on the entry at parts with its folder open; a
// failure to get there, or one the step throws, is recorded as a problem.
template <typename Step>
bool Transaction::Undo(const PathParts &parts, const char *failure, Step step) noexcept
{
    try {
        step(OpenParent(parts, false, JoinParts(parts)), parts.back().c_str());
        return true;
    } catch (...) {
        try {
            problems_.push_back(failure + JoinParts(parts));
        } catch (...) {
        }
        return false;
    }
}

void Transaction::Rollback() noexcept
{
    CloseFolders(); // open afresh what is left of the paths
    bool keepBackup = false;
    for (auto it = placed_.rbegin(); it != placed_.rend(); ++it) {
        const bool undone = Undo(it->parts, "could not restore ", [&](int parent, const char *leaf) {
            if (it->newInPlace && ::unlinkat(parent, leaf, 0) != 0 && errno != ENOENT)
                problems_.push_back("could not remove " + JoinParts(it->parts) + ": " + std::strerror(errno));
            if (it->replaced) {
                const std::string backupName = ScratchFolder::SlotName(it->backupSlot);
                if (RenameNoReplace(backup_->Fd(), backupName.c_str(), parent, leaf) != 0) {
                    keepBackup = true;
                    problems_.push_back("could not put back " + JoinParts(it->parts) + " from " + backup_->Name() +
                                        ": " + std::strerror(errno));
                }
            }
        });
        keepBackup = keepBackup || (!undone && it->replaced);
    }
    for (auto it = movedFolders_.rbegin(); it != movedFolders_.rend(); ++it) {
        // Back into the staging folder, which removes it with the rest.
        Undo(it->parts, "could not remove the folder ", [&](int parent, const char *leaf) {
            const std::string slotName = ScratchFolder::SlotName(it->slot);
            if (RenameNoReplace(parent, leaf, staging_.Fd(), slotName.c_str()) == 0)
                staging_.TrackFolder(it->slot);
            else if (!RemoveFolderTree(parent, leaf))
                problems_.push_back("could not remove the folder " + JoinParts(it->parts));
        });
    }
    for (auto it = madeFolders_.rbegin(); it != madeFolders_.rend(); ++it) {
        if (it->movedIn)
            continue; // gone with the folder it came in with
        Undo(it->parts, "could not remove the folder ", [&](int parent, const char *leaf) {
            if (::unlinkat(parent, leaf, AT_REMOVEDIR) != 0)
                problems_.push_back("could not remove the folder " + JoinParts(it->parts) + ": " +
                                    std::strerror(errno));
        });
    }
    if (backup_ && keepBackup) {
        backup_->Keep(); // the only copy of a replaced file is in there
    } else if (backup_ && !backup_->Remove()) {
        try {
            problems_.push_back("the backup folder " + backup_->Name() + " could not be removed");
        } catch (...) {
        }
    }
}

} // namespace unziplib
