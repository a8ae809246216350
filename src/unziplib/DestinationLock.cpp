#include "unziplib/DestinationLock.h"

#include <sys/file.h>

#include <cerrno>

#include "unziplib/Failure.h"

namespace unziplib {

void LockDestination(int rootFd)
{
    while (::flock(rootFd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR)
            continue;
        if (errno == EWOULDBLOCK)
            throw UnzipFailure(UNZIP_ERR_BUSY, "another update of this folder is in progress");
        ThrowSystemFailure(UNZIP_ERR_WRITE, "cannot lock the destination folder", errno);
    }
}

} // namespace unziplib
