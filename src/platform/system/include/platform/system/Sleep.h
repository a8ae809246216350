#pragma once

#include <cstdint>

// Pauses the calling thread (monotonic clock).
void Sleep(std::uint32_t Milliseconds);
