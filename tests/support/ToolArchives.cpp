/*
 * Gives named shell recipes that pack the same sample tree into out.zip with different archivers,
 * so one reader can be tested against each tool's layout. MakeSampleTree writes top/ under a
 * folder, MakeToolArchive runs a recipe inside that folder and checks that out.zip appeared, and
 * ListedByUnzip reads the member names back with unzip. The Python recipes come from
 * PythonArchiver, which embeds a script in single quotes.
 */
#include "ToolArchives.h"

#include "TestSupport.h"

#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace testsupport {

namespace {

// Python's zipfile over the tree, deflated; OUT is where it writes, ZIP64 its
// force_zip64 setting.
std::string PythonArchiver(const std::string& Out, bool Zip64)
{
    // The script sits in shell single quotes, so it uses only double quotes, and Out is pasted in
    // as a Python expression.
    std::ostringstream s;
    s << "python3 -c '\n"
      << "import os, shutil, sys, zipfile\n"
      << "out = " << Out << "\n"
      << "z = zipfile.ZipFile(out, \"w\", zipfile.ZIP_DEFLATED)\n"
      << "for root, dirs, files in os.walk(\"top\"):\n"
      << "    dirs.sort()\n"
      << "    z.write(root, root + \"/\")\n"
      << "    for f in sorted(files):\n"
      << "        path = os.path.join(root, f)\n"
      << "        info = zipfile.ZipInfo.from_file(path, path)\n"
      << "        info.compress_type = zipfile.ZIP_DEFLATED\n"
      << "        with open(path, \"rb\") as src, z.open(info, \"w\", force_zip64=" << (Zip64 ? "True" : "False")
      << ") as dst:\n"
      << "            shutil.copyfileobj(src, dst)\n"
      << "z.close()\n'";
    return s.str();
}

} // namespace

const std::vector<ToolArchive>& ToolArchives()
{
    // The strings are static, so the c_str pointers stored in the recipes stay valid for the life
    // of the program.
    static const std::string pythonPlain = PythonArchiver("\"out.zip\"", false) + "";
    // Writing to a pipe, zipfile cannot go back to fill in sizes: it puts
    // them in data descriptors behind each member's data.
    static const std::string pythonStreamed = PythonArchiver("sys.stdout.buffer", false) + " | cat > out.zip";
    static const std::string pythonZip64 = PythonArchiver("\"out.zip\"", true);
    static const std::vector<ToolArchive> recipes = {
        {"PythonPlain", pythonPlain.c_str()},
        {"PythonStreamed", pythonStreamed.c_str()},
        {"PythonZip64", pythonZip64.c_str()},
        {"Zip", "zip -qr out.zip top"},
        {"ZipForcedZip64", "zip -qr -fz out.zip top"},
        {"ZipIntoAPipe", "zip -qr - top | cat > out.zip"},
        {"Bsdtar", "bsdtar --format zip -cf out.zip top"},
        {"SevenZip", "7z a -tzip -bd -y out.zip top >/dev/null"},
        // A self-extracting script in front, offsets adjusted by zip -A.
        {"StubInFrontAdjusted", "zip -qr in.zip top && { printf '#!/bin/sh\\nexit 1\\n'; cat in.zip; } > out.zip && "
                                "rm in.zip && zip -qA out.zip"},
    };
    return recipes;
}

fs::path MakeToolArchive(const ToolArchive& Recipe, const fs::path& Parent)
{
    const fs::path archive = Parent / "out.zip";
    // Removing the old archive first makes the exists check reflect this run's output only.
    fs::remove(archive);
    if (Run("cd " + Quote(Parent.string()) + " && " + Recipe.command) != 0 || !fs::exists(archive))
        throw std::runtime_error(std::string("the tool could not make the archive: ") + Recipe.command);
    return archive;
}

std::vector<std::string> ListedByUnzip(const fs::path& Archive)
{
    TempDir dir;
    const fs::path listing = dir / "listing";
    // -Z1 prints one member name per line, with no other text.
    if (Run("unzip -Z1 " + Quote(Archive.string()) + " > " + Quote(listing.string()) + " 2>/dev/null") != 0)
        throw std::runtime_error("unzip cannot list " + Archive.string());
    std::vector<std::string> names;
    std::istringstream in(ReadFile(listing));
    for (std::string line; std::getline(in, line);)
        names.push_back(line);
    return names;
}

void MakeSampleTree(const fs::path& Parent)
{
    fs::create_directories(Parent / "top/sub");
    WriteFile(Parent / "top/a.txt", "hello\n");
    WriteFile(Parent / "top/empty.txt", "");
    // 200000 pseudo-random bytes keep the deflated member large, since such data hardly
    // compresses.
    WriteFile(Parent / "top/sub/big.bin", PseudoRandomBytes(200000));
}

} // namespace testsupport
