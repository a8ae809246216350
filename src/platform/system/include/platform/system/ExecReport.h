#pragma once
// How a child between fork and exec tells its parent that it failed: a
// close-on-exec pipe, which a successful exec closes unwritten and a failure
// before it writes the stage and the error to.

#include <cerrno>
#include <fcntl.h>
#include <optional>
#include <unistd.h>

class ExecReport {
public:
    struct Failure {
        int stage;
        int error;
    };

    ExecReport() noexcept
    {
        if (::pipe2(fds_, O_CLOEXEC) != 0)
            fds_[0] = fds_[1] = -1;
    }
    ~ExecReport()
    {
        Close(fds_[0]);
        Close(fds_[1]);
    }
    ExecReport(const ExecReport&) = delete;
    ExecReport& operator=(const ExecReport&) = delete;

    bool Valid() const noexcept { return fds_[0] >= 0; }
    // The child's end: the number a child must keep open until its exec.
    int ChildEnd() const noexcept { return fds_[1]; }

    // In the child: reports Stage with errno and ends the child. Only
    // async-signal-safe calls.
    [[noreturn]] void Fail(int Stage) const noexcept
    {
        const int report[2] = {Stage, errno};
        [[maybe_unused]] const ssize_t n = ::write(fds_[1], report, sizeof report);
        ::_exit(127);
    }

    // In the parent after the fork: waits until the child has run its exec
    // (nothing) or failed before it (the stage and error it reported).
    std::optional<Failure> Wait() noexcept
    {
        Close(fds_[1]);
        int report[2] = {0, 0};
        ssize_t n;
        do
            n = ::read(fds_[0], report, sizeof report);
        while (n < 0 && errno == EINTR);
        if (n <= 0)
            return std::nullopt;
        return Failure{report[0], report[1]};
    }

private:
    static void Close(int& Fd) noexcept
    {
        if (Fd >= 0)
            ::close(Fd);
        Fd = -1;
    }
    int fds_[2] = {-1, -1};
};
