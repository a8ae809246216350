#include "unziplib/CommitUndo.h"

#include <cerrno>
#include <cstring>

#include "unziplib/FileSystem.h"
#include "unziplib/ScratchFolder.h"

namespace unziplib {

CommitUndo::CommitUndo(int rootFd, int stagingFd, int backupFd, std::string backupName,
                       std::vector<std::string>& problems) noexcept
    : stagingFd_(stagingFd),
      backupFd_(backupFd),
      backupName_(std::move(backupName)),
      folders_(rootFd),
      problems_(problems)
{}

UndoOutcome CommitUndo::Problem(const std::string& what, int error) noexcept
{
    try {
        problems_.push_back(error != 0 ? what + ": " + std::strerror(error) : what);
    } catch (...) {}
    return UndoOutcome::Failed;
}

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
        if (step.kind == StepKind::Folder) {
            if (fs::RenameNoReplaceAt(parent, leaf, stagingFd_, slot.c_str()) == 0)
                return UndoOutcome::FolderInStaging;
            if (errno == ENOENT || RemoveFolderTree(parent, leaf))
                return UndoOutcome::Done;
            return Problem("could not remove the folder " + JoinParts(step.parts), 0);
        }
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

} // namespace unziplib
