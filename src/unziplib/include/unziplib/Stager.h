// Writes the members of a plan into the staging folder, each in one pass:
// read, decode, check, write. The calling thread makes the folders, links
// and files in archive order and sends every event; the files are filled on
// worker threads (StagingPool.h) meanwhile. Files are given their mode and
// time and handed to writeback as they are written; SyncAll() then waits
// for all of them at once, before the commit step moves them.
//
// A member whose folder the destination lacks is staged inside a copy of
// that new folder (named by its tree slot), folders below it made as in
// the destination, so the whole folder moves into place in one step; any
// other member is staged under its own slot.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <span>

#include "unziplib/EarlyFlush.h"
#include "unziplib/FolderCursor.h"
#include "unziplib/UniqueFd.h"

namespace unziplib {

class ArchiveFile;
class Reporter;
class ScratchFolder;
class StagingPool;
struct Action;
struct StagingJob;

// The file system's part in filling a staged file, for the pool's workers.
// Writes a chunk at offset, leaving its all-zero pieces as holes (returns
// true when its last piece is one), and starts the writeback of a large
// file as it grows.
bool WriteStagedChunk(StagingJob& job, uint64_t offset, std::span<const uint8_t> chunk);
// Ends a file whose data is all written: its length, its mode and time, the
// writeback of its tail, and closing it.
void FinishStagedFile(StagingJob& job);

class Stager {
public:
    // Data is decoded and written in pieces of this size (a file's chunk
    // holds several); an all-zero piece is left as a hole.
    static constexpr size_t kWritePiece = 256 * 1024;
    // Files made ahead of the one being reported, at most.
    static constexpr size_t kFilesAhead = 32;
    // Writeback of a large member starts every this many bytes.
    static constexpr uint64_t kWritebackChunk = 4 * 1024 * 1024;
    // Files smaller than this wait for the one sync at the end.
    static constexpr uint64_t kWritebackMinimum = 1024 * 1024;
    // A background flush starts once this much more has been written.
    static constexpr uint64_t kFlushEvery = 32 * 1024 * 1024;

    Stager(const ArchiveFile& archive, ScratchFolder& staging, Reporter& reporter);

    // Stages every action, each under its index as its slot; reports each
    // member's begin and its steps, in order, on the calling thread. Throws
    // UnzipFailure (data, CRC, size, write and space errors, abort) when
    // the member it is reporting fails; the workers have stopped by then.
    void StageAll(const std::vector<Action>& actions);
    // Makes every staged member durable (data, mode and time); throws
    // UnzipFailure(UNZIP_ERR_WRITE).
    void SyncAll();

private:
    // A staged entry's folder and name inside it.
    struct StagedAt {
        int folderFd;
        std::string name;
    };
    StagedAt PlaceOf(const Action& action, size_t slot);
    // The staged copy of the new folder that action lies in.
    void OpenTree(const Action& action);
    // What a member's staging begins with: its begin event and its lines.
    void ReportBegin(const Action& action);
    // Makes the member's folder or link, or creates its file and hands it
    // to the pool as a job at the end of jobs.
    void Prepare(const Action& action, size_t slot, std::deque<StagingJob>& jobs, StagingPool& pool);
    void StageFolder(const Action& action);
    UniqueFd CreateFile(const Action& action, size_t slot, bool& modeAsCreated);
    void StageLink(const Action& action, size_t slot);

    const ArchiveFile& archive_;
    ScratchFolder& staging_;
    Reporter& reporter_;
    EarlyFlush flush_;
    bool modesAsCreated_; // files are created with their mode (else given it once written)
    static constexpr size_t kNoTree = ~size_t{0};
    size_t treeSlot_ = kNoTree; // the staged new folder open in treeFd_
    UniqueFd treeFd_;
    std::unique_ptr<FolderCursor> treeFolders_; // the folders below it
};

} // namespace unziplib
