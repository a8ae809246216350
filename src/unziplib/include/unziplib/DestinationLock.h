// One update at a time per destination: the lock of fs::LockFolder, taken
// on something only its owner can open (a reader of the folder cannot hold
// it and so cannot stop every update), held until the object goes (or the
// process ends: a dead run's lock goes with it).
#pragma once

namespace unziplib {

class DestinationLock {
public:
    // Takes the lock on the folder rootFd without waiting. Throws
    // UnzipFailure(UNZIP_ERR_BUSY) when another run holds it, naming the
    // holder when that is known.
    explicit DestinationLock(int rootFd);
    ~DestinationLock();
    // Says that the run has begun to change the destination: until then
    // its modification time is put back as it was when the lock goes, so
    // that a refused archive leaves the folder exactly as it found it.
    void Changing() noexcept { changing_ = true; }
    DestinationLock(const DestinationLock&) = delete;
    DestinationLock& operator=(const DestinationLock&) = delete;

private:
    int rootFd_;
    int lock_;
    bool changing_ = false;
};

} // namespace unziplib
