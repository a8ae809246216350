// Takes back the steps of a commit: for a transaction that fails while its
// process lives, and for the recovery that finds a commit a dead run left.
// Every step is undone from what of it had happened, and undoing one that
// is already undone changes nothing, so a run killed while it undoes leaves
// a state that the next run undoes the same way.
#pragma once

#include <string>
#include <vector>

#include "unziplib/FolderCursor.h"
#include "unziplib/Journal.h"

namespace unziplib {

// Sets the mode of the folder at parts, opened through folders, when it has
// another one (the destination itself for no parts). 0, or -1 with errno;
// throws UnzipFailure where the folder cannot be opened.
int SetFolderMode(FolderCursor& folders, const PathParts& parts, uint32_t mode);

// The mode that lets the owner change what is in a folder of that mode.
constexpr uint32_t WritableMode(uint32_t mode) noexcept
{
    return mode | 0200;
}

// What of a step had happened.
struct StepProgress {
    bool oldAside = false; // the entry it replaces is in the backup folder
    bool newIn = false;    // the staged entry is at the step's path
    bool Any() const noexcept { return oldAside || newIn; }
};

enum class UndoOutcome {
    Done,            // undone, or there was nothing to undo
    FolderInStaging, // a new folder went back into its staging slot
    Failed,          // recorded as a problem; the step may be tried again
};

class CommitUndo {
public:
    // backupFd: -1 when there is no backup folder. problems collects what
    // cannot be undone; it must outlive the object.
    CommitUndo(int rootFd, int stagingFd, int backupFd, std::string backupName,
               std::vector<std::string>& problems) noexcept;

    // A replaced entry is put back over the new one in one rename (the path
    // is never empty); an added file or link is removed; a new folder goes
    // back into the staging folder, or is removed where it cannot.
    UndoOutcome Undo(const CommitStep& step, StepProgress progress) noexcept;
    // Removes an empty folder the commit made on the way to a member.
    void RemoveMadeFolder(const PathParts& parts) noexcept;
    // Makes a read-only folder of the journal writable again for the undoing;
    // where it cannot be, the undoing of what is in it tells.
    void OpenUp(const ReadOnlyFolder& folder) noexcept;
    // Gives it its own mode back; false (and a problem) where that fails.
    bool GiveModeBack(const ReadOnlyFolder& folder) noexcept;

private:
    // Runs action on the entry at parts with its folder open; a folder that
    // cannot be opened, or an exception, is recorded as a problem.
    template <typename Action>
    UndoOutcome AtPath(const PathParts& parts, Action action) noexcept;
    UndoOutcome Problem(const std::string& what, int error) noexcept;

    int stagingFd_;
    int backupFd_;
    std::string backupName_;
    FolderCursor folders_;
    std::vector<std::string>& problems_;
};

} // namespace unziplib
