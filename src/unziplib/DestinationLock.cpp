#include "unziplib/DestinationLock.h"

#include <cerrno>
#include <string>

#include "unziplib/Failure.h"
#include "unziplib/FileSystem.h"

namespace unziplib {

DestinationLock::DestinationLock(int rootFd) : rootFd_(rootFd)
{
    // NFS takes a folder's lock for a lock of this computer alone, or not at
    // all: two computers could then update the folder at once.
    if (fs::OnNetworkFileSystem(rootFd))
        throw UnzipFailure(UNZIP_ERR_WRITE, "it is on NFS, where no lock keeps another computer's update out; "
                                            "update it on the computer that holds it");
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
