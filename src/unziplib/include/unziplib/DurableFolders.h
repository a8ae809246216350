// The library's sync points, as the destination's file system needs them.
// Where syncfs writes everything back and flushes the device (ext4, xfs,
// btrfs, tmpfs, ...: fs::SyncFileSystemSuffices) one syncfs is the whole
// sync. Where it is not (FAT and exFAT drivers send no cache flush; FUSE
// never hears of it; NFS), each staged file is synced as it is finished
// (fs::SyncWrittenFile) and, at the same points, each folder that changed is
// synced too: these file systems still write in no guaranteed order, so this
// makes them as safe as they can be, never atomic (a FAT rename is a write
// of two entries).
#pragma once

#include <vector>

#include "unziplib/Journal.h"

namespace unziplib {

// Before the first move: the staging folder, every folder in it, and the
// destination that holds it. -1 with errno on failure.
int SyncStagedTree(int rootFd, int stagingFd);

// After the moves of steps (or their undoing): each folder an entry left or
// entered, every moved-in folder, the staging and backup folders (backupFd
// may be -1) and the destination. -1 with errno on failure.
int SyncChangedFolders(int rootFd, const std::vector<CommitStep>& steps, int stagingFd, int backupFd);

} // namespace unziplib
