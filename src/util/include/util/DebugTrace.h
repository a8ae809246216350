#pragma once

#include <string>

// Passes Text unchanged to the system's trace channel: no prefix, time stamp or
// line end of its own. The channel keeps the text up to its first NUL.
void DebugTrace(const std::string& Text);
