#include "unziplib/DestinationLock.h"

#include <cerrno>

#include "unziplib/Failure.h"
#include "unziplib/FileSystem.h"

namespace unziplib {

void LockDestination(int rootFd)
{
    if (fs::LockFolder(rootFd) != 0) {
        if (errno == EWOULDBLOCK)
            throw UnzipFailure(UNZIP_ERR_BUSY, "another update of this folder is in progress");
        ThrowSystemFailure(UNZIP_ERR_WRITE, "cannot lock the destination folder", errno);
    }
}

} // namespace unziplib
