/*
 * Builds test inputs: it runs a Python script written to a temporary folder, makes repeatable byte
 * strings, sets modification times, and lays out a sample source tree with assorted modes, empty
 * entries and, when asked, links.
 */
#include "ArchiveCaseSupport.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <ctime>
#include <stdexcept>

namespace unziptest {

int Python(const std::string& script, const std::vector<std::string>& args)
{
    TempDir dir;
    const fs::path file = dir / "script.py";
    WriteFile(file, script);
    std::string command = "python3 " + Quote(file.string());
    for (const std::string& arg : args)
        command += " " + Quote(arg);
    return Shell(command);
}

std::string TestBytes(size_t size, uint32_t seed, bool compressible)
{
    std::string out(size, '\0');
    // The seed is spread and offset by one, so seed 0 starts the xorshift state at 1 rather than
    // at 0, where it would stay.
    uint32_t x = seed * 2654435761u + 1;
    for (size_t i = 0; i < size; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        // Compressible output uses only the four letters a to d; otherwise each byte is the
        // state's low eight bits.
        out[i] = compressible ? static_cast<char>('a' + (x % 4)) : static_cast<char>(x & 0xFF);
    }
    return out;
}

void SetModTime(const fs::path& path, int64_t seconds)
{
    timespec times[2]{};
    times[0].tv_sec = times[1].tv_sec = static_cast<time_t>(seconds);
    // Access and modification times both become seconds with zero nanoseconds; AT_SYMLINK_NOFOLLOW
    // sets a link's own times rather than its target's.
    if (::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0)
        throw std::runtime_error("utimensat failed on " + path.string());
}

void MakeSourceTree(const fs::path& root, SourceLinks links)
{
    WriteFile(root / "a.txt", "hello\n", 0644);
    WriteFile(root / "run.sh", "#!/bin/sh\necho hi\n", 0755);
    WriteFile(root / "private.key", "secret", 0600);
    WriteFile(root / "readonly.txt", "do not touch", 0444);
    WriteFile(root / "empty", "", 0644);
    WriteFile(root / "data/random.bin", TestBytes(100000, 1), 0644);
    WriteFile(root / "data/text.txt", TestBytes(1 << 20, 2, true), 0640);
    WriteFile(root / "data/nested/deep/leaf.txt", "leaf\n", 0644);
    fs::create_directories(root / "emptydir");
    fs::permissions(root / "emptydir", static_cast<fs::perms>(0700));
    if (links == SourceLinks::Made) {
        fs::create_symlink("../a.txt", root / "data/link-to-a");
        fs::create_symlink("data/nested", root / "dirlink");
    }
    int64_t t = 1700000000;
    // Each listed file gets a time 3601 seconds after the one before, the first being 1700003601,
    // so no two files share a time; folders and links keep the times the system gave them.
    for (const char* file : {"a.txt", "run.sh", "private.key", "readonly.txt", "empty", "data/random.bin",
                             "data/text.txt", "data/nested/deep/leaf.txt"})
        SetModTime(root / file, t += 3601);
}

} // namespace unziptest
