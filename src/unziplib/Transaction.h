// Moves the staged members into place. Every file or link that a member
// replaces is moved aside into a backup folder first; a folder the
// destination lacked moves in whole, with everything staged below it.
// Until Complete() has returned, destroying the transaction undoes every
// move, puts the replaced entries back and removes the folders it made.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "unziplib/FolderCursor.h"
#include "unziplib/MemberNames.h"

namespace unziplib {

class ScratchFolder;
class Reporter;
struct Action;

class Transaction {
public:
    // problems collects what goes wrong while undoing, for the caller to
    // report; it must outlive the transaction.
    Transaction(int rootFd, ScratchFolder &staging, std::set<std::string> avoidNames,
                std::vector<std::string> &problems);
    ~Transaction();
    Transaction(const Transaction &) = delete;
    Transaction &operator=(const Transaction &) = delete;

    // Places one member (staged under slot; folders need no slot). Throws
    // UnzipFailure (UNZIP_ERR_WRITE, UNZIP_ERR_DESTINATION).
    void Place(const Action &action, size_t slot);
    // Gives the new folders their modes and times, syncs the file system
    // (every folder that changed), then drops the backups. Throws before its point of no return.
    void Complete();

private:
    struct Placed {
        PathParts parts;
        bool replaced = false;   // the old entry is in the backup folder
        bool newInPlace = false; // the staged entry is at parts
        size_t backupSlot = 0;
    };
    struct MadeFolder {
        PathParts parts;
        bool member = false; // a folder member: gets its mode and time
        mode_t mode = 0755;
        int64_t modTime = 0;
        bool movedIn = false; // came in with a new folder; goes back out with it
    };
    struct MovedFolder {
        PathParts parts;
        size_t slot = 0; // its name in the staging folder
    };

    // The folder that holds parts.back(), opened part by part without
    // following links; the descriptor stays owned by the transaction.
    int OpenParent(const PathParts &parts, bool create, const std::string &memberName);
    void CloseFolders() noexcept;
    // Moves the new folder of action in when it is the first of it, and
    // notes the folders it brings on the way to action.
    void PlaceInNewFolder(const Action &action);
    MadeFolder &NoteMovedInFolder(const PathParts &parts, size_t count);
    template <typename Step>
    bool Undo(const PathParts &parts, const char *failure, Step step) noexcept;
    void Rollback() noexcept;

    int rootFd_;
    ScratchFolder &staging_;
    std::set<std::string> avoidNames_;
    std::unique_ptr<ScratchFolder> backup_;
    std::vector<Placed> placed_;
    std::vector<MadeFolder> madeFolders_; // parents before their children
    std::unordered_map<std::string, size_t> movedInIndex_; // madeFolders_ moved in, by path
    std::vector<MovedFolder> movedFolders_;
    std::unordered_set<size_t> movedSlots_;
    FolderCursor folders_;
    std::vector<std::string> &problems_;
    bool done_ = false;
};

} // namespace unziplib
