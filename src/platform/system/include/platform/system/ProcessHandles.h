#pragma once
// Process handles: waiting for a process to end, and closing the handle.

#include <cstdint>

// A process handle: the number of a pidfd descriptor that the calling
// application opened for its own process and left open for us.
using THandle = std::uint32_t;

constexpr std::uint32_t WAIT_OBJECT_0 = 0;
constexpr std::uint32_t WAIT_TIMEOUT = 258;
constexpr std::uint32_t WAIT_FAILED = 0xFFFFFFFFu;

// Waits until the process behind Handle has ended or Milliseconds have passed:
// WAIT_OBJECT_0, WAIT_TIMEOUT, or WAIT_FAILED when Handle is not an open pidfd.
std::uint32_t WaitForSingleObject(THandle Handle, std::uint32_t Milliseconds);
// Closes a pidfd handle; any other number is no handle and is left alone.
bool CloseHandle(THandle Handle);
