#pragma once
// Private to the harness.

#include "harness/Harness.h"

#include <chrono>
#include <string>
#include <vector>

namespace e2e::detail {

using Clock = std::chrono::steady_clock;
// How often waits look again.
inline constexpr Duration kPollInterval{20};
// The longest one run of a tool may take (xdotool, import, e2e_xwin).
inline constexpr Duration kToolTimeout{10000};

std::string FormatDuration(Duration D);
// The whole content of a file from its start, whatever its offset.
std::string ReadAll(int Fd);
// The complete lines of a text, line ends removed.
std::vector<std::string> CompleteLines(const std::string& Text);
void Pause();

} // namespace e2e::detail
