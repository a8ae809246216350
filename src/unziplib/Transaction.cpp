#include "unziplib/Transaction.h"

#include <algorithm>
#include <cerrno>

#include "unziplib/DurableFolders.h"
#include "unziplib/Failure.h"
#include "unziplib/FileSystem.h"
#include "unziplib/ModTime.h"
#include "unziplib/Plan.h"
#include "unziplib/ScratchFolder.h"
#include "unziplib/UniqueFd.h"
#include "unziplib/TestSeams.h"

namespace unziplib {

Transaction::Transaction(int rootFd, ScratchFolder& staging, const Plan& plan, const JournalKey& key,
                         std::set<std::string> avoidNames, std::vector<std::string>& problems,
                         std::vector<std::string>& notices)
    : rootFd_(rootFd),
      staging_(staging),
      avoidNames_(std::move(avoidNames)),
      newFolderMode_(plan.newFolderMode),
      folders_(rootFd),
      problems_(problems),
      notices_(notices)
{
    // The steps in the order Place() takes them: a member in a new folder
    // moves with the folder's first member, a folder that is there needs
    // nothing.
    Journal journal;
    stepOfAction_.assign(plan.actions.size(), kNoStep);
    std::vector<bool> treeMoved(plan.actions.size(), false);
    bool replaces = false;
    for (size_t i = 0; i < plan.actions.size(); ++i) {
        const Action& a = plan.actions[i];
        if (a.newFolderDepth != 0) {
            if (treeMoved[a.treeSlot])
                continue;
            treeMoved[a.treeSlot] = true;
            stepOfAction_[i] = journal.steps.size();
            const auto top = a.parts.begin() + static_cast<ptrdiff_t>(a.newFolderDepth);
            journal.steps.push_back({StepKind::Folder, a.treeSlot, PathParts(a.parts.begin(), top)});
        } else if (a.member->kind != MemberKind::Directory) {
            stepOfAction_[i] = journal.steps.size();
            journal.steps.push_back({a.replaces ? StepKind::Replace : StepKind::Add, i, a.parts});
            replaces = replaces || a.replaces;
        }
    }
    if (replaces) {
        backup_ = std::make_unique<ScratchFolder>(rootFd_, kBackupPrefix, avoidNames_);
        journal.backupFolder = backup_->Name();
    }
    journal.readOnly = FindReadOnlyFolders(journal.steps);
    CloseFolders();
    WriteJournal(staging_.Fd(), staging_.Name(), journal, key);
    steps_ = std::move(journal.steps);
    readOnly_ = std::move(journal.readOnly);
    progress_.resize(steps_.size());
}

Transaction::~Transaction()
{
    if (!done_)
        Rollback();
}

// With create, makes the missing folders and remembers them.
int Transaction::OpenParent(const PathParts& parts, bool create, const std::string& memberName)
{
    const size_t depth = parts.empty() ? 0 : parts.size() - 1;
    return folders_.Open(parts, depth, memberName, create, [this, &parts](size_t count) {
        madeFolders_.push_back({PathParts(parts.begin(), parts.begin() + static_cast<ptrdiff_t>(count)), false,
                                newFolderMode_});
    });
}

void Transaction::CloseFolders() noexcept
{
    folders_.Close();
}

std::vector<ReadOnlyFolder> Transaction::FindReadOnlyFolders(const std::vector<CommitStep>& steps)
{
    std::vector<ReadOnlyFolder> found;
    std::set<std::string> seen;
    for (const CommitStep& step : steps) {
        // The destination itself must be writable to hold the staging folder.
        if (step.parts.size() < 2)
            continue;
        const PathParts parent(step.parts.begin(), step.parts.end() - 1);
        if (!seen.insert(fs::NameKey(JoinParts(parent))).second)
            continue;
        // A folder that is not there yet is the commit's own.
        const FolderCursor::Found there = folders_.Find(step.parts, step.parts.size() - 1);
        if (there.stop != FolderCursor::Found::Stop::None)
            continue;
        fs::EntryInfo info;
        if (fs::LookAtOpen(there.fd, info) != 0)
            ThrowSystemFailure(UNZIP_ERR_WRITE, "cannot look at the folder " + JoinParts(parent), errno);
        if ((info.mode & 0200) == 0)
            found.push_back({parent, info.mode & 07777});
    }
    return found;
}

// Only once the journal that names them is durable (the first move comes
// after the sync of the staged members). A folder that cannot be opened up
// (another user's) stays as it is, and the move into it says why it fails.
void Transaction::OpenUpReadOnlyFolders()
{
    openedUp_ = true;
    for (const ReadOnlyFolder& folder : readOnly_)
        SetFolderMode(folders_, folder.parts, WritableMode(folder.mode));
}

void Transaction::GiveModesBack()
{
    for (const ReadOnlyFolder& folder : readOnly_)
        if (SetFolderMode(folders_, folder.parts, folder.mode) != 0)
            ThrowSystemFailure(UNZIP_ERR_WRITE, "cannot give " + JoinParts(folder.parts) + " its mode back", errno);
}

Transaction::MadeFolder& Transaction::NoteMovedInFolder(const PathParts& parts, size_t count)
{
    // By the path as the system compares paths: one folder however its
    // members spell it (see MakePlan).
    auto [where, added] = movedInIndex_.try_emplace(fs::NameKey(JoinParts(parts, count)), madeFolders_.size());
    if (added) {
        MadeFolder made;
        made.parts.assign(parts.begin(), parts.begin() + static_cast<ptrdiff_t>(count));
        made.mode = newFolderMode_;
        made.movedIn = true;
        madeFolders_.push_back(std::move(made));
    }
    return madeFolders_[where->second];
}

void Transaction::PlaceInNewFolder(const Action& action, size_t step)
{
    const PathParts& parts = action.parts;
    const size_t top = action.newFolderDepth;
    if (step != kNoStep) {
        const PathParts& folder = steps_[step].parts;
        const int parent = OpenParent(folder, false, action.member->record->name);
        const std::string slotName = ScratchFolder::SlotName(action.treeSlot);
        seams::PauseBeforeMove();
        if (fs::RenameNoReplaceAt(staging_.Fd(), slotName.c_str(), parent, folder.back().c_str()) != 0) {
            const int error = errno;
            if (error == EEXIST || error == ENOTEMPTY)
                throw UnzipFailure(UNZIP_ERR_DESTINATION, JoinParts(folder) + " appeared while the update ran");
            ThrowSystemFailure(UNZIP_ERR_WRITE, "cannot move the folder " + JoinParts(folder) + " into place", error);
        }
        progress_[step].newIn = true;
        staging_.Forget(action.treeSlot);
    }
    // Its folders from the new one down: a member's own folder, or the
    // folder member itself.
    const bool folderMember = action.member->kind == MemberKind::Directory;
    const size_t deepest = folderMember ? parts.size() : parts.size() - 1;
    for (size_t count = top; count <= deepest; ++count) {
        MadeFolder& made = NoteMovedInFolder(parts, count);
        if (folderMember && count == deepest) {
            made.member = true;
            made.mode = action.mode;
            made.modTime = action.modTime;
        }
    }
}

void Transaction::Place(const Action& action, size_t index)
{
    if (!openedUp_ && !readOnly_.empty())
        OpenUpReadOnlyFolders();
    const size_t step = stepOfAction_.at(index);
    if (action.newFolderDepth != 0) {
        PlaceInNewFolder(action, step);
        return;
    }
    const std::string& name = action.member->record->name;
    const int parent = OpenParent(action.parts, true, name);
    const char* leaf = action.parts.back().c_str();

    if (action.member->kind == MemberKind::Directory) {
        if (fs::MakeFolderAt(parent, leaf) == 0) {
            madeFolders_.push_back({action.parts, true, action.mode, action.modTime});
            return;
        }
        const int error = errno;
        fs::EntryInfo info;
        if (error == EEXIST && fs::LookAt(parent, leaf, info) == 0 && info.type == fs::EntryType::Folder) {
            // There already; when this run made it for an earlier member,
            // it still takes the folder member's mode and time.
            for (MadeFolder& made : madeFolders_)
                if (made.parts == action.parts)
                    made = {action.parts, true, action.mode, action.modTime};
            return;
        }
        if (error == EEXIST)
            throw UnzipFailure(UNZIP_ERR_DESTINATION, action.path + " is in the way of the folder " + name);
        ThrowWriteFailure("cannot create the folder " + action.path, error);
    }

    StepProgress& progress = progress_[step];
    const std::string slotName = ScratchFolder::SlotName(index);
    // Only a path the plan found taken can hold something to move aside;
    // anything that appeared since makes the move below fail.
    seams::PauseBeforeMove();
    fs::EntryInfo info;
    const bool present = action.replaces && fs::LookAt(parent, leaf, info) == 0;
    if (present) {
        if (info.type != fs::EntryType::File && info.type != fs::EntryType::Link)
            throw UnzipFailure(UNZIP_ERR_DESTINATION, action.path + " is in the way of " + name);
        // The old entry takes the staged one's slot number: the journal
        // names both by it.
        if (fs::RenameNoReplaceAt(parent, leaf, backup_->Fd(), slotName.c_str()) != 0)
            ThrowSystemFailure(UNZIP_ERR_WRITE, "cannot move " + action.path + " aside", errno);
        progress.oldAside = true;
        backup_->Track(index);
    }
    if (fs::RenameNoReplaceAt(staging_.Fd(), slotName.c_str(), parent, leaf) != 0) {
        const int error = errno;
        if (error == EEXIST)
            throw UnzipFailure(UNZIP_ERR_DESTINATION, action.path + " appeared while the update ran");
        ThrowSystemFailure(UNZIP_ERR_WRITE, "cannot move " + action.path + " into place", error);
    }
    progress.newIn = true;
    staging_.Forget(index);
}

// The order of the syncs is what makes a crash at any moment end in the old
// tree or the new one, power cuts included:
//  - before the first move, the staged members and the journal (the
//    caller's sync);
//  - after the last move, every folder entry the moves changed: before it,
//    the journal must still say the commit may be undone;
//  - after marking the journal complete, the mark itself, before the first
//    backup goes: a mark lost after that would have the next run undo a
//    commit whose backups are gone. Without backups the mark protects
//    nothing and waits for the final sync of the destination.
void Transaction::Complete()
{
    CloseFolders();
    // Deepest first, so a folder's time is set after its contents are in.
    for (auto it = madeFolders_.rbegin(); it != madeFolders_.rend(); ++it)
        SetUpMadeFolder(*it);
    GiveModesBack();
    CloseFolders();
    // One sync of the file system covers every folder that changed: the
    // staged files were all on it, and a move cannot leave it.
    if (!seams::SkipSync("folders") &&
        SyncChangedFolders(rootFd_, steps_, staging_.Fd(), backup_ ? backup_->Fd() : -1) != 0)
        ThrowSystemFailure(UNZIP_ERR_WRITE, "cannot sync the destination", errno);
    // The point of no return: one rename, so no crash can leave half a mark.
    if (fs::RenameAt(staging_.Fd(), kJournalName, staging_.Fd(), kCompleteName) != 0)
        ThrowSystemFailure(UNZIP_ERR_WRITE, "cannot mark the update complete", errno);
    done_ = true;
    const bool backupsHeld =
        std::any_of(progress_.begin(), progress_.end(), [](const StepProgress& p) { return p.oldAside; });
    Finish(backupsHeld);
}

// A file system that cannot hold a mode at all (FAT through FUSE says so;
// a kernel's FAT refuses it as EPERM) refuses it for a folder this run has
// just made: the update goes on without modes, as unzip does, and says so
// once.
void Transaction::SetUpMadeFolder(const MadeFolder& made)
{
    const int parent = OpenParent(made.parts, false, JoinParts(made.parts));
    const char* leaf = made.parts.back().c_str();
    const int64_t* time = made.member ? &made.modTime : nullptr;
    // Through the folder's own descriptor: another user who may write
    // beside it and swaps it for a link meanwhile fails the update instead
    // of giving the mode to what the link names.
    if (modesKept_) {
        if (fs::SetFolderModeAndTimeAt(parent, leaf, made.mode, time) == 0)
            return;
        const int error = errno;
        if (error != EPERM && error != ENOSYS && error != EOPNOTSUPP)
            ThrowSystemFailure(UNZIP_ERR_WRITE, "cannot set the mode and time of the folder " + JoinParts(made.parts),
                               error);
        modesKept_ = false;
        notices_.push_back("the file system of the destination keeps no modes (" + fs::ErrorText(error) +
                           " for the folder " + JoinParts(made.parts) + "): the update is applied without them");
    }
    if (time == nullptr)
        return;
    const UniqueFd folder(fs::OpenFolderAt(parent, leaf));
    if (!folder.Valid() || fs::SetTimeOf(folder.Get(), *time) != 0)
        ThrowSystemFailure(UNZIP_ERR_WRITE, "cannot set the time of the folder " + JoinParts(made.parts), errno);
}

void Transaction::Finish(bool backupsHeld) noexcept
{
    try {
        if (backupsHeld && !seams::SkipSync("mark") && fs::SyncFolder(staging_.Fd()) != 0) {
            // Not known to be durable: the backups stay, and the next run,
            // finding the mark, removes them.
            staging_.Keep();
            backup_->Keep();
            problems_.push_back("the backup folder " + backup_->Name() +
                                " is kept: the mark of the complete update "
                                "in " +
                                staging_.Name() + " could not be synced");
            return;
        }
        if (backup_ && !backup_->Remove()) {
            // The mark stays with it: without the mark, a backup that
            // holds files would stop every later run (Recovery.h).
            staging_.Keep();
            problems_.push_back("the backup folder " + backup_->Name() + " could not be removed; the next run "
                                "on this folder tries again");
            return;
        }
        fs::RemoveFileAt(staging_.Fd(), kCompleteName);
        if (!staging_.Remove())
            problems_.push_back("the staging folder " + staging_.Name() + " could not be removed");
        // Success is reported once nothing can take the update back. The
        // result does not matter: the update is complete and durable; what
        // this makes durable is only the removal of the staging folder, which
        // a power cut could bring back with its complete mark, and the next
        // run then removes it as a left-over.
        fs::SyncFolder(rootFd_);
    } catch (...) {}
}

// Undoes the steps from the last one back; the undo is made durable before
// the journal goes, so that no power cut leaves a half-undone tree without
// one. Whatever cannot be undone stays with the journal and the backups for
// the next run to finish.
void Transaction::Rollback() noexcept
{
    CloseFolders(); // open afresh what is left of the paths
    CommitUndo undo(rootFd_, staging_.Fd(), backup_ ? backup_->Fd() : -1, backup_ ? backup_->Name() : "", problems_);
    bool undone = true;
    bool moved = false;
    if (openedUp_)
        for (const ReadOnlyFolder& folder : readOnly_)
            undo.OpenUp(folder);
    for (size_t k = steps_.size(); k-- > 0;) {
        if (!progress_[k].Any())
            continue;
        moved = true;
        const UndoOutcome outcome = undo.Undo(steps_[k], progress_[k]);
        if (outcome == UndoOutcome::Failed) {
            undone = false;
        } else {
            progress_[k] = {};
            if (outcome == UndoOutcome::FolderInStaging)
                staging_.TrackFolder(steps_[k].slot);
        }
    }
    for (auto it = madeFolders_.rbegin(); it != madeFolders_.rend(); ++it)
        if (!it->movedIn) // gone with the folder it came in with
            undo.RemoveMadeFolder(it->parts);
    if (openedUp_)
        for (const ReadOnlyFolder& folder : readOnly_)
            undone = undo.GiveModeBack(folder) && undone;
    if (undone && moved && !seams::SkipSync("undo") &&
        SyncChangedFolders(rootFd_, steps_, staging_.Fd(), backup_ ? backup_->Fd() : -1) != 0)
        undone = false;
    if (!undone) {
        staging_.Keep();
        if (backup_)
            backup_->Keep();
        try {
            problems_.push_back("the journal in " + staging_.Name() +
                                " is kept: the next run on this folder puts back what is left");
        } catch (...) {}
        return;
    }
    fs::RemoveFileAt(staging_.Fd(), kJournalName);
    if (backup_ && !backup_->Remove()) {
        try {
            problems_.push_back("the backup folder " + backup_->Name() + " could not be removed");
        } catch (...) {}
    }
}

} // namespace unziplib
