/*
 * Undoes the steps of a commit that moved staged entries into the destination: a replaced entry
 * goes back from the backup folder, a new file is deleted, and a new folder is moved back into
 * staging or deleted as a tree. Each path is reached through a FolderCursor on the destination
 * root that opens the leaf's parent. Every failure becomes a message appended to the shared
 * problems list rather than an exception, so undo goes on past a failed step. OpenUp and
 * GiveModeBack bracket work inside folders whose recorded mode denies writing.
 */
#include "unziplib/CommitUndo.h"

#include <cerrno>
#include <cstring>

#include "unziplib/FileSystem.h"
#include "unziplib/ScratchFolder.h"
#include "unziplib/UniqueFd.h"

namespace unziplib {

namespace {

// Masking with 07777 drops the file-type bits that LookAtOpen reports, so a read mode of 040755
// compares equal to a recorded 0755.
constexpr uint32_t kPermissionBits = 07777;

// A folder this commit moved in may have been given a mode without write
// access already (the commit sets the modes of its new folders last):
// moving it out changes its ".." entry, which needs that access.
void MakeMovable(int parent, const char* leaf) noexcept
{
    const UniqueFd folder(fs::OpenFolderAt(parent, leaf));
    fs::EntryInfo info;
    // Acts only when the owner write bit is clear; a failed open or lookup is passed over, and the
    // rename that follows meets the problem itself.
    if (folder.Valid() && fs::LookAtOpen(folder.Get(), info) == 0 && (info.mode & 0200) == 0)
        fs::SetModeOf(folder.Get(), WritableMode(info.mode & kPermissionBits));
}

} // namespace

// Returns 0 without calling SetModeOf when the masked mode already matches, and -1 when the folder
// cannot be looked at.
int SetFolderMode(FolderCursor& folders, const PathParts& parts, uint32_t mode)
{
    const int fd = folders.Open(parts, parts.size(), JoinParts(parts));
    fs::EntryInfo info;
    if (fs::LookAtOpen(fd, info) != 0)
        return -1;
    if ((info.mode & kPermissionBits) == mode)
        return 0;
    return fs::SetModeOf(fd, mode);
}

CommitUndo::CommitUndo(int rootFd, int stagingFd, int backupFd, std::string backupName,
                       std::vector<std::string>& problems) noexcept
    : stagingFd_(stagingFd),
      backupFd_(backupFd),
      backupName_(std::move(backupName)),
      folders_(rootFd),
      problems_(problems)
{}

// With a nonzero error the message is "what: " followed by strerror's text; an allocation failure
// while recording is swallowed to keep noexcept. It always returns Failed, so callers can return
// its result directly.
UndoOutcome CommitUndo::Problem(const std::string& what, int error) noexcept
{
    try {
        problems_.push_back(error != 0 ? what + ": " + std::strerror(error) : what);
    } catch (...) {}
    return UndoOutcome::Failed;
}

// Opens the first size()-1 parts as the parent and hands the action the parent descriptor and the
// last part, so parts must not be empty. An exception becomes a recorded problem.
template <typename Action>
UndoOutcome CommitUndo::AtPath(const PathParts& parts, Action action) noexcept
{
    try {
        const int parent = folders_.Open(parts, parts.size() - 1, JoinParts(parts));
        return action(parent, parts.back().c_str());
    } catch (const std::exception& error) {
        return Problem("could not restore " + JoinParts(parts) + ": " + error.what(), 0);
    } catch (...) {
        return Problem("could not restore " + JoinParts(parts), 0);
    }
}

UndoOutcome CommitUndo::Undo(const CommitStep& step, StepProgress progress) noexcept
{
    // Only a Replace whose old entry was moved aside has something to put back; with neither that
    // nor the new entry moved in, nothing changed.
    const bool putBack = step.kind == StepKind::Replace && progress.oldAside;
    if (!putBack && !progress.newIn)
        return UndoOutcome::Done;
    return AtPath(step.parts, [&](int parent, const char* leaf) {
        const std::string slot = ScratchFolder::SlotName(step.slot);
        if (putBack) {
            if (fs::RenameAt(backupFd_, slot.c_str(), parent, leaf) != 0)
                return Problem("could not put back " + JoinParts(step.parts) + " from " + backupName_ + "/" + slot,
                               errno);
            return UndoOutcome::Done;
        }
        // A folder goes back to its staging slot without replacing anything, and FolderInStaging
        // tells the caller where it went.
        if (step.kind == StepKind::Folder) {
            MakeMovable(parent, leaf);
            if (fs::RenameNoReplaceAt(parent, leaf, stagingFd_, slot.c_str()) == 0)
                return UndoOutcome::FolderInStaging;
            // ENOENT from the rename means the folder is already gone; otherwise the whole tree is
            // deleted in place.
            if (errno == ENOENT || RemoveFolderTree(parent, leaf))
                return UndoOutcome::Done;
            return Problem("could not remove the folder " + JoinParts(step.parts), 0);
        }
        // A file already gone (ENOENT) counts as undone.
        if (fs::RemoveFileAt(parent, leaf) != 0 && errno != ENOENT)
            return Problem("could not remove " + JoinParts(step.parts), errno);
        return UndoOutcome::Done;
    });
}

void CommitUndo::RemoveMadeFolder(const PathParts& parts) noexcept
{
    AtPath(parts, [&](int parent, const char* leaf) {
        if (fs::RemoveFolderAt(parent, leaf) != 0)
            return Problem("could not remove the folder " + JoinParts(parts), errno);
        return UndoOutcome::Done;
    });
}

void CommitUndo::OpenUp(const ReadOnlyFolder& folder) noexcept
{
    try {
        // Errors are dropped and nothing is recorded in the problems list.
        SetFolderMode(folders_, folder.parts, WritableMode(folder.mode));
    } catch (...) {}
}

bool CommitUndo::GiveModeBack(const ReadOnlyFolder& folder) noexcept
{
    try {
        // True only when the recorded mode is set or was already in place; every other path
        // records a message.
        if (SetFolderMode(folders_, folder.parts, folder.mode) == 0)
            return true;
        Problem("could not give " + JoinParts(folder.parts) + " its mode back", errno);
    } catch (const std::exception& error) {
        Problem("could not give " + JoinParts(folder.parts) + " its mode back: " + error.what(), 0);
    } catch (...) {
        Problem("could not give " + JoinParts(folder.parts) + " its mode back", 0);
    }
    return false;
}

} // namespace unziplib
