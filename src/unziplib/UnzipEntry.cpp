// The library's one entry: checks the request, then runs the phases of an
// extraction in order, all relative to the current folder (the destination):
//
//  0. lock the destination (one run at a time, DestinationLock.h: a lock
//     file only this user can open, gone again at the end), and
//     finish or undo what a run that died there left (Recovery.h);
//  1. read the central directory (zip64 included) and check every member:
//     name, encryption, method, local header, overlapping data, duplicate
//     and conflicting names, where links lead; then what the destination
//     holds at each path (never following a link on disk), the flags, and
//     the free space;
//  2. stage: write each selected member once (read, decode, CRC, write) into
//     ".unziplib-staging-<random>" inside the destination, with its mode and
//     time, its writeback started as it is written (a folder the
//     destination lacks is built there whole); files are filled on worker
//     threads while this thread makes the next ones and sends the events in
//     archive order; then one sync of the file system makes all of them
//     durable;
//  3. commit: write the journal of its steps into the staging folder (the
//     one sync of phase 2 makes it durable too); move each staged member, or
//     new folder, into place, each replaced file first moved aside into
//     ".unziplib-backup-<random>"; sync the folders; mark the journal
//     complete; drop the backups. Any failure before the mark undoes every
//     move, and a crash is undone by the next run's phase 0.
//
// Nothing is written before phase 1 has passed, and no staging or backup
// folder is left behind on any path but a crash (which the next run clears).
// The callback is not called during the commit, so an answer or exception
// can only arrive while nothing is in place.
#include "archive/UnzipLib.h"

#include <algorithm>
#include <cerrno>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "unziplib/ArchiveFile.h"
#include "unziplib/CentralDirectory.h"
#include "unziplib/DestinationLock.h"
#include "unziplib/Failure.h"
#include "unziplib/FileSystem.h"
#include "unziplib/JournalKey.h"
#include "unziplib/MemberNames.h"
#include "unziplib/Plan.h"
#include "unziplib/Recovery.h"
#include "unziplib/Reporter.h"
#include "unziplib/ScratchFolder.h"
#include "unziplib/Stager.h"
#include "unziplib/Transaction.h"
#include "unziplib/UniqueFd.h"
#include "unziplib/Validator.h"

