#pragma once
// Snapshots of folder trees, compared entry by entry: what an extraction
// left, against what it should have.

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>

namespace testsupport {

// What a snapshot keeps of one entry of a tree.
struct Node {
    char type = '?';   // f file, d folder, l link, o other
    unsigned mode = 0; // permission bits
    uint64_t size = 0;
    uint32_t crc = 0;    // of a file's content
    std::string link;    // a link's target
    int64_t modTime = 0; // seconds; 0 when not kept
    bool operator==(const Node&) const = default;
};
using Tree = std::map<std::string, Node>;

struct SnapshotOptions {
    bool fileTimes = true;
    bool folderTimes = false;
};
Tree Snapshot(const std::filesystem::path& root, SnapshotOptions options = {});
// Empty when equal; else one line per path that differs.
std::string Diff(const Tree& expected, const Tree& actual);

} // namespace testsupport
