#pragma once
// Other processes that would keep an update of a folder from being applied
// safely: those that run from it or hold files in it open.

#include <cstdint>
#include <string>
#include <vector>

struct TBlocker {
    std::uint32_t ProcessId = 0;
    // The process's own name (on Linux its command name, as ps shows it).
    std::string Name;
    // What it uses in the folder: its executable, or a file it has mapped or
    // open.
    std::string File;
};

// The processes this user may see, this process and other runs of the same
// program left out (they are updates of their own, which the unzip library's
// lock keeps apart), that run from
// Folder or hold a file inside it open, in process-id order. Only looks:
// nothing is stopped or changed. On Windows the Restart Manager is not asked
// yet, and none are found.
std::vector<TBlocker> FindBlockers(const std::string& Folder);
