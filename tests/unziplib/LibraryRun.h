// Helpers for the unzip library's tests: a runner for UnzipEntry that records
// the events, mounts and attributes for faults, and (ArchiveCaseSupport.h)
// running tools and the source trees of round trips.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "ArchiveCaseSupport.h"
#include "archive/UnzipLib.h"

namespace unziptest {

// The text the header's error table gives a code.
std::string TableText(int32_t code);

struct Event {
    int32_t code = 0;
    int32_t messageCode = 0;
    int32_t size = 0;
    std::string text;
};

struct RunSettings {
    bool dirNames = true;
    bool overwrite = true;
    bool freshen = false;
    bool update = false;
    bool verbose = false;
    bool trace = false;
    std::vector<std::string> patterns; // for SpecList
    // Sees each event after it is recorded; true asks the library to stop.
    std::function<bool(const Event&)> onEvent;
};

struct RunResult {
    int32_t result = -1;
    std::vector<Event> events;
    std::vector<Event> Of(int32_t code) const;
    std::vector<Event> Errors() const; // messages with a non-zero code
    std::string Messages() const;      // every message, one a line, for failure output
};

// Calls UnzipEntry with dest as the current folder (restored afterwards).
RunResult RunUnzip(const fs::path& archive, const fs::path& dest, const RunSettings& settings = {});

// True when a tmpfs of sizeBytes could be mounted at path (as root).
bool MountTmpfs(const fs::path& path, uint64_t sizeBytes, const std::string& extra = "");
void Unmount(const fs::path& path);
// Sets or clears the immutable attribute; false when the file system refuses.
bool SetImmutable(const fs::path& path, bool on);

} // namespace unziptest
