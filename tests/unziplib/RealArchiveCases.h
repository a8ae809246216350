// Archives as real tools write them, which other readers take: data in
// front of the archive with its offsets not adjusted, bytes after the end
// record, 65,535 or more members without zip64 records, backslash
// separators from Windows hosts, a folder member that carries data, names
// in UTF-8, in a Unicode Path field, in CP437 or in other bytes, and the
// methods besides deflate. Each is made by the tool that makes it (by hand
// only where none does) and must extract exactly as the reference reader
// extracts it: unzip, or 7z and bsdtar for the methods unzip lacks.
//
// The second table holds what real tools make that stays refused, before
// anything is written, each with the cause its message must name.
//
// One list for both builds: RealArchiveTests.cpp runs it through the library
// on Linux, and the Windows build's tests run the archives that
// ExportArchiveCases.cpp makes from it through unziplib-extract.exe.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "ArchiveCaseSupport.h"

namespace unziptest {

using Maker = std::function<void(const fs::path& source, const fs::path& archive)>;

enum class Reference {
    Unzip,
    SevenZip,
    Bsdtar,
    // unzip reads names from MS-DOS hosts as CP850 and writes them in
    // Latin-1; the library reads them as CP437 and writes UTF-8, as
    // Python's zipfile reads them. unzip's tree, with each name as Python
    // reads it.
    UnzipWithPythonNames,
    // unzip reads unflagged names from MS-DOS hosts as CP850 also where they
    // are UTF-8 (fastjar's), which bsdtar keeps as their bytes and the
    // library reads as UTF-8: unzip's tree, with each name as bsdtar lists
    // it.
    UnzipWithBsdtarNames,
    // unzip takes a backslash as a separator from MS-DOS hosts only, the
    // library from NTFS and VFAT hosts too: unzip's tree of the same
    // archive with every entry made by MS-DOS.
    UnzipAsFromMsDos,
};

struct RealCase {
    const char* label;
    Maker make;
    Reference reference = Reference::Unzip;
    const char* notice = nullptr; // a code-0 message must hold this
    // The members extracted, by both readers; all when empty. A case whose
    // archive holds a member too large to write in a test (4 GiB) reads it
    // and extracts the rest. Such a case is the Linux tests' only: the
    // Windows tests extract every member of an archive.
    std::vector<std::string> only = {};
};

const std::vector<RealCase>& GoodCases();

struct RefusedCase {
    const char* label;
    Maker make;
    int32_t expected;
    const char* cause; // the message must hold this
};

const std::vector<RefusedCase>& RefusedCases();

// The case's archive of the usual source tree, both made in work.
fs::path MakeFromSourceTree(const Maker& make, const fs::path& work, SourceLinks links = SourceLinks::Made);

// What the reference reader extracts from the archive into dest (only
// these members when given).
Tree ReferenceTree(Reference reference, const fs::path& original, const fs::path& dest,
                   const std::vector<std::string>& only = {});

} // namespace unziptest
