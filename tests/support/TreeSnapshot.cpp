/*
 * Records a folder tree as a map from each entry's path relative to the root, with the root itself
 * as ".", to its type, permission bits, size, content CRC, link target and optionally its
 * modification time, and reports how two such maps differ, one line per path. Snapshot uses lstat,
 * so a link is recorded as a link and not as what it points to; Diff walks the maps in key order,
 * so its report is sorted by path.
 */
#include "TreeSnapshot.h"

#include "RawArchives.h"
#include "TestSupport.h"

#include <sys/stat.h>

#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace testsupport {

Tree Snapshot(const fs::path& root, SnapshotOptions options)
{
    Tree tree;
    auto add = [&](const fs::path& path, const std::string& key) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0)
            throw std::runtime_error("lstat failed on " + path.string());
        Node n;
        // The low twelve bits keep the set-user, set-group and sticky bits as well as the
        // permissions.
        n.mode = st.st_mode & 07777;
        if (S_ISREG(st.st_mode)) {
            n.type = 'f';
            n.size = static_cast<uint64_t>(st.st_size);
            const std::string content = ReadFile(path);
            n.crc = Crc(content);
            if (options.fileTimes)
                n.modTime = st.st_mtim.tv_sec;
        } else if (S_ISDIR(st.st_mode)) {
            n.type = 'd';
            if (options.folderTimes)
                n.modTime = st.st_mtim.tv_sec;
        } else if (S_ISLNK(st.st_mode)) {
            n.type = 'l';
            // A link's own mode bits are left out, so they never make two trees differ.
            n.mode = 0;
            n.link = fs::read_symlink(path).string();
        } else {
            n.type = 'o';
        }
        tree[key] = n;
    };
    add(root, ".");
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it)
        add(it->path(), it->path().lexically_relative(root).string()); // never through a link
    return tree;
}

std::string Diff(const Tree& expected, const Tree& actual)
{
    std::ostringstream out;
    auto describe = [](const Node& n) {
        std::ostringstream s;
        // Modes print in octal, so a file made with 0644 shows as "mode 644".
        s << n.type << " mode " << std::oct << n.mode << std::dec << " size " << n.size << " crc " << n.crc;
        if (!n.link.empty())
            s << " -> " << n.link;
        if (n.modTime != 0)
            s << " time " << n.modTime;
        return s.str();
    };
    for (const auto& [path, node] : expected) {
        auto it = actual.find(path);
        if (it == actual.end())
            out << "missing " << path << " (" << describe(node) << ")\n";
        else if (!(it->second == node))
            out << "differs " << path << ": expected " << describe(node) << ", got " << describe(it->second) << "\n";
    }
    // This second pass finds entries only in actual; the first reports only missing and differing
    // ones.
    for (const auto& [path, node] : actual)
        if (expected.count(path) == 0)
            out << "unexpected " << path << " (" << describe(node) << ")\n";
    return out.str();
}

} // namespace testsupport
