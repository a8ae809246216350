#include "unziplib/Recovery.h"

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "unziplib/CommitUndo.h"
#include "unziplib/DestinationLock.h"
#include "unziplib/DurableFolders.h"
#include "unziplib/Failure.h"
#include "unziplib/FileSystem.h"
#include "unziplib/Journal.h"
#include "unziplib/JournalKey.h"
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
    std::sort(found.staging.begin(), found.staging.end());
    std::sort(found.backups.begin(), found.backups.end());
    return found;
}

bool HasEntry(int folderFd, const std::string& name, const std::string& folderName)
{
    fs::EntryInfo info;
    if (fs::LookAt(folderFd, name.c_str(), info) == 0)
        return true;
    if (errno != ENOENT)
        ThrowSystemFailure(UNZIP_ERR_RECOVERY, "cannot look at " + folderName + "/" + name, errno);
    return false;
}

bool IsEmptyFolder(int folderFd, const std::string& folderName)
{
    bool empty = true;
    if (fs::ListFolder(folderFd, [&](const char*, const fs::EntryType*) { empty = false; }) != 0)
        ThrowSystemFailure(UNZIP_ERR_RECOVERY, "cannot list " + folderName, errno);
    return empty;
}

// What a step of the journal had done, read from the staging and backup
// folders: a staged entry leaves its slot when it moves in, an old one
// enters the backup folder's slot when it moves aside.
StepProgress Deduce(const CommitStep& step, int stagingFd, const std::string& stagingName, int backupFd,
                    const std::string& backupName)
{
    const std::string slot = ScratchFolder::SlotName(step.slot);
    const bool staged = HasEntry(stagingFd, slot, stagingName);
    StepProgress progress;
    if (step.kind == StepKind::Replace) {
        progress.oldAside = backupFd >= 0 && HasEntry(backupFd, slot, backupName);
        progress.newIn = progress.oldAside && !staged;
    } else {
        progress.newIn = !staged;
    }
    return progress;
}

std::string Joined(const std::vector<std::string>& texts, const char* separator = "; ")
{
    std::string out;
    for (const std::string& text : texts)
        out += (out.empty() ? "" : separator) + text;
    return out;
}

// One of the library's folders that a dead run left, open, and whether it
// can be proven this user's library's own.
struct LeftFolder {
    std::string name;
    UniqueFd fd;
    bool own = false;
    FoundJournal found; // staging folders only
};

LeftFolder OpenLeftFolder(int rootFd, const std::string& name)
{
    LeftFolder folder;
    folder.name = name;
    folder.fd = UniqueFd(fs::OpenFolderAt(rootFd, name.c_str()));
    if (!folder.fd.Valid() && errno != ENOENT)
        ThrowSystemFailure(UNZIP_ERR_RECOVERY, "cannot open " + name, errno);
    folder.own = folder.fd.Valid() && fs::IsOwnPrivateFolder(folder.fd.Get());
    return folder;
}

const LeftFolder* FindFolder(const std::vector<LeftFolder>& folders, const std::string& name)
{
    for (const LeftFolder& folder : folders)
        if (folder.name == name)
            return &folder;
    return nullptr;
}

// Undoes the commit a journal names; the count of steps taken back.
size_t UndoCommit(int rootFd, const LeftFolder& staging, const LeftFolder* backup)
{
    const Journal& journal = *staging.found.journal;
    const int backupFd = backup != nullptr ? backup->fd.Get() : -1;
    std::vector<std::string> problems;
    CommitUndo undo(rootFd, staging.fd.Get(), backupFd, journal.backupFolder, problems);
    size_t undone = 0;
    // Whether the dead run had opened them up or given them back already,
    // the read-only folders are open while the steps are undone, and have
    // their modes back before the journal goes.
    for (const ReadOnlyFolder& folder : journal.readOnly)
        undo.OpenUp(folder);
    for (auto step = journal.steps.rbegin(); step != journal.steps.rend(); ++step) {
        const StepProgress progress = Deduce(*step, staging.fd.Get(), staging.name, backupFd, journal.backupFolder);
        if (!progress.Any())
            continue;
        if (undo.Undo(*step, progress) != UndoOutcome::Failed)
            ++undone;
    }
    for (const ReadOnlyFolder& folder : journal.readOnly)
        undo.GiveModeBack(folder);
    if (!problems.empty())
        throw UnzipFailure(UNZIP_ERR_RECOVERY,
                           Joined(problems) + "; it is left as it is for the next run to try again");
    if ((undone != 0 || !journal.readOnly.empty()) && !seams::SkipSync("undo") &&
        SyncChangedFolders(rootFd, journal.steps, staging.fd.Get(), backupFd) != 0)
        ThrowSystemFailure(UNZIP_ERR_RECOVERY, "cannot sync the destination after undoing an interrupted update",
                           errno);
    if (fs::RemoveFileAt(staging.fd.Get(), kJournalName) != 0)
        ThrowSystemFailure(UNZIP_ERR_RECOVERY, "cannot remove the journal " + staging.name + "/" + kJournalName,
                           errno);
    return undone;
}

