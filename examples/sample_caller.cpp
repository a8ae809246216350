// A sample calling application: how a program hands its own update to the
// Update Helper on Linux, with the caller library.
//
//   sample-caller HELPER ARCHIVE DESTINATION NAME EXECUTABLE [SECONDS]
//
// It starts the helper on the update, lingers SECONDS (default 3) as a real
// application would while it shuts down, and exits.
#include "updatehelper/launch.h"

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

int main(int argc, char** argv)
{
    if (argc < 6 || argc > 7) {
        std::fprintf(stderr, "usage: %s HELPER ARCHIVE DESTINATION NAME EXECUTABLE [SECONDS]\n", argv[0]);
        return 2;
    }
    const int seconds = argc == 7 ? std::atoi(argv[6]) : 3;

    const uh_update update = {argv[2], argv[3], argv[4], argv[5]};
    pid_t helper = 0;
    char error[512];
    if (uh_launch(argv[1], &update, &helper, error, sizeof error) != UH_LAUNCH_OK) {
        std::fprintf(stderr, "sample-caller: the update cannot be applied: %s\n", error);
        return 1; // a real application would tell its user and carry on
    }
    std::printf("sample-caller: started the helper (pid %d); exiting in %d s\n", static_cast<int>(helper), seconds);
    std::fflush(stdout);
    sleep(static_cast<unsigned>(seconds));
    return 0;
}