namespace unziplib {

namespace {

RunOptions ReadRequest(const TUnzipRequest& request)
{
    if (request.InterfaceVersion != UNZIP_INTERFACE_VERSION)
        throw UnzipFailure(UNZIP_ERR_BAD_REQUEST,
                           "interface version " + std::to_string(request.InterfaceVersion) + " is not supported");
    if (request.ArchiveName == nullptr || request.ArchiveName[0] == '\0')
        throw UnzipFailure(UNZIP_ERR_BAD_REQUEST, "no archive name");
    if (request.SpecCount < 0 || request.SpecCount > UNZIP_SPEC_SLOTS)
        throw UnzipFailure(UNZIP_ERR_BAD_REQUEST, "the number of name patterns is out of range");
    RunOptions options;
    options.dirNames = request.DirNamesFlag != UNZIP_FALSE;
    options.overwrite = request.OverwriteFlag != UNZIP_FALSE;
    options.update = request.UpdateFlag != UNZIP_FALSE;
    options.freshen = request.FreshenFlag != UNZIP_FALSE && !options.update;
    for (int32_t i = 0; i < request.SpecCount; ++i) {
        if (request.SpecList[i] == nullptr)
            throw UnzipFailure(UNZIP_ERR_BAD_REQUEST, "name pattern " + std::to_string(i + 1) + " is missing");
        options.patterns.emplace_back(request.SpecList[i]);
    }
    return options;
}

// Space for every file to write (each rounded up to whole blocks) and one
// block per new folder, against what the file system grants to unprivileged
// users; replaced files stay until the end, so they free nothing.
void CheckFreeSpace(int rootFd, const Plan& plan, Reporter& reporter)
{
    fs::Space space;
    if (fs::MeasureSpace(rootFd, space) != 0)
        return; // nothing to measure with; writing will tell
    const uint64_t block = space.blockSize;
    if (block == 0)
        return;
    uint64_t needed = 0;
    for (const Action& a : plan.actions) {
        if (a.member->kind == MemberKind::File) {
            const uint64_t size = a.member->record->uncompressedSize;
            needed += (size / block + (size % block != 0 ? 1 : 0)) * block;
        } else if (a.member->kind == MemberKind::Directory && !a.existingFolder) {
            needed += block;
        }
    }
    const uint64_t available = space.availableBytes;
    reporter.Detail("free space: " + std::to_string(available) + " bytes, needed " + std::to_string(needed));
    if (needed > available)
        throw UnzipFailure(UNZIP_ERR_NO_SPACE,
                           std::to_string(needed) + " bytes needed, " + std::to_string(available) + " available");
    if (space.fileEntries != 0) {
        const uint64_t inodes = plan.fileCount + plan.folderCount + 3; // the staging and backup folders, the journal
        if (inodes > space.freeFileEntries)
            throw UnzipFailure(UNZIP_ERR_NO_SPACE, std::to_string(inodes) + " file entries needed, " +
                                                       std::to_string(space.freeFileEntries) + " available");
    }
}

// The deepest path a run can walk: every level of a path is an open folder
// while the library walks it, a few walks may be open at once, and some
// descriptors go to the archive, the workers' files and the library's own
// folders. Beyond kMaxFolderDepth on every system, so that an archive
// means the same everywhere.
constexpr uint64_t kMaxFolderDepth = 1024;
constexpr uint64_t kReservedDescriptors = 256; // or a quarter of a smaller limit
constexpr uint64_t kWalksAtOnce = 3;

void CheckDepth(const std::vector<CheckedMember>& members)
{
    const uint64_t limit = fs::DescriptorLimit();
    const uint64_t reserved = std::min(kReservedDescriptors, limit / 4);
    const uint64_t walkable = std::min(kMaxFolderDepth, (limit - reserved) / kWalksAtOnce);
    for (const CheckedMember& m : members) {
        if (m.parts.size() <= walkable)
            continue;
        const std::string why = std::to_string(m.parts.size()) + " folders deep; at most " + std::to_string(walkable) +
                                " can be walked" +
                                (walkable < kMaxFolderDepth
                                     ? " with the " + std::to_string(limit) + " files this process may open"
                                     : std::string());
        RefuseUnsafeName(m.record->name, why.c_str());
    }
}

// Every member is a record in memory and a file entry on disk: an archive
// of more members than the destination has free file entries for, or than
// one run takes, is refused before its entries are read, however small
// they are.
constexpr uint64_t kMaxMembers = 1'000'000;
constexpr uint64_t kOwnEntries = 3; // the staging and backup folders, the journal

MemberLimit MemberLimitOf(int rootFd)
{
    MemberLimit limit{kMaxMembers, UNZIP_ERR_NO_MEMORY,
                      "one run extracts at most " + std::to_string(kMaxMembers) + " members"};
    fs::Space space;
    if (fs::MeasureSpace(rootFd, space) == 0 && space.fileEntries != 0 &&
        space.freeFileEntries < kMaxMembers + kOwnEntries) {
        limit.count = space.freeFileEntries > kOwnEntries ? space.freeFileEntries - kOwnEntries : 0;
        limit.code = UNZIP_ERR_NO_SPACE;
        limit.why = "the destination has room for " + std::to_string(space.freeFileEntries) + " more file entries";
    }
    return limit;
}

void Extract(const TUnzipRequest& request, Reporter& reporter, std::vector<std::string>& problems,
             std::vector<std::string>& notices)
{
    const RunOptions options = ReadRequest(request);
    UniqueFd root(fs::OpenCurrentFolder());
    if (!root.Valid())
        ThrowSystemFailure(UNZIP_ERR_DESTINATION, "cannot open the current folder", errno);
    DestinationLock lock(root.Get()); // held to the end of the run
    RecoverDestination(root.Get(), lock, reporter);

    const ArchiveFile archive(request.ArchiveName);
    reporter.Info("Archive: " + archive.Path());
    const CentralDirectory directory = ReadCentralDirectory(archive, MemberLimitOf(root.Get()));
    reporter.Detail("central directory at " + std::to_string(directory.offset) + ", " +
                    std::to_string(directory.members.size()) + " entries" + (directory.zip64 ? " (zip64)" : ""));

    const std::vector<CheckedMember> members = CheckArchive(archive, directory);
    CheckDepth(members);
    std::vector<OutputEntry> everything;
    everything.reserve(members.size());
    std::set<std::string> topNames;
    for (const CheckedMember& m : members) {
        everything.push_back({&m, m.parts});
        topNames.insert(m.parts.front());
    }
    CheckOutputs(everything, root.Get());

    Plan plan = MakePlan(members, options, root.Get(), reporter);
    if (plan.actions.empty()) {
        reporter.Info("nothing to extract");
        return;
    }
    CheckFreeSpace(root.Get(), plan, reporter);

    // The key that seals the journal, made on the user's first update.
    // Without one the update still applies, but an interruption of it is
    // then refused by the next run, keeping everything, instead of undone.
    const JournalKey key = JournalKey::Load(JournalKey::Use::ReadOrMake);
    if (!key.Usable())
        reporter.Notice("the journal of this update cannot be sealed (" + key.Problem() +
                        "): an interruption of it would have to be cleared by hand");

    lock.Changing();
    ScratchFolder staging(root.Get(), kStagingPrefix, topNames);
    reporter.Detail("staging in " + staging.Name());
    if (!fs::FolderMovesKeepContents(staging.Fd())) {
        reporter.Detail("folders lose what is in them when they move here: new folders are made in place");
        MakeNewFoldersInPlace(plan);
    }
    Stager stager(archive, staging, reporter);
    stager.StageAll(plan.actions);

    // No callbacks from here on: the moves are not interrupted.
    Transaction transaction(root.Get(), staging, plan, key, topNames, problems, notices);
    stager.SyncAll(); // every file, and the journal, is on disk before any replaces an old one
    for (size_t i = 0; i < plan.actions.size(); ++i)
        transaction.Place(plan.actions[i], i);
    transaction.Complete();
}

// Deep trees need a descriptor per level: the run may use every descriptor
// the system lets the process have, and the caller's own limit is back when
// the call returns.
class RaisedDescriptorLimit {
public:
    RaisedDescriptorLimit() noexcept : soft_(fs::RaiseDescriptorLimit()) {}
    ~RaisedDescriptorLimit() { fs::RestoreDescriptorLimit(soft_); }
    RaisedDescriptorLimit(const RaisedDescriptorLimit&) = delete;
    RaisedDescriptorLimit& operator=(const RaisedDescriptorLimit&) = delete;

private:
    uint64_t soft_;
};

int32_t Run(const TUnzipRequest& request)
{
    const RaisedDescriptorLimit raised;
    Reporter reporter(request);
    std::vector<std::string> problems;
    std::vector<std::string> notices; // of the commit, which sends no events
    int32_t result = UNZIP_OK;
    std::string message;
    // The phases' objects are gone when a handler runs, so the destination
    // is back as it was before the callback hears of the error.
    try {
        Extract(request, reporter, problems, notices);
    } catch (const UnzipFailure& failure) {
        result = failure.Code();
        message = failure.Message();
    } catch (const std::bad_alloc&) {
        result = UNZIP_ERR_NO_MEMORY;
        message = std::string(ErrorText(result));
    } catch (const std::exception& error) {
        result = UNZIP_ERR_INTERNAL;
        message = std::string(ErrorText(result)) + ": " + error.what();
    }
    for (const std::string& notice : notices)
        reporter.Error(UNZIP_OK, notice);
    if (result != UNZIP_OK)
        reporter.Error(result, message);
    // Left-overs after a completed update are notices; after a failure they
    // mean the old state could not be fully restored.
    for (const std::string& problem : problems)
        reporter.Error(result != UNZIP_OK ? UNZIP_ERR_WRITE : UNZIP_OK, problem);
    reporter.BatchEnd();
    return result;
}

} // namespace

} // namespace unziplib

extern "C" UNZIP_EXPORT int32_t UNZIP_CALL UnzipEntry(TUnzipRequest* Request)
{
    if (Request == nullptr)
        return UNZIP_ERR_BAD_REQUEST;
    try {
        return unziplib::Run(*Request);
    } catch (unziplib::CallbackEscape& escape) {
        std::rethrow_exception(escape.error);
    } catch (const std::bad_alloc&) {
        return UNZIP_ERR_NO_MEMORY; // before the first event could be sent
    }
}
