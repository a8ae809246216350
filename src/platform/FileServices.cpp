/*
 * Wraps POSIX calls under the kernel-service names: a sleep on the monotonic clock, file and
 * folder tests through stat, unlink, chdir and getcwd, and errno with its strerror text.
 */
#include "platform/KernelServices.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

// Sleeps toward an absolute monotonic deadline, so a signal (EINTR) resumes the same wait instead
// of restarting it. For example, 1500 ms from tv_nsec 800000000 gives tv_sec +1 and tv_nsec
// 1300000000, carried to tv_sec +2 and tv_nsec 300000000.
void Sleep(std::uint32_t Milliseconds)
{
    timespec until{};
    clock_gettime(CLOCK_MONOTONIC, &until);
    until.tv_sec += static_cast<time_t>(Milliseconds / 1000);
    until.tv_nsec += static_cast<long>(Milliseconds % 1000) * 1000000L;
    if (until.tv_nsec >= 1000000000L) {
        until.tv_sec += 1;
        until.tv_nsec -= 1000000000L;
    }
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
    }
}

bool DeleteFile(const std::string& FileName)
{
    return !FileName.empty() && unlink(FileName.c_str()) == 0;
}

bool FileExists(const std::string& FileName)
{
    struct stat st {};
    return !FileName.empty() && stat(FileName.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool DirectoryExists(const std::string& DirName)
{
    struct stat st {};
    return !DirName.empty() && stat(DirName.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool SetCurrentDirectory(const std::string& DirName)
{
    return chdir(DirName.c_str()) == 0;
}

std::string GetCurrentDir()
{
    std::unique_ptr<char, decltype(&free)> cwd(getcwd(nullptr, 0), &free);
    return cwd ? std::string(cwd.get()) : std::string();
}

std::uint32_t GetLastError()
{
    return static_cast<std::uint32_t>(errno);
}

std::string SysErrorMessage(std::uint32_t ErrorCode)
{
    return std::strerror(static_cast<int>(ErrorCode));
}
