// One update at a time per destination: an exclusive flock on the
// destination folder itself, held through the open descriptor of the folder
// until the run ends (closing it releases the lock, a dead run's included).
// Nothing is created for it, so nothing can be left behind.
#pragma once

namespace unziplib {

// Takes the lock on the folder rootFd without waiting. Throws
// UnzipFailure(UNZIP_ERR_BUSY) when another run holds it.
void LockDestination(int rootFd);

} // namespace unziplib
