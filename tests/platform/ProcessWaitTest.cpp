// Process wait and close on a pidfd handle, with real child processes.
#include "platform/system/ProcessHandles.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <pthread.h>
#include <string>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

// Direct pidfd_open system call with no flags: a descriptor that refers to the process, or -1 with
// errno set.
int PidfdOpen(pid_t Pid)
{
    return static_cast<int>(syscall(SYS_pidfd_open, Pid, 0));
}

// The handle is the descriptor's number cast over; the tests rely on that, for example when fcntl
// is run on a closed handle.
THandle AsHandle(int Fd)
{
    return static_cast<THandle>(Fd);
}

// A child process that runs until it is released (its pipe is closed), then
// exits with code 7. A child still running at the end is killed and reaped.
class Child {
public:
    Child()
    {
        int fds[2];
        // O_CLOEXEC keeps both pipe ends out of any program started while the child lives, so no
        // other process can hold the write end and stop the release.
        if (pipe2(fds, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe2 failed");
        pid_ = fork();
        if (pid_ < 0)
            throw std::runtime_error("fork failed");
        if (pid_ == 0) {
            // The child drops its copy of the write end; with it open, read would never see end of
            // file.
            close(fds[1]);
            char c;
            // Only an interrupted read is retried; end of file, a stray byte or any other error
            // all lead to exit code 7.
            for (;;) {
                const ssize_t n = read(fds[0], &c, 1);
                if (n < 0 && errno == EINTR)
                    continue;
                break;
            }
            // _exit runs no atexit handlers and does not flush stdio buffers copied from the test
            // process, which would otherwise be written twice.
            _exit(7);
        }
        close(fds[0]);
        release_ = fds[1];
        // Opened while the child is still blocked on the pipe, so it cannot have exited and its
        // pid cannot have been reused.
        pidfd_ = PidfdOpen(pid_);
        if (pidfd_ < 0)
            throw std::runtime_error("pidfd_open failed");
    }
    ~Child()
    {
        // Releasing first lets a child still blocked exit on its own; one not yet reaped is then
        // killed and waited for, so no zombie outlives the test.
        Release();
        if (!reaped_) {
            kill(pid_, SIGKILL);
            Reap();
        }
        // Skipped after TakeHandle, whose new owner closes the descriptor.
        if (pidfd_ >= 0)
            close(pidfd_);
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t Pid() const { return pid_; }
    THandle Handle() const { return AsHandle(pidfd_); }
    // Hands the descriptor over to someone who closes it.
    THandle TakeHandle()
    {
        const int fd = pidfd_;
        pidfd_ = -1;
        return AsHandle(fd);
    }

    // Closing the last write end gives the child end of file; a second call does nothing because
    // release_ is set to -1.
    void Release()
    {
        if (release_ >= 0) {
            close(release_);
            release_ = -1;
        }
    }
    // Waits for the child to end without reaping it.
    void AwaitEnd() const
    {
        siginfo_t info{};
        // WNOWAIT leaves the child as a zombie, so the pidfd then refers to a process that has
        // ended but is not reaped; only EINTR is retried.
        while (waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {}
    }
    // Whether the child has ended, reaping it if so; the exit code in Code.
    bool Ended(int& Code)
    {
        int status = 0;
        // With WNOHANG waitpid gives 0 while the child runs; only a result equal to pid_ means it
        // was reaped. A child ended by a signal gives Code -1.
        const pid_t r = waitpid(pid_, &status, WNOHANG);
        if (r != pid_)
            return false;
        reaped_ = true;
        Code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return true;
    }
    void Reap()
    {
        int status = 0;
        // Blocking wait, retried only on EINTR; reaped_ is set afterwards whatever the result.
        while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {}
        reaped_ = true;
    }

private:
    pid_t pid_ = -1;
    int release_ = -1;
    int pidfd_ = -1;
    bool reaped_ = false;
};

TEST(ProcessWait, ChildThatHasEndedGivesZero)
{
    Child child;
    child.Release();
    child.AwaitEnd();
    // A zero timeout checks the state without waiting; the 10000 ms wait must return at once since
    // the process is already over.
    EXPECT_EQ(WaitForSingleObject(child.Handle(), 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(child.Handle(), 10000), WAIT_OBJECT_0);
    // Once reaped, the process is still over.
    child.Reap();
    EXPECT_EQ(WaitForSingleObject(child.Handle(), 0), WAIT_OBJECT_0);
}

TEST(ProcessWait, ChildStillRunningGives258WhenTheTimeRunsOut)
{
    Child child;
    EXPECT_EQ(WaitForSingleObject(child.Handle(), 0), WAIT_TIMEOUT);
    EXPECT_EQ(WaitForSingleObject(child.Handle(), 50), WAIT_TIMEOUT);
    int code = 0;
    // Ended uses WNOHANG, so false means the child is still running after both timed-out waits.
    EXPECT_FALSE(child.Ended(code)) << "the wait must not end the process";
}

TEST(ProcessWait, ChildExitingDuringTheWaitWakesIt)
{
    Child child;
    ASSERT_EQ(WaitForSingleObject(child.Handle(), 0), WAIT_TIMEOUT);
    // The release comes 100 ms in, after the 30 s wait has begun, so the exit itself must wake the
    // wait.
    std::thread releaser([&child] {
        std::this_thread::sleep_for(100ms);
        child.Release();
    });
    const std::uint32_t result = WaitForSingleObject(child.Handle(), 30000);
    releaser.join();
    EXPECT_EQ(result, WAIT_OBJECT_0);
    int code = 0;
    // Ended reaping the child proves WAIT_OBJECT_0 came from a real exit, and code 7 from its
    // _exit.
    ASSERT_TRUE(child.Ended(code)) << "the wait ended before the process did";
    EXPECT_EQ(code, 7);
}

// An empty handler with C linkage; installing it makes SIGUSR1 interrupt the wait instead of
// ending the process.
extern "C" void IgnoreSignal(int) {}

TEST(ProcessWait, SignalsDuringTheWaitDoNotEndIt)
{
    struct sigaction action {};
    action.sa_handler = IgnoreSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0; // no SA_RESTART: poll returns EINTR
    struct sigaction previous {};
    ASSERT_EQ(sigaction(SIGUSR1, &action, &previous), 0);

    Child child;
    // Taken on the test thread, so pthread_kill targets the thread blocked in WaitForSingleObject.
    const pthread_t waiter = pthread_self();
    std::thread disturber([&child, waiter] {
        // Five signals 20 ms apart arrive during the wait, and only then is the child released; a
        // wait that gave up on EINTR would return before the child ended.
        for (int i = 0; i < 5; ++i) {
            std::this_thread::sleep_for(20ms);
            pthread_kill(waiter, SIGUSR1);
        }
        child.Release();
    });
    const std::uint32_t result = WaitForSingleObject(child.Handle(), 30000);
    disturber.join();
    // Put back only after the disturber has joined, so no SIGUSR1 is sent once the old disposition
    // is back.
    sigaction(SIGUSR1, &previous, nullptr);

    EXPECT_EQ(result, WAIT_OBJECT_0);
    int code = 0;
    EXPECT_TRUE(child.Ended(code));
}

TEST(ProcessWait, HandleThatIsNoPidfdGivesWaitFailed)
{
    testsupport::TempDir dir;
    testsupport::WriteFile(dir / "plain.txt", "not a process");

    // Opening and then closing gives a descriptor number that was just freed.
    const int closedFd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(closedFd, 0);
    close(closedFd);
    const int regularFile = open((dir / "plain.txt").c_str(), O_RDONLY | O_CLOEXEC);
    const int directory = open(dir.Path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    int pipeFds[2] = {-1, -1};
    ASSERT_EQ(pipe2(pipeFds, O_CLOEXEC), 0);
    ASSERT_GE(regularFile, 0);
    ASSERT_GE(directory, 0);

    // None of these is a pidfd, from a free number and values out of range to open descriptors of
    // other kinds, and each must give WAIT_FAILED both for an immediate check and for a timed
    // wait.
    const struct {
        const char* name;
        THandle handle;
    } cases[] = {
        {"number that is no open descriptor", AsHandle(closedFd)},
        {"number beyond any descriptor", 0x7FFFFFFFu},
        {"number above the signed range", 0x80000000u},
        {"all bits set", 0xFFFFFFFFu},
        {"regular file", AsHandle(regularFile)},
        {"directory", AsHandle(directory)},
        {"pipe", AsHandle(pipeFds[0])},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(WaitForSingleObject(c.handle, 0), WAIT_FAILED);
        EXPECT_EQ(WaitForSingleObject(c.handle, 20), WAIT_FAILED);
    }
    close(regularFile);
    close(directory);
    close(pipeFds[0]);
    close(pipeFds[1]);
}

TEST(ProcessWait, CloseHandleClosesTheDescriptor)
{
    Child child;
    // Taken over so that the Child destructor does not close the number again after CloseHandle
    // has.
    const THandle handle = child.TakeHandle();
    EXPECT_TRUE(CloseHandle(handle));
    errno = 0;
    // F_GETFD failing with EBADF shows that CloseHandle closed the descriptor itself.
    EXPECT_EQ(fcntl(static_cast<int>(handle), F_GETFD), -1);
    EXPECT_EQ(errno, EBADF);
    EXPECT_EQ(WaitForSingleObject(handle, 0), WAIT_FAILED);
    // A second close of the same handle and a handle with all bits set must both report failure.
    EXPECT_FALSE(CloseHandle(handle));
    EXPECT_FALSE(CloseHandle(0xFFFFFFFFu));
}

TEST(ProcessWait, CloseHandleLeavesDescriptorsThatAreNoProcessOpen)
{
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    // Both pipe ends and standard error are no pidfd, so CloseHandle must refuse each one and
    // leave it open, as fcntl then checks.
    for (const int fd : {pipeFds[0], pipeFds[1], STDERR_FILENO}) {
        EXPECT_FALSE(CloseHandle(static_cast<THandle>(fd))) << fd;
        EXPECT_NE(fcntl(fd, F_GETFD), -1) << "descriptor " << fd << " is still open";
    }
    close(pipeFds[0]);
    close(pipeFds[1]);
}

} // namespace
