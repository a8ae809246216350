#include "unziplib/FolderCursor.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "unziplib/Failure.h"

namespace unziplib {

int FolderCursor::Open(const PathParts &parts, size_t count, const std::string &memberName, bool create,
                       const MadeFolder &onMade)
{
    const size_t depth = count - first_;
    size_t shared = 0;
    while (shared < depth && shared < openFolders_.size() && openNames_[shared] == parts[first_ + shared])
        ++shared;
    openFolders_.resize(shared);
    openNames_.resize(shared);
    for (size_t i = shared; i < depth; ++i) {
        const size_t part = first_ + i;
        const int current = i == 0 ? baseFd_ : openFolders_[i - 1].Get();
        const char *name = parts[part].c_str();
        UniqueFd next(::openat(current, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next.Valid() && errno == ENOENT && create) {
            if (::mkdirat(current, name, 0700) != 0)
                ThrowSystemFailure(errno == ENOSPC || errno == EDQUOT ? UNZIP_ERR_NO_SPACE : UNZIP_ERR_WRITE,
                                   "cannot create the folder " + JoinParts(parts, part + 1), errno);
            if (onMade)
                onMade(part + 1);
            next = UniqueFd(::openat(current, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        }
        if (!next.Valid()) {
            const int error = errno;
            if (error == ELOOP || error == ENOTDIR)
                throw UnzipFailure(UNZIP_ERR_DESTINATION,
                                   JoinParts(parts, part + 1) + " is not a folder (for " + memberName + ")");
            ThrowSystemFailure(UNZIP_ERR_WRITE, "cannot open the folder " + JoinParts(parts, part + 1), error);
        }
        openNames_.push_back(parts[part]);
        openFolders_.push_back(std::move(next));
    }
    return depth == 0 ? baseFd_ : openFolders_[depth - 1].Get();
}

void FolderCursor::Close() noexcept
{
    openFolders_.clear();
    openNames_.clear();
}

} // namespace unziplib
