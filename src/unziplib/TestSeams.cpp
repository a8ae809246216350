/*
 * Test hooks read from environment variables: one skips the sync whose point name matches exactly,
 * the other sleeps a set number of milliseconds before a move.
 */
#include "unziplib/TestSeams.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace unziplib::seams {

bool SkipSync(const char* point) noexcept
{
    const char* skipped = std::getenv("UNZIPLIB_TEST_SKIP_SYNC");
    return skipped != nullptr && std::strcmp(skipped, point) == 0;
}

void PauseBeforeMove() noexcept
{
    const char* pause = std::getenv("UNZIPLIB_TEST_MOVE_PAUSE_MS");
    if (pause == nullptr)
        return;
    // Text that does not parse gives 0, so it, like a negative value, means no pause.
    const long ms = std::strtol(pause, nullptr, 10);
    if (ms > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

} // namespace unziplib::seams
