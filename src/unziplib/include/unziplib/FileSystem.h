// Every call of the library on the file system, in one small interface with
// a twin per system: FileSystemPosix.cpp (Linux) and FileSystemWin32.cpp
// (Windows). The calls keep the shape of POSIX's: entries are named by an
// open folder and a name inside it, descriptors are small integers that
// UniqueFd owns, and a failure returns -1 (or false) with errno telling why,
// so that the library's logic above them is the same on both systems.
//
// No call follows a link (or, on Windows, a reparse point) at the last part
// of a name, and no folder is opened through one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <sys/types.h>

namespace unziplib::fs {

enum class EntryType { File, Folder, Link, Other };

// What a look at an entry finds.
struct EntryInfo {
    EntryType type = EntryType::Other;
    uint64_t size = 0;
    uint32_t mode = 0;   // Unix mode bits with the type (Windows: made up from the attributes)
    int64_t modTime = 0; // seconds since 1970
    // Which entry it is: equal for the same entry (Windows: 0 where the
    // system does not tell).
    uint64_t device = 0;
    uint64_t inode = 0;
};

// Opening. Folders: O_DIRECTORY | O_NOFOLLOW; lookOnly opens a folder that
// may be searched but not listed (O_PATH). Files: O_NOFOLLOW; a created file
// must not exist yet (O_EXCL) and is shared for reading only.
int OpenCurrentFolder();
int OpenFolderAt(int folder, const char* name, bool lookOnly = false);
int OpenFileForReading(const char* path); // a path of the caller's: links followed
int OpenFileForReadingAt(int folder, const char* name);
int CreateFileAt(int folder, const char* name, uint32_t mode);
int CloseDescriptor(int fd) noexcept;

// Entries.
int LookAt(int folder, const char* name, EntryInfo& info);
int LookAtOpen(int fd, EntryInfo& info);
int MakeFolderAt(int folder, const char* name); // mode 0700
int RemoveFileAt(int folder, const char* name);
int RemoveFolderAt(int folder, const char* name); // an empty one
// Replaces what is at `to`.
int RenameAt(int fromFolder, const char* from, int toFolder, const char* to);
// Replaces nothing: EEXIST (or ENOTEMPTY for a folder) when `to` is taken.
int RenameNoReplaceAt(int fromFolder, const char* from, int toFolder, const char* to) noexcept;
// Calls onEntry with each name in the folder but "." and ".."; onEntry's
// second argument is the entry's type where the listing tells it for free,
// nullptr else. -1 with errno when the listing failed.
int ListFolder(int folder, const std::function<void(const char* name, const EntryType* type)>& onEntry);
// Symbolic links: ENOSYS where the library makes none (Windows).
int MakeLinkAt(const char* target, int folder, const char* name);
ssize_t ReadLinkAt(int folder, const char* name, char* buffer, size_t size);

// Data.
ssize_t ReadSome(int fd, void* buffer, size_t size);
ssize_t ReadSomeAt(int fd, void* buffer, size_t size, uint64_t offset);
ssize_t WriteSome(int fd, const void* data, size_t size);
ssize_t WriteSomeAt(int fd, const void* data, size_t size, uint64_t offset);
int SetLength(int fd, uint64_t size);
// Hints for the archive's reads; nothing when the system takes none.
void ExpectSequentialReads(int fd) noexcept;
void ExpectReadSoon(int fd, uint64_t offset, uint64_t length) noexcept;

// Modes and times (Windows: the read-only attribute where the mode has no
// write bit; folders keep theirs).
// Every change goes through a descriptor of the entry itself, never by
// name: a name another user swaps for a link between a look and the change
// would have it land on whatever the link names.
int SetModeOf(int fd, uint32_t mode);
int SetTimeOf(int fd, int64_t modTime);
// A folder's mode and, when modTime is given, its time, through a
// descriptor of the folder opened without following a link (a link there
// now: ELOOP or ENOTDIR, and nothing changed).
int SetFolderModeAndTimeAt(int folder, const char* name, uint32_t mode, const int64_t* modTime);
// A link's own time, through a descriptor of the link itself.
int SetLinkTimeAt(int folder, const char* name, int64_t modTime);

// Durability, as each system offers it. A staged file (and the journal) is
// flushed when it is written where the system has no flush of everything at
// once (Windows: FlushFileBuffers), else by SyncFileSystem afterwards.
int SyncWrittenFile(int fd);
// Starts writing a range of a written file to disk without waiting for it;
// 0 also where the file system (or system) cannot: the later sync covers it.
int StartWriteback(int fd, uint64_t offset, uint64_t length);
int SyncFileSystem(int folder);
int SyncFolder(int folder); // its entries (Windows: the moves are written through)
// Whether SyncFileSystem makes everything written to the file system that
// holds fd durable: true where syncfs writes all back and flushes the device
// (ext4, xfs, btrfs, f2fs, tmpfs and the other local journalling or
// copy-on-write file systems; Windows, where each file is flushed as it is
// written); false elsewhere (FAT and exFAT send no cache flush, FUSE never
// hears of syncfs, NFS), where SyncWrittenFile syncs each file and the
// changed folders are synced one by one (DurableFolders.h).
bool SyncFileSystemSuffices(int fd);
// True when fd is on NFS, where no lock of a folder keeps another client out.
bool OnNetworkFileSystem(int fd);

// The bits that every mode taken from an archive loses for entries made in
// the folder: the process's umask; 0 where the folder has a default ACL,
// which the system applies itself to an entry created with its mode;
// nothing where that cannot be known (Windows: no Unix modes), and then
// files are created private and given their mode afterwards.
std::optional<uint32_t> ArchiveModeMask(int folder);

// Whether a folder keeps what is in it when it is moved to another name: not
// on every FUSE file system (fusefat's folders arrive empty). Tried in
// scratchFolder, a folder of the library's own, where that may be so; true
// elsewhere.
bool FolderMovesKeepContents(int scratchFolder);

// True for an open folder that this process's user owns and that only the
// user may enter (mode 0700, a set-group bit aside): what the library makes
// for itself, and what no other user can have made or put there. Windows:
// true for any folder (no owner and mode to tell by; the journal's seal
// proves what is the library's there).
bool IsOwnPrivateFolder(int folder);

// The destination's lock: one holder at a time, until UnlockFolder or the
// end of the process. Taken on something only its owner can open, so that
// a user who may only read the folder cannot hold it (Linux: an flock on
// the file kLockName in the folder, mode 0600; Windows: a named semaphore
// of the folder's volume and file number). Returns the lock's descriptor;
// -1 with errno else: EWOULDBLOCK when it is held, and then holder says by
// whom when that can be known ("process 1234 of user 1000"), or EACCES
// when the lock is not this user's to take.
inline constexpr char kLockName[] = ".unziplib-lock";
int LockFolder(int folder, std::string& holder);
// Releases the lock and removes what it made in the folder. With
// restoreFolderTime, a run that changed nothing else leaves the folder's
// modification time as it found it (Linux: kept meanwhile as the lock
// file's own time).
void UnlockFolder(int folder, int lock, bool restoreFolderTime) noexcept;

struct Space {
    uint64_t blockSize = 0;
    uint64_t availableBytes = 0;
    uint64_t fileEntries = 0; // 0 when the file system does not count them
    uint64_t freeFileEntries = 0;
};
int MeasureSpace(int folder, Space& space);

// Eight random bytes for a scratch folder's name; false when the system
// has none at hand.
bool RandomValue(uint64_t& value) noexcept;

// Descriptors: a walk keeps one open per folder level. RaiseDescriptorLimit
// lifts the process's soft limit to its hard one for the length of a run
// and gives back what RestoreDescriptorLimit puts back; DescriptorLimit is
// the soft limit now (Windows: no such limit; a large number).
uint64_t RaiseDescriptorLimit() noexcept;
void RestoreDescriptorLimit(uint64_t soft) noexcept;
uint64_t DescriptorLimit() noexcept;

// The processors this process may run on (its affinity: a taskset or a
// container's cpuset holds it to fewer than the machine has); at least 1.
size_t CoresAvailable() noexcept;

// The form of a path in which two paths are equal when the system takes
// them for the same entry: on Linux the path itself (names differ by their
// bytes, so README and readme are two files, as every Linux tool extracts
// them); on Windows the path with its case folded as NTFS folds it.
std::string NameKey(const std::string& path);

// The text of an errno value from these calls, for messages.
std::string ErrorText(int error);

} // namespace unziplib::fs
