// Writes the members of a plan into the staging folder, one at a time and
// in one pass each: read, decode, check, write. Files are given their mode
// and time and handed to writeback as they are written; SyncAll() then
// waits for all of them at once, before the commit step moves them.
//
// A member whose folder the destination lacks is staged inside a copy of
// that new folder (named by its tree slot), folders below it made as in
// the destination, so the whole folder moves into place in one step; any
// other member is staged under its own slot.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "unziplib/EarlyFlush.h"
#include "unziplib/FolderCursor.h"
#include "unziplib/UniqueFd.h"

namespace unziplib {

class ArchiveFile;
class Reporter;
class ScratchFolder;
struct Action;

class Stager {
public:
    static constexpr size_t kWriteChunk = 256 * 1024;
    // Writeback of a large member starts every this many bytes.
    static constexpr uint64_t kWritebackChunk = 4 * 1024 * 1024;
    // Files smaller than this wait for the one sync at the end.
    static constexpr uint64_t kWritebackMinimum = 1024 * 1024;
    // A background flush starts once this much more has been written.
    static constexpr uint64_t kFlushEvery = 32 * 1024 * 1024;

    Stager(const ArchiveFile &archive, ScratchFolder &staging, Reporter &reporter);

    // Stages action under slot; reports the member's begin and its steps.
    // Throws UnzipFailure (data, CRC, size, write and space errors, abort).
    void Stage(const Action &action, size_t slot);
    // Makes every staged member durable (data, mode and time); throws
    // UnzipFailure(UNZIP_ERR_WRITE).
    void SyncAll();

private:
    // A staged entry's folder and name inside it.
    struct StagedAt {
        int folderFd;
        std::string name;
    };
    StagedAt PlaceOf(const Action &action, size_t slot);
    // The staged copy of the new folder that action lies in.
    void OpenTree(const Action &action);
    void StageFolder(const Action &action);
    void StageFile(const Action &action, size_t slot);
    void StageLink(const Action &action, size_t slot);

    const ArchiveFile &archive_;
    ScratchFolder &staging_;
    Reporter &reporter_;
    std::vector<uint8_t> buffer_;
    EarlyFlush flush_;
    std::optional<mode_t> creationMask_; // what creating a file takes off its mode, where known
    static constexpr size_t kNoTree = ~size_t{0};
    size_t treeSlot_ = kNoTree; // the staged new folder open in treeFd_
    UniqueFd treeFd_;
    std::unique_ptr<FolderCursor> treeFolders_; // the folders below it
    uint64_t unflushed_ = 0; // bytes written since the last background flush began
};

} // namespace unziplib
