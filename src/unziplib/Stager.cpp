#include "unziplib/Stager.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <exception>
#include <optional>
#include <string>

#include "archive/UnzipLib.h"
#include "unziplib/ArchiveFile.h"
#include "unziplib/DurableFolders.h"
#include "unziplib/Failure.h"
#include "unziplib/FileSystem.h"
#include "unziplib/MemberReader.h"
#include "unziplib/ModTime.h"
#include "unziplib/Plan.h"
#include "unziplib/Reporter.h"
#include "unziplib/ScratchFolder.h"
#include "unziplib/StagingPool.h"
#include "unziplib/TestSeams.h"
#include "unziplib/UniqueFd.h"
#include "unziplib/Validator.h"

namespace unziplib {

namespace {

bool AllZero(const uint8_t* data, size_t size)
{
    return size > 0 && data[0] == 0 && std::memcmp(data, data + 1, size - 1) == 0;
}

// Starts writing a range of a staged file to disk without waiting for it.
void StartWriteback(int fd, uint64_t offset, uint64_t length, const std::string& path)
{
    if (fs::StartWriteback(fd, offset, length) != 0)
        ThrowWriteFailure("cannot write " + path, errno);
}

} // namespace

Stager::Stager(const ArchiveFile& archive, ScratchFolder& staging, Reporter& reporter)
    : archive_(archive),
      staging_(staging),
      reporter_(reporter),
      modesAsCreated_(fs::ArchiveModeMask(staging.Fd()).has_value())
{}

void Stager::StageAll(const std::vector<Action>& actions)
{
    // The files made and not yet reported, in archive order. Declared
    // before the pool, so that the workers have stopped before the files
    // they fill are closed.
    std::deque<StagingJob> jobs;
    StagingPool pool(archive_, flush_);
    size_t prepared = 0;
    std::exception_ptr prepareFailure; // met making the member at prepared - 1
    const auto prepareAhead = [&] {
        while (prepared < actions.size() && !prepareFailure && pool.Open() < kFilesAhead) {
            const size_t slot = prepared++;
            try {
                Prepare(actions[slot], slot, jobs, pool);
            } catch (...) {
                prepareFailure = std::current_exception();
            }
        }
    };
    for (size_t slot = 0; slot < actions.size(); ++slot) {
        prepareAhead();
        ReportBegin(actions[slot]);
        if (prepareFailure && slot + 1 == prepared)
            std::rethrow_exception(prepareFailure);
        if (actions[slot].member->kind != MemberKind::File)
            continue;
        StagingJob& job = jobs.front();
        uint64_t stepsSent = 0;
        uint64_t seen = 0; // bytes written when last looked
        for (;;) {
            const StagingPool::Progress progress = pool.Wait(job, seen);
            seen = progress.written;
            for (; stepsSent < progress.written / UNZIP_STEP_BYTES; ++stepsSent)
                reporter_.Step();
            if (progress.done)
                break;
            prepareAhead();
        }
        // Done: the pool no longer touches the job.
        if (job.failure)
            std::rethrow_exception(job.failure);
        jobs.pop_front();
    }
}

void Stager::ReportBegin(const Action& action)
{
    const MemberRecord& r = *action.member->record;
    switch (action.member->kind) {
    case MemberKind::Directory:
        reporter_.MemberBegin(r.name, 0);
        reporter_.Info("   creating: " + action.path);
        if (r.uncompressedSize != 0)
            reporter_.Notice(r.name + ": the folder member carries " + std::to_string(r.uncompressedSize) +
                             " bytes of data; the folder is made and the data ignored");
        return;
    case MemberKind::Symlink:
        reporter_.MemberBegin(r.name, action.member->linkTarget.size());
        reporter_.Info("    linking: " + action.path + " -> " + action.member->linkTarget);
        return;
    case MemberKind::File:
        reporter_.MemberBegin(r.name, r.uncompressedSize);
        reporter_.Info((r.method == 0 ? " extracting: " : "  inflating: ") + action.path);
        return;
    }
}

void Stager::Prepare(const Action& action, size_t slot, std::deque<StagingJob>& jobs, StagingPool& pool)
{
    switch (action.member->kind) {
    case MemberKind::Directory: StageFolder(action); return;
    case MemberKind::Symlink: StageLink(action, slot); return;
    case MemberKind::File: {
        bool modeAsCreated = false;
        UniqueFd fd = CreateFile(action, slot, modeAsCreated);
        StagingJob& job = jobs.emplace_back();
        job.action = &action;
        job.fd = std::move(fd);
        job.modeAsCreated = modeAsCreated;
        pool.Add(job);
        return;
    }
    }
}

void Stager::OpenTree(const Action& action)
{
    if (treeSlot_ == action.treeSlot)
        return;
    treeFolders_.reset();
    treeFd_.Reset();
    treeSlot_ = kNoTree;
    const std::string name = ScratchFolder::SlotName(action.treeSlot);
    // Members of one new folder can come apart in the archive: the staged
    // copy is then there already.
    if (fs::MakeFolderAt(staging_.Fd(), name.c_str()) == 0)
        staging_.TrackFolder(action.treeSlot);
    else if (errno != EEXIST)
        ThrowWriteFailure("cannot create the folder " + JoinParts(action.parts, action.newFolderDepth), errno);
    treeFd_ = UniqueFd(fs::OpenFolderAt(staging_.Fd(), name.c_str()));
    if (!treeFd_.Valid())
        ThrowWriteFailure("cannot open the folder " + JoinParts(action.parts, action.newFolderDepth), errno);
    treeFolders_ = std::make_unique<FolderCursor>(treeFd_.Get(), action.newFolderDepth);
    treeSlot_ = action.treeSlot;
}

Stager::StagedAt Stager::PlaceOf(const Action& action, size_t slot)
{
    if (action.newFolderDepth == 0)
        return {staging_.Fd(), ScratchFolder::SlotName(slot)};
    OpenTree(action);
    const PathParts& parts = action.parts;
    return {treeFolders_->Open(parts, parts.size() - 1, action.member->record->name, true), parts.back()};
}

// A new folder is made in its staged tree now and moves with it; a folder
// that is there needs nothing.
void Stager::StageFolder(const Action& action)
{
    if (action.newFolderDepth == 0)
        return;
    OpenTree(action);
    treeFolders_->Open(action.parts, action.parts.size(), action.member->record->name, true);
}

UniqueFd Stager::CreateFile(const Action& action, size_t slot, bool& modeAsCreated)
{
    const StagedAt at = PlaceOf(action, slot);
    // Created with its own mode (the staging folder keeps others out either
    // way): the plan took the umask off already, and a default ACL applies
    // itself as it does for every new file. No later change of mode can
    // then fail on a file system that keeps none.
    modeAsCreated = modesAsCreated_;
    UniqueFd fd(fs::CreateFileAt(at.folderFd, at.name.c_str(), modeAsCreated ? action.mode : 0600));
    if (!fd.Valid())
        ThrowWriteFailure("cannot create the staged copy of " + action.path, errno);
    if (action.newFolderDepth == 0)
        staging_.Track(slot);
    return fd;
}

bool WriteStagedChunk(StagingJob& job, uint64_t offset, std::span<const uint8_t> chunk)
{
    const std::string& path = job.action->path;
    bool hole = false;
    for (size_t from = 0; from < chunk.size(); from += Stager::kWritePiece) {
        const std::span<const uint8_t> piece = chunk.subspan(from, std::min(Stager::kWritePiece, chunk.size() - from));
        // An all-zero piece is left as a hole: the final length is set at the end.
        hole = AllZero(piece.data(), piece.size());
        for (size_t done = 0; !hole && done < piece.size();) {
            const ssize_t n =
                fs::WriteSomeAt(job.fd.Get(), piece.data() + done, piece.size() - done, offset + from + done);
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                ThrowWriteFailure("cannot write " + path, errno);
            }
            done += static_cast<size_t>(n);
        }
    }
    const uint64_t end = offset + chunk.size();
    if (end - job.writebackFrom >= Stager::kWritebackChunk) {
        StartWriteback(job.fd.Get(), job.writebackFrom, end - job.writebackFrom, path);
        job.writebackFrom = end;
    }
    return hole;
}

