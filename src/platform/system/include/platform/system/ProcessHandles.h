#pragma once
// Process handles: waiting for a process to end, and closing the handle.

#include <cstdint>

// A process handle. On Linux the number of a pidfd descriptor that the calling
// application opened for its own process and left open for us; on Windows a
// process handle valid in this process (the caller duplicated or inherited it
// to us), 32 bits wide there.
using THandle = std::uint32_t;

constexpr std::uint32_t WAIT_OBJECT_0 = 0;
constexpr std::uint32_t WAIT_TIMEOUT = 258;
constexpr std::uint32_t WAIT_FAILED = 0xFFFFFFFFu;

// Waits until the process behind Handle has ended or Milliseconds have passed:
// WAIT_OBJECT_0, WAIT_TIMEOUT, or WAIT_FAILED when Handle is no handle to wait
// on (on Linux: not an open pidfd; on Windows: as the system decides).
std::uint32_t WaitForSingleObject(THandle Handle, std::uint32_t Milliseconds);
// Closes the handle. On Linux only a pidfd is closed: any other number is no
// handle and is left alone. On Windows the system closes what it names.
bool CloseHandle(THandle Handle);
