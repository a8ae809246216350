// Waiting on a process through its pidfd: the descriptor becomes readable when
// the process ends.
#include "platform/system/ProcessHandles.h"

#include <cerrno>
#include <chrono>
#include <climits>
#include <poll.h>
#include <string>
#include <unistd.h>

namespace {

bool IsPidfd(int Fd)
{
    const std::string link = "/proc/self/fd/" + std::to_string(Fd);
    char target[64];
    const ssize_t n = readlink(link.c_str(), target, sizeof target);
    return n > 0 && std::string(target, static_cast<std::size_t>(n)) == "anon_inode:[pidfd]";
}

} // namespace

std::uint32_t WaitForSingleObject(THandle Handle, std::uint32_t Milliseconds)
{
    if (Handle > static_cast<THandle>(INT_MAX))
        return WAIT_FAILED;
    const int fd = static_cast<int>(Handle);
    if (!IsPidfd(fd))
        return WAIT_FAILED;

    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(Milliseconds);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        const int timeout = left.count() > 0 ? static_cast<int>(std::min<long long>(left.count(), INT_MAX)) : 0;
        pollfd pfd{fd, POLLIN, 0};
        const int rc = poll(&pfd, 1, timeout);
        // A pidfd polls readable once its process has ended; POLLHUP comes
        // with it for a process that has also been reaped. Anything else
        // (POLLERR, POLLNVAL) is a descriptor that cannot be waited on.
        if (rc > 0)
            return (pfd.revents & (POLLIN | POLLHUP)) ? WAIT_OBJECT_0 : WAIT_FAILED;
        if (rc == 0)
            return WAIT_TIMEOUT;
        if (errno != EINTR)
            return WAIT_FAILED;
    }
}

// Only a process handle is closed: a number that names some other descriptor
// of ours (the display connection, a standard stream) is not a handle, and
// closing it would pull that descriptor away from under its owner.
bool CloseHandle(THandle Handle)
{
    if (Handle > static_cast<THandle>(INT_MAX) || !IsPidfd(static_cast<int>(Handle)))
        return false;
    return close(static_cast<int>(Handle)) == 0;
}
