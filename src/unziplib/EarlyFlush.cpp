/*
 * Starts an asynchronous data sync of a file through the kernel's native AIO system calls, so a
 * staged file's data can begin reaching disk while work goes on. At most one request is in flight:
 * Start does nothing while Busy reports one, Busy polls without blocking, Wait blocks, and the
 * destructor waits before destroying the context. Once setup, submission or event collection
 * fails, usable_ stays false and Start does nothing.
 */
#include "unziplib/EarlyFlush.h"

#include <fcntl.h>
#include <linux/aio_abi.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <new>

namespace unziplib {

// Heap-held so the iocb keeps its address while the kernel holds it; the duplicated descriptor
// keeps the file open even if the caller closes its own.
struct EarlyFlush::Request {
    UniqueFd fd;
    iocb control{};
};

namespace {

// The C library offers no wrappers for these kernel calls, so each goes through syscall.
long IoSetup(unsigned count, aio_context_t* context)
{
    return ::syscall(SYS_io_setup, count, context);
}

long IoDestroy(aio_context_t context)
{
    return ::syscall(SYS_io_destroy, context);
}

long IoSubmit(aio_context_t context, long count, iocb** controls)
{
    return ::syscall(SYS_io_submit, context, count, controls);
}

long IoGetEvents(aio_context_t context, long least, long most, io_event* events, timespec* timeout)
{
    return ::syscall(SYS_io_getevents, context, least, most, events, timeout);
}

} // namespace

EarlyFlush::EarlyFlush() noexcept
{
    aio_context_t context = 0;
    if (IoSetup(1, &context) == 0) {
        context_ = static_cast<uint64_t>(context);
        usable_ = true;
    }
}

EarlyFlush::~EarlyFlush()
{
    Wait();
    if (context_ != 0)
        IoDestroy(static_cast<aio_context_t>(context_));
}

void EarlyFlush::Start(int fd) noexcept
{
    if (!usable_ || Busy())
        return;
    auto* request = new (std::nothrow) Request;
    if (request == nullptr)
        return;
    std::unique_ptr<Request> owned(request);
    owned->fd = UniqueFd(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
    if (!owned->fd.Valid())
        return;
    owned->control.aio_lio_opcode = IOCB_CMD_FDSYNC;
    owned->control.aio_fildes = static_cast<uint32_t>(owned->fd.Get());
    iocb* controls[1] = {&owned->control};
    if (IoSubmit(static_cast<aio_context_t>(context_), 1, controls) != 1) {
        usable_ = false; // not offered here: the one sync does it all
        return;
    }
    inFlight_ = std::move(owned);
}

bool EarlyFlush::Busy() noexcept
{
    Collect(false);
    return inFlight_ != nullptr;
}

void EarlyFlush::Wait() noexcept
{
    Collect(true);
}

void EarlyFlush::Collect(bool wait) noexcept
{
    while (inFlight_) {
        io_event event{};
        timespec none{};
        // A null timeout blocks until the event arrives; a zeroed timespec only polls.
        const long got = IoGetEvents(static_cast<aio_context_t>(context_), 1, 1, &event, wait ? nullptr : &none);
        if (got == 1) {
            inFlight_.reset(); // its result does not matter: the one sync reports errors
            return;
        }
        if (got == 0 && !wait)
            return;
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            // The context is unusable; destroying it waits for the request.
            IoDestroy(static_cast<aio_context_t>(context_));
            context_ = 0;
            usable_ = false;
            inFlight_.reset();
            return;
        }
    }
}

} // namespace unziplib
