// Flushes staged files to stable storage in the background while the next
// members decode: an fdatasync handed to the kernel through native AIO (the
// kernel runs it; the library's thread goes on). A device cache flush then
// overlaps the decoding instead of all of it waiting for the one sync before
// the moves. Only a head start: that sync alone is what makes files durable,
// so a flush that cannot be started or that fails changes nothing.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "unziplib/UniqueFd.h"

namespace unziplib {

class EarlyFlush {
public:
    EarlyFlush() noexcept;
    // Waits for a flush in flight, then releases its file.
    ~EarlyFlush();
    EarlyFlush(const EarlyFlush&) = delete;
    EarlyFlush& operator=(const EarlyFlush&) = delete;

    // Starts flushing the file (and so the device's cache) unless a flush
    // is still running; the descriptor is duplicated and kept until then.
    void Start(int fd) noexcept;
    // True while a flush runs; collects a finished one.
    bool Busy() noexcept;
    // Waits for the flush in flight, if any.
    void Wait() noexcept;

private:
    struct Request;

    void Collect(bool wait) noexcept;

    uint64_t context_ = 0; // aio_context_t
    bool usable_ = false;
    std::unique_ptr<Request> inFlight_;
};

} // namespace unziplib
