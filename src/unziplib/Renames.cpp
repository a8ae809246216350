#include "unziplib/Renames.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

#include <cerrno>

namespace unziplib {

int RenameNoReplace(int fromDir, const char *from, int toDir, const char *to) noexcept
{
    if (::renameat2(fromDir, from, toDir, to, RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS)
        return -1;
    // The file system cannot rename without replacing (EINVAL), or the
    // kernel lacks renameat2: a look, then a plain rename. Not atomic: an
    // entry that another program makes at "to" between the two is replaced.
    // Another run of the library cannot (one run at a time per destination),
    // and the library's own folders are made fresh by this run; only a
    // program writing into the destination while it is updated could, and
    // the look still catches whatever was there before.
    struct stat st {};
    if (::fstatat(toDir, to, &st, AT_SYMLINK_NOFOLLOW) == 0) {
        errno = EEXIST;
        return -1;
    }
    return ::renameat(fromDir, from, toDir, to);
}

} // namespace unziplib
