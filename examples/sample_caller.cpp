// A sample calling application: how a program hands its own update to the
// Update Helper on Linux.
//
//   sample-caller HELPER INI ARCHIVE DESTINATION NAME EXECUTABLE [SECONDS]
//
// It writes the update instructions file, opens a pidfd of its own process
// and leaves it open across exec, starts the helper with the file's path as
// its only argument, lingers SECONDS (default 3) as a real application would
// while it shuts down, and exits.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <spawn.h>
#include <string>
#include <sys/syscall.h>
#include <unistd.h>

extern char** environ;

int main(int argc, char** argv)
{
    if (argc < 7 || argc > 8) {
        std::fprintf(stderr, "usage: %s HELPER INI ARCHIVE DESTINATION NAME EXECUTABLE [SECONDS]\n", argv[0]);
        return 2;
    }
    const std::string helper = argv[1], ini = argv[2];
    const int seconds = argc == 8 ? std::atoi(argv[7]) : 3;

    // A handle on our own process that the helper can wait on.
    const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, getpid(), 0));
    if (pidfd < 0) {
        std::perror("pidfd_open");
        return 1;
    }
    fcntl(pidfd, F_SETFD, 0); // inherited by the helper

    {
        std::ofstream out(ini, std::ios::trunc);
        out << "[UpdateInfo]\n"
            << "Instance=" << pidfd << "\n"
            << "Name=" << argv[5] << "\n"
            << "Executable=" << argv[6] << "\n"
            << "UpdateFilename=" << argv[3] << "\n"
            << "DestinationDirectory=" << argv[4] << "\n";
        if (!out) {
            std::fprintf(stderr, "cannot write %s\n", ini.c_str());
            return 1;
        }
    }

    char* helperArgv[] = {const_cast<char*>(helper.c_str()), const_cast<char*>(ini.c_str()), nullptr};
    pid_t child;
    if (const int rc = posix_spawn(&child, helper.c_str(), nullptr, nullptr, helperArgv, environ); rc != 0) {
        std::fprintf(stderr, "cannot start %s: error %d\n", helper.c_str(), rc);
        return 1;
    }
    std::printf("sample-caller: started the helper (pid %d), handing it pidfd %d; exiting in %d s\n", child, pidfd,
                seconds);
    std::fflush(stdout);
    sleep(static_cast<unsigned>(seconds));
    return 0;
}