void FinishStagedFile(StagingJob& job)
{
    const Action& action = *job.action;
    const int fd = job.fd.Get();
    if (job.endsInHole && fs::SetLength(fd, job.written) != 0)
        ThrowWriteFailure("cannot write " + action.path, errno);
    // Small files are left to the one sync: their writeback then goes out
    // in large merged requests rather than one small request per file.
    if (job.written > job.writebackFrom && job.written >= Stager::kWritebackMinimum)
        StartWriteback(fd, job.writebackFrom, job.written - job.writebackFrom, action.path);
    if (!job.modeAsCreated && fs::SetModeOf(fd, action.mode) != 0)
        ThrowWriteFailure("cannot set the mode of " + action.path, errno);
    if (fs::SetTimeOf(fd, action.modTime) != 0)
        ThrowWriteFailure("cannot set the time of " + action.path, errno);
    // The data reaches the disk while the next members decode; SyncAll()
    // waits for all of it, once, before anything moves into place (where
    // the system has no such sync, the file is flushed now).
    if (fs::SyncWrittenFile(fd) != 0)
        ThrowWriteFailure("cannot write " + action.path, errno);
    if (!job.fd.Close())
        ThrowWriteFailure("cannot close " + action.path, errno);
}

void Stager::SyncAll()
{
    flush_.Wait();
    if (!seams::SkipSync("staged") && SyncStagedTree(staging_.RootFd(), staging_.Fd()) != 0)
        ThrowWriteFailure("cannot sync the staged members", errno);
}

void Stager::StageLink(const Action& action, size_t slot)
{
    const StagedAt at = PlaceOf(action, slot);
    if (fs::MakeLinkAt(action.member->linkTarget.c_str(), at.folderFd, at.name.c_str()) != 0)
        ThrowWriteFailure("cannot create the link " + action.path, errno);
    if (action.newFolderDepth == 0)
        staging_.Track(slot);
    // Best effort: nothing that follows the link sees its own time, and not
    // every file system can set it; no update fails for it.
    fs::SetLinkTimeAt(at.folderFd, at.name.c_str(), action.modTime);
}

} // namespace unziplib
