#pragma once
// Archives of a folder made by the real tools that users make update archives
// with, each the way that tool is commonly run: plain, streamed (sizes behind
// the data), zip64, and behind a stub.

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

namespace testsupport {

struct ToolArchive {
    const char* name;
    // The shell command that archives the folder "top" of the current
    // folder into "out.zip" there.
    const char* command;
};

inline std::ostream& operator<<(std::ostream& Out, const ToolArchive& Recipe)
{
    return Out << Recipe.name;
}

// Every recipe, for tables of tests.
const std::vector<ToolArchive>& ToolArchives();

// Runs Recipe in Folder's parent, which must hold Folder as "top"; throws
// when the tool fails. Returns the archive's path.
std::filesystem::path MakeToolArchive(const ToolArchive& Recipe, const std::filesystem::path& Parent);

// The member names in the archive's central directory order, as `unzip -Z1`
// lists them.
std::vector<std::string> ListedByUnzip(const std::filesystem::path& Archive);

// A small tree under Parent/top: a folder, an empty file, a short text and
// 200,000 bytes that do not compress, so every tool writes both methods.
void MakeSampleTree(const std::filesystem::path& Parent);

} // namespace testsupport
