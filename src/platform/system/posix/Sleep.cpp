/*
 * Sleeps until an absolute monotonic deadline, so a wait interrupted by a signal resumes without
 * adding time.
 */
#include "platform/system/Sleep.h"

#include <cerrno>
#include <ctime>

void Sleep(std::uint32_t Milliseconds)
{
    timespec until{};
    clock_gettime(CLOCK_MONOTONIC, &until);
    until.tv_sec += static_cast<time_t>(Milliseconds / 1000);
    until.tv_nsec += static_cast<long>(Milliseconds % 1000) * 1000000L;
    // For example, 1500 ms added at 800000000 ns gives 1300000000 ns, carried into one more second
    // with 300000000 ns left.
    if (until.tv_nsec >= 1000000000L) {
        until.tv_sec += 1;
        until.tv_nsec -= 1000000000L;
    }
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {}
}
