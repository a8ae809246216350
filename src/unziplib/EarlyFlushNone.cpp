// No early flush where the system has no asynchronous flush to start
// (Windows): each staged file is flushed whole when it is written.
#include "unziplib/EarlyFlush.h"

namespace unziplib {

struct EarlyFlush::Request {};

EarlyFlush::EarlyFlush() noexcept = default;
EarlyFlush::~EarlyFlush() = default;

void EarlyFlush::Start(int) noexcept {}

bool EarlyFlush::Busy() noexcept
{
    return false;
}

void EarlyFlush::Wait() noexcept {}

void EarlyFlush::Collect(bool) noexcept {}

} // namespace unziplib
