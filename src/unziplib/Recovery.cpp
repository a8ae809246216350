/*
 * Finds the staging and backup folders an interrupted update left in the destination, undoes each
 * commit whose journal is still pending, and then removes all those folders. Each staging folder
 * is settled first: its journal says whether its commit was pending or complete. For a pending
 * one, the steps are undone newest first, and what each step had done is read from which slots
 * remain in staging and which have reached the backup folder. Only after every staging folder is
 * settled are the backups, then the staging folders, removed, and any that could not be removed
 * are reported.
 */
#include "unziplib/Recovery.h"

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "unziplib/CommitUndo.h"
#include "unziplib/DurableFolders.h"
#include "unziplib/Failure.h"
#include "unziplib/FileSystem.h"
#include "unziplib/Journal.h"
#include "unziplib/Reporter.h"
#include "unziplib/ScratchFolder.h"
#include "unziplib/TestSeams.h"
#include "unziplib/UniqueFd.h"

namespace unziplib {

namespace {

struct Leftovers {
    std::vector<std::string> staging;
    std::vector<std::string> backups;
    bool Empty() const noexcept { return staging.empty() && backups.empty(); }
};

// Uses the type the listing reports when it has one; otherwise the entry is looked at, and one
// that cannot be looked at counts as not a folder.
bool IsFolder(int rootFd, const char* name, const fs::EntryType* type)
{
    if (type != nullptr)
        return *type == fs::EntryType::Folder;
    fs::EntryInfo info;
    return fs::LookAt(rootFd, name, info) == 0 && info.type == fs::EntryType::Folder;
}

// The library's folders in the destination, by name (never through a link).
Leftovers FindLeftovers(int rootFd)
{
    Leftovers found;
    const int listed = fs::ListFolder(rootFd, [&](const char* entry, const fs::EntryType* type) {
        const std::string_view name = entry;
        if (IsScratchName(name, kStagingPrefix) && IsFolder(rootFd, entry, type))
            found.staging.emplace_back(name);
        else if (IsScratchName(name, kBackupPrefix) && IsFolder(rootFd, entry, type))
            found.backups.emplace_back(name);
    });
    if (listed != 0)
        ThrowSystemFailure(UNZIP_ERR_RECOVERY, "cannot list the destination", errno);
    // Sorted by name, so the staging folders are settled and removed in name order.
    std::sort(found.staging.begin(), found.staging.end());
    std::sort(found.backups.begin(), found.backups.end());
    return found;
}

UniqueFd OpenOwnFolder(int rootFd, const std::string& name)
{
    // A folder that is not there gives an invalid descriptor rather than a failure; any other
    // failure to open it stops recovery.
    UniqueFd fd(fs::OpenFolderAt(rootFd, name.c_str()));
    if (!fd.Valid() && errno != ENOENT)
        ThrowSystemFailure(UNZIP_ERR_RECOVERY, "cannot open " + name, errno);
    return fd;
}

// Only a missing entry answers false; any other failure to look at it stops recovery.
bool HasEntry(int folderFd, const std::string& name, const std::string& folderName)
{
    fs::EntryInfo info;
    if (fs::LookAt(folderFd, name.c_str(), info) == 0)
        return true;
    if (errno != ENOENT)
        ThrowSystemFailure(UNZIP_ERR_RECOVERY, "cannot look at " + folderName + "/" + name, errno);
    return false;
}

// What of a step had happened, read from the staging and backup folders:
// a staged entry leaves its slot when it moves in, an old one enters the
// backup folder's slot when it moves aside.
StepProgress Deduce(const CommitStep& step, int stagingFd, const std::string& stagingName, int backupFd,
                    const std::string& backupName)
{
    const std::string slot = ScratchFolder::SlotName(step.slot);
    const bool staged = HasEntry(stagingFd, slot, stagingName);
    StepProgress progress;
    // A replace's new entry counts as moved in only once the old one is aside and the staging slot
    // is empty; when the slot is still staged but the old entry is aside, only the move aside had
    // happened.
    if (step.kind == StepKind::Replace) {
        progress.oldAside = backupFd >= 0 && HasEntry(backupFd, slot, backupName);
        progress.newIn = progress.oldAside && !staged;
    } else {
        // Other steps have no old entry, so an empty staging slot alone means the entry moved in.
        progress.newIn = !staged;
    }
    return progress;
}

std::string Joined(const std::vector<std::string>& texts)
{
    std::string out;
    for (const std::string& text : texts)
        out += (out.empty() ? "" : "; ") + text;
    return out;
}

// Undoes the commit a journal names; the count of steps taken back.
size_t UndoCommit(int rootFd, int stagingFd, const std::string& stagingName, const Journal& journal)
{
    UniqueFd backup;
    // Without a backup folder, backup stays invalid, and Deduce then never finds an old entry
    // aside.
    if (!journal.backupFolder.empty())
        backup = OpenOwnFolder(rootFd, journal.backupFolder);
    std::vector<std::string> problems;
    CommitUndo undo(rootFd, stagingFd, backup.Get(), journal.backupFolder, problems);
    size_t undone = 0;
    // Walks the steps in reverse, taking back the last one taken first.
    for (auto step = journal.steps.rbegin(); step != journal.steps.rend(); ++step) {
        const StepProgress progress = Deduce(*step, stagingFd, stagingName, backup.Get(), journal.backupFolder);
        if (!progress.Any())
            continue;
        if (undo.Undo(*step, progress) != UndoOutcome::Failed)
            ++undone;
    }
    // With any problem the journal is kept, so the next run finds the commit still pending and
    // tries again.
    if (!problems.empty())
        throw UnzipFailure(UNZIP_ERR_RECOVERY,
                           Joined(problems) + "; it is left as it is for the next run to try again");
    // The sync runs only when something was undone, and before the journal is removed, so an
    // interruption before the removal still leaves the journal for the next run.
    if (undone != 0 && !seams::SkipSync("undo") &&
        SyncChangedFolders(rootFd, journal.steps, stagingFd, backup.Get()) != 0)
        ThrowSystemFailure(UNZIP_ERR_RECOVERY, "cannot sync the destination after undoing an interrupted update",
                           errno);
    if (fs::RemoveFileAt(stagingFd, kJournalName) != 0)
        ThrowSystemFailure(UNZIP_ERR_RECOVERY, "cannot remove the journal " + stagingName + "/" + kJournalName, errno);
    return undone;
}

// Looks at one staging folder and settles its commit; its folders are
// removed afterwards with the other left-overs.
void SettleCommit(int rootFd, const std::string& stagingName, Reporter& reporter)
{
    const UniqueFd staging = OpenOwnFolder(rootFd, stagingName);
    if (!staging.Valid())
        return;
    // A journal in any state other than Pending or Complete gets no undo and no notice here; its
    // folder is still removed with the other left-overs.
    const FoundJournal found = ReadJournal(staging.Get(), stagingName);
    if (found.state == FoundJournal::State::Pending) {
        const size_t undone = UndoCommit(rootFd, staging.Get(), stagingName, *found.journal);
        reporter.Notice("an interrupted update was undone: " + std::to_string(undone) + " of its " +
                        std::to_string(found.journal->steps.size()) + " steps taken back");
    } else if (found.state == FoundJournal::State::Complete) {
        reporter.Notice("an interrupted update had completed: its backups are removed");
    }
}

} // namespace

void RecoverDestination(int rootFd, Reporter& reporter)
{
    // A destination with no left-overs returns before any notice.
    const Leftovers leftovers = FindLeftovers(rootFd);
    if (leftovers.Empty())
        return;
    for (const std::string& staging : leftovers.staging)
        SettleCommit(rootFd, staging, reporter);
    // Backups first: a complete commit's mark is in its staging folder.
    std::string removed;
    std::string kept;
    for (const std::vector<std::string>* names : {&leftovers.backups, &leftovers.staging}) {
        for (const std::string& name : *names) {
            // RemoveFolderTree's result puts the name on the removed or the kept list, and a
            // failed removal does not stop the loop.
            std::string& list = RemoveFolderTree(rootFd, name.c_str()) ? removed : kept;
            list += (list.empty() ? "" : ", ") + name;
        }
    }
    if (!removed.empty())
        reporter.Notice("removed what an interrupted update left: " + removed);
    if (!kept.empty())
        reporter.Notice("could not remove what an interrupted update left: " + kept);
}

} // namespace unziplib
