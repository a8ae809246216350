// unziplib-archive-cases: makes the archives of the real-tool and hostile
// tables (RealArchiveCases.h, HostileArchiveCases.h) for a build that cannot
// run the tables itself: the Windows build, whose tests run each archive
// through unziplib-extract.exe under Wine and compare what comes out.
//
//   unziplib-archive-cases good|refused|hostile OUT
//
// Writes OUT/cases.tsv, one line per case: the label, the code the case ends
// with on Linux (0 for a good archive), and the text a message must hold
// (the notice of a good case, the cause of a refused one), separated by
// tabs. And per case, in OUT/LABEL/:
//   good     archive.zip, made from the source tree without links (Windows
//            makes none), and reference.tsv, the reference reader's tree of
//            it: type (f, d, l), permission bits in octal, size, CRC-32 and
//            path, tab-separated, one entry a line (a good case that extracts
//            only some of its members, beside one of 4 GiB, is left out:
//            unziplib-extract extracts them all);
//   refused  archive.zip;
//   hostile  work/: the destination with its old tree (work/dest), the
//            folder beside it (work/outside) and the archive
//            (work/hostile.zip), as the case prepares them.
#include <cstdio>
#include <exception>
#include <fstream>
#include <string>

#include "HostileArchiveCases.h"
#include "RealArchiveCases.h"

namespace unziptest {
namespace {

void WriteListing(const Tree& tree, const fs::path& file)
{
    std::ofstream out(file, std::ios::binary);
    for (const auto& [path, node] : tree) {
        char fields[64];
        std::snprintf(fields, sizeof fields, "%c\t%o\t%llu\t%lu\t", node.type, node.mode,
                      static_cast<unsigned long long>(node.size), static_cast<unsigned long>(node.crc));
        out << fields << path << "\n";
    }
    if (!out)
        throw std::runtime_error("cannot write " + file.string());
}

// A line of cases.tsv.
std::string CaseLine(const std::string& label, int32_t code, const char* text)
{
    return label + "\t" + std::to_string(code) + "\t" + (text != nullptr ? text : "") + "\n";
}

std::string ExportGood(const fs::path& out)
{
    std::string lines;
    for (const RealCase& c : GoodCases()) {
        if (!c.only.empty())
            continue; // unziplib-extract extracts every member
        TempDir work;
        const fs::path archive = MakeFromSourceTree(c.make, work.Path(), SourceLinks::None);
        const Tree reference = ReferenceTree(c.reference, archive, work / "reference");
        fs::create_directories(out / c.label);
        fs::copy_file(archive, out / c.label / "archive.zip");
        WriteListing(reference, out / c.label / "reference.tsv");
        lines += CaseLine(c.label, 0, c.notice);
    }
    return lines;
}

std::string ExportRefused(const fs::path& out)
{
    std::string lines;
    for (const RefusedCase& c : RefusedCases()) {
        TempDir work;
        const fs::path archive = MakeFromSourceTree(c.make, work.Path(), SourceLinks::None);
        fs::create_directories(out / c.label);
        fs::copy_file(archive, out / c.label / "archive.zip");
        lines += CaseLine(c.label, c.expected, c.cause);
    }
    return lines;
}

std::string ExportHostile(const fs::path& out)
{
    std::string lines;
    for (const HostileCase& c : HostileCases()) {
        MakeHostileWork(c, out / c.label / "work");
        lines += CaseLine(c.label, c.expected, nullptr);
    }
    return lines;
}

int Main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: unziplib-archive-cases good|refused|hostile OUT\n");
        return 64;
    }
    const std::string table = argv[1];
    const fs::path out = fs::absolute(argv[2]);
    fs::remove_all(out);
    fs::create_directories(out);
    std::string lines;
    if (table == "good")
        lines = ExportGood(out);
    else if (table == "refused")
        lines = ExportRefused(out);
    else if (table == "hostile")
        lines = ExportHostile(out);
    else {
        std::fprintf(stderr, "unziplib-archive-cases: no table %s\n", table.c_str());
        return 64;
    }
    WriteFile(out / "cases.tsv", lines);
    return 0;
}

} // namespace
} // namespace unziptest

int main(int argc, char** argv)
{
    try {
        return unziptest::Main(argc, argv);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "unziplib-archive-cases: %s\n", error.what());
        return 1;
    }
}
