// Moves the staged members into place. Every file or link that a member
// replaces is moved aside into a backup folder first; a folder the
// destination lacked moves in whole, with everything staged below it.
//
// Before the first move, the journal of every step is written into the
// staging folder (made durable by the caller's sync of the staged members),
// so that a run that dies in the middle is undone by the next one (see
// Recovery.h). Until Complete() has passed its point of no return,
// destroying the transaction undoes every move, puts the replaced entries
// back and removes the folders it made; what cannot be undone is left with
// its journal for the next run to finish.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "unziplib/CommitUndo.h"
#include "unziplib/FolderCursor.h"
#include "unziplib/Journal.h"
#include "unziplib/MemberNames.h"

namespace unziplib {

class ScratchFolder;
struct Action;
struct Plan;

class Transaction {
public:
    // Writes the journal of plan's commit into the staging folder, the
    // backup folder made first where something is replaced. problems
    // collects what goes wrong while undoing, notices what the caller should
    // say of a commit that went through (a file system that keeps no
    // modes), both for the caller to report; they must outlive the
    // transaction. key seals the journal (JournalKey.h).
    // Throws UnzipFailure (UNZIP_ERR_WRITE, UNZIP_ERR_NO_SPACE).
    Transaction(int rootFd, ScratchFolder& staging, const Plan& plan, const JournalKey& key,
                std::set<std::string> avoidNames, std::vector<std::string>& problems,
                std::vector<std::string>& notices);
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

    // Places the plan's action number index (staged under that slot;
    // folders need no slot); the first call makes the journal's read-only
    // folders writable. Throws UnzipFailure (UNZIP_ERR_WRITE,
    // UNZIP_ERR_DESTINATION).
    void Place(const Action& action, size_t index);
    // Gives the new folders their modes and times and the read-only folders
    // theirs back, syncs the file system (every folder that changed), marks
    // the journal complete, then drops the backups, the journal and the
    // staging folder. Throws before its point of no return.
    void Complete();

private:
    struct MadeFolder {
        PathParts parts;
        bool member = false; // a folder member: gets its mode and time
        mode_t mode = 0;
        int64_t modTime = 0;
        bool movedIn = false; // came in with a new folder; goes back out with it
    };
    static constexpr size_t kNoStep = ~size_t{0};

    // The folder that holds parts.back(), opened part by part without
    // following links; the descriptor stays owned by the transaction.
    int OpenParent(const PathParts& parts, bool create, const std::string& memberName);
    void CloseFolders() noexcept;
    // The folders that hold what the steps change and give their owner no
    // write access.
    std::vector<ReadOnlyFolder> FindReadOnlyFolders(const std::vector<CommitStep>& steps);
    void OpenUpReadOnlyFolders();
    void GiveModesBack();
    // Gives a folder the commit made its mode and, for a member, its time.
    void SetUpMadeFolder(const MadeFolder& made);
    // Moves the new folder of action in when it is the first of it, and
    // notes the folders it brings on the way to action.
    void PlaceInNewFolder(const Action& action, size_t step);
    MadeFolder& NoteMovedInFolder(const PathParts& parts, size_t count);
    // Marks the journal complete and removes what the commit no longer
    // needs; past the point of no return, so it only records problems.
    void Finish(bool backupsHeld) noexcept;
    void Rollback() noexcept;

    int rootFd_;
    ScratchFolder& staging_;
    std::set<std::string> avoidNames_;
    mode_t newFolderMode_; // for folders made on the way, with no member of their own
    std::unique_ptr<ScratchFolder> backup_;
    std::vector<CommitStep> steps_;                        // the journal's, in order
    std::vector<ReadOnlyFolder> readOnly_;                 // the journal's
    bool openedUp_ = false;                                // readOnly_ made writable
    std::vector<StepProgress> progress_;                   // by step
    std::vector<size_t> stepOfAction_;                     // by action: its step, or kNoStep
    std::vector<MadeFolder> madeFolders_;                  // parents before their children
    std::unordered_map<std::string, size_t> movedInIndex_; // madeFolders_ moved in, by path
    FolderCursor folders_;
    std::vector<std::string>& problems_;
    std::vector<std::string>& notices_;
    bool modesKept_ = true; // false once the file system refused a new folder its mode
    bool done_ = false;
};

} // namespace unziplib
