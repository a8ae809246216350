// Helpers for the unzip library's tests: running tools, the source trees of
// round trips, and a runner for UnzipEntry that records the events.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "RawArchives.h"
#include "TestSupport.h"
#include "TreeSnapshot.h"
#include "archive/UnzipLib.h"

namespace unziptest {

// The shared test helpers: folders, files, raw archives, tree snapshots.
using namespace testsupport;

namespace fs = std::filesystem;

using testsupport::TempDir;

// The text the header's error table gives a code.
std::string TableText(int32_t code);

// Runs a shell command; returns its exit status.
inline int Shell(const std::string& command)
{
    return Run(command);
}
// Runs python3 on the script text, with the arguments after it.
int Python(const std::string& script, const std::vector<std::string>& args = {});
using testsupport::Quote;

using testsupport::ReadFile;
// Deterministic bytes: random-looking when compressible is false.
std::string TestBytes(size_t size, uint32_t seed, bool compressible = false);
void SetModTime(const fs::path& path, int64_t seconds);

// A tree with the things round trips get wrong: empty files and folders,
// odd modes, nested folders, compressible and incompressible data, links to
// a file and to a folder inside the tree.
void MakeSourceTree(const fs::path& root);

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
