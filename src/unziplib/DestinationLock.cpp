#include "unziplib/DestinationLock.h"

#include <cerrno>
#include <string>

#include "unziplib/Failure.h"
#include "unziplib/FileSystem.h"

namespace unziplib {

DestinationLock::DestinationLock(int rootFd) : rootFd_(rootFd)
{
    std::string holder;
    lock_ = fs::LockFolder(rootFd, holder);
    if (lock_ >= 0)
        return;
    const std::string by = holder.empty() ? "" : " (held by " + holder + ")";
    if (errno == EWOULDBLOCK)
        throw UnzipFailure(UNZIP_ERR_BUSY, "another update of this folder is in progress" + by);
    if (errno == EACCES && !holder.empty())
        throw UnzipFailure(UNZIP_ERR_BUSY, std::string("the lock ") + fs::kLockName + " of this folder belongs to " +
                                               holder + ", not to this user");
    ThrowSystemFailure(UNZIP_ERR_WRITE, "cannot lock the destination folder", errno);
}

DestinationLock::~DestinationLock()
{
    fs::UnlockFolder(rootFd_, lock_, !changing_);
}

} // namespace unziplib
