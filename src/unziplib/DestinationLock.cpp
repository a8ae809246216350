#include "unziplib/DestinationLock.h"

#include <cerrno>

#include "unziplib/Failure.h"
#include "unziplib/FileSystem.h"

namespace unziplib {

void LockDestination(int rootFd)
{
    // NFS takes a folder's lock for a lock of this computer alone, or not at
    // all: two computers could then update the folder at once.
    if (fs::OnNetworkFileSystem(rootFd))
        throw UnzipFailure(UNZIP_ERR_WRITE, "it is on NFS, where no lock keeps another computer's update out; "
                                            "update it on the computer that holds it");
    if (fs::LockFolder(rootFd) != 0) {
        if (errno == EWOULDBLOCK)
            throw UnzipFailure(UNZIP_ERR_BUSY, "another update of this folder is in progress");
        ThrowSystemFailure(UNZIP_ERR_WRITE, "cannot lock the destination folder", errno);
    }
}

} // namespace unziplib
