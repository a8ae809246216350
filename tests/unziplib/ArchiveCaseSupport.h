// What the archive case tables need besides the shared test helpers, with no
// unzip library behind it: the tables also serve the Windows build's tests,
// whose archives a host program of these sources makes
// (ExportArchiveCases.cpp).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "RawArchives.h"
#include "TestSupport.h"
#include "TreeSnapshot.h"

namespace unziptest {

// The shared test helpers: folders, files, raw archives, tree snapshots.
using namespace testsupport;

namespace fs = std::filesystem;

using testsupport::TempDir;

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

enum class SourceLinks { Made, None };

// A tree with the things round trips get wrong: empty files and folders,
// odd modes, nested folders, compressible and incompressible data, links to
// a file and to a folder inside the tree (unless None: Windows makes no
// links, so its tests compare trees without them).
void MakeSourceTree(const fs::path& root, SourceLinks links = SourceLinks::Made);

} // namespace unziptest
