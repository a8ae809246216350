// Archives that must be refused as a whole: each is built here, extracted
// into a destination with an old tree beside a folder outside it, and must
// leave both exactly as they were, folder times included (the checks run
// before anything is written), with the expected error code.
//
// One list for both builds: HostileArchiveTests.cpp runs it through the
// library on Linux, and the Windows build's tests run the archives and
// folders that ExportArchiveCases.cpp makes from it through
// unziplib-extract.exe.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ArchiveCaseSupport.h"

namespace unziptest {

struct HostileCase {
    const char* label;
    int32_t expected;
    std::function<std::string()> archive;
    std::function<void(const fs::path& dest, const fs::path& outside)> prepare = nullptr;
};

const std::vector<HostileCase>& HostileCases();

// Lays out work as the case runs in it: work/dest with an old tree
// (keep.txt, sub/old.txt), work/outside beside it, what the case prepares in
// them, and the archive, whose path it gives.
fs::path MakeHostileWork(const HostileCase& c, const fs::path& work);

} // namespace unziptest