// Nothing is changed before every folder has been looked at: a backup
// folder that holds files but that no sealed journal accounts for may hold
// the only copies of replaced files, so the run stops and keeps all.
void RefuseUnaccountedBackups(const std::vector<LeftFolder>& staging, const std::vector<LeftFolder>& backups,
                              const JournalKey& key)
{
    std::vector<std::string> unaccounted;
    for (const LeftFolder& backup : backups) {
        if (!backup.own || IsEmptyFolder(backup.fd.Get(), backup.name))
            continue;
        const bool accounted = std::any_of(staging.begin(), staging.end(), [&](const LeftFolder& s) {
            return s.own && s.found.journal && s.found.journal->backupFolder == backup.name;
        });
        if (!accounted)
            unaccounted.push_back(backup.name);
    }
    if (unaccounted.empty())
        return;
    std::vector<std::string> unreadable;
    for (const LeftFolder& s : staging)
        if (s.own && s.found.state == FoundJournal::State::Unreadable)
            unreadable.push_back(s.name);
    std::string why = unreadable.empty() ? std::string("no journal accounts for it")
                                         : "the journal in " + Joined(unreadable, ", ") +
                                               " cannot be read (damaged, of another version, or not sealed "
                                               "with this user's key)";
    if (!key.Usable())
        why += "; this user's journal key cannot be had: " + key.Problem();
    throw UnzipFailure(UNZIP_ERR_RECOVERY, "the backup folder " + Joined(unaccounted, ", ") +
                                               " holds replaced files and " + why +
                                               "; everything is kept as it is");
}

} // namespace

void RecoverDestination(int rootFd, DestinationLock& lock, Reporter& reporter)
{
    const Leftovers leftovers = FindLeftovers(rootFd);
    if (leftovers.Empty())
        return;
    lock.Changing();
    const JournalKey key = JournalKey::Load(JournalKey::Use::Read);
    std::vector<LeftFolder> staging;
    std::vector<LeftFolder> backups;
    for (const std::string& name : leftovers.staging) {
        LeftFolder folder = OpenLeftFolder(rootFd, name);
        if (folder.own)
            folder.found = ReadJournal(folder.fd.Get(), name, key);
        staging.push_back(std::move(folder));
    }
    for (const std::string& name : leftovers.backups)
        backups.push_back(OpenLeftFolder(rootFd, name));
    RefuseUnaccountedBackups(staging, backups, key);

    for (const LeftFolder& folder : staging) {
        if (folder.found.state == FoundJournal::State::Pending) {
            const LeftFolder* backup = FindFolder(backups, folder.found.journal->backupFolder);
            if (!folder.found.journal->backupFolder.empty() && backup != nullptr && !backup->own)
                throw UnzipFailure(UNZIP_ERR_RECOVERY, "the backup folder " + backup->name +
                                                           " of the interrupted update in " + folder.name +
                                                           " is not this user's own; everything is kept as it is");
            const size_t undone = UndoCommit(rootFd, folder, backup != nullptr && backup->fd.Valid() ? backup : nullptr);
            reporter.Notice("an interrupted update was undone: " + std::to_string(undone) + " of its " +
                            std::to_string(folder.found.journal->steps.size()) + " steps taken back");
        } else if (folder.found.state == FoundJournal::State::Complete) {
            reporter.Notice("an interrupted update had completed: its backups are removed");
        }
    }
    // Backups first: a complete commit's mark is in its staging folder.
    // What is not provably this user's library's own is left alone.
    std::string removed;
    std::string kept;
    std::string foreign;
    for (const std::vector<LeftFolder>* folders : {&backups, &staging}) {
        for (const LeftFolder& folder : *folders) {
            if (!folder.fd.Valid())
                continue;
            if (!folder.own) {
                foreign += (foreign.empty() ? "" : ", ") + folder.name;
                continue;
            }
            std::string& list = RemoveFolderTree(rootFd, folder.name.c_str()) ? removed : kept;
            list += (list.empty() ? "" : ", ") + folder.name;
        }
    }
    if (!removed.empty())
        reporter.Notice("removed what an interrupted update left: " + removed);
    if (!kept.empty())
        reporter.Notice("could not remove what an interrupted update left: " + kept);
    if (!foreign.empty())
        reporter.Notice("left alone, as they are not this user's own private folders: " + foreign);
}

} // namespace unziplib
