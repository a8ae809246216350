#pragma once
// The log that keeps every run's trace: update-helper.log in the user's state
// folder ($XDG_STATE_HOME/update-helper, else ~/.local/state/update-helper on
// Linux; %LOCALAPPDATA%\Update Helper on Windows), each line with a time
// stamp, kept under RunLogLimit bytes by moving it aside to
// update-helper.log.1 (the one old file) before a record would pass the limit.
// On Linux the folder is made 0700 and the file 0600, and neither is taken
// when it is a link or belongs to someone else.

#include <cstddef>
#include <string>

inline constexpr std::size_t RunLogLimit = 1024 * 1024;

// Opens the log for this run. False with Error set when it cannot be used:
// the run goes on without it.
bool OpenRunLog(std::string& Error);
// Appends Record, each of its lines behind a time stamp, when the log is open.
void AppendToRunLog(const std::string& Record);
// Where the log is: its folder as this run would use it (empty when none).
std::string RunLogFolder();
// Record as the log keeps it: each of its lines (up to its first NUL) behind
// the time stamp and the process's id, each ended with LineEnd.
std::string StampedLines(const std::string& Record, unsigned long ProcessId, const char* LineEnd);
