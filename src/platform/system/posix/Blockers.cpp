// Blockers on Linux, from /proc: a process's executable (exe), the files it
// has mapped (maps) and those it holds open (fd). Another user's process
// gives nothing away to an unprivileged helper (the links cannot be read), so
// only the processes this user may see are found.
#include "platform/system/Blockers.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <memory>
#include <optional>
#include <string_view>
#include <unistd.h>

namespace {

constexpr std::string_view DeletedMark = " (deleted)";

std::optional<std::string> LinkTarget(const std::string& Link)
{
    std::string target(4096, '\0');
    const ssize_t n = readlink(Link.c_str(), target.data(), target.size());
    if (n <= 0 || static_cast<std::size_t>(n) >= target.size())
        return std::nullopt;
    target.resize(static_cast<std::size_t>(n));
    // A file deleted or replaced since it was opened is still the folder's.
    if (target.size() > DeletedMark.size() && target.ends_with(DeletedMark))
        target.resize(target.size() - DeletedMark.size());
    return target;
}

bool Inside(const std::string& Path, const std::string& FolderWithSlash)
{
    return Path.starts_with(FolderWithSlash);
}

struct DirCloser {
    void operator()(DIR* d) const { closedir(d); }
};

std::optional<std::string> OpenFileInside(const std::string& Proc, const std::string& FolderWithSlash)
{
    const std::string fdDir = Proc + "/fd";
    std::unique_ptr<DIR, DirCloser> dir(opendir(fdDir.c_str()));
    if (!dir)
        return std::nullopt;
    while (const dirent* entry = readdir(dir.get())) {
        if (!std::isdigit(static_cast<unsigned char>(entry->d_name[0])))
            continue;
        if (auto target = LinkTarget(fdDir + "/" + entry->d_name); target && Inside(*target, FolderWithSlash))
            return target;
    }
    return std::nullopt;
}

std::string ReadWhole(const std::string& Path)
{
    std::string text;
    const int fd = open(Path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return text;
    char buffer[65536];
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<std::size_t>(n));
    close(fd);
    return text;
}

// A mapped file's path is the line's last field, the first "/" on it: the
// fields before it (addresses, mode, offset, device, inode) hold none. A
// process may map thousands of ranges, so the folder is looked for in the
// whole text at once rather than line by line.
std::optional<std::string> MappedFileInside(const std::string& Proc, const std::string& FolderWithSlash)
{
    const std::string maps = ReadWhole(Proc + "/maps");
    for (std::size_t at = maps.find(FolderWithSlash); at != std::string::npos;
         at = maps.find(FolderWithSlash, at + 1)) {
        const std::size_t lineStart = at == 0 ? 0 : maps.rfind('\n', at - 1) + 1;
        if (maps.find('/', lineStart) != at)
            continue;
        const std::size_t lineEnd = maps.find('\n', at);
        std::string path = maps.substr(at, lineEnd == std::string::npos ? std::string::npos : lineEnd - at);
        if (path.ends_with(DeletedMark))
            path.resize(path.size() - DeletedMark.size());
        return path;
    }
    return std::nullopt;
}

std::string CommandName(const std::string& Proc)
{
    std::ifstream comm(Proc + "/comm");
    std::string name;
    std::getline(comm, name);
    return name;
}

} // namespace

std::vector<TBlocker> FindBlockers(const std::string& Folder)
{
    std::vector<TBlocker> blockers;
    // The kernel names files by their real paths: so must the folder.
    std::unique_ptr<char, decltype(&free)> real(realpath(Folder.c_str(), nullptr), &free);
    if (!real)
        return blockers;
    std::string folder = real.get();
    if (folder.back() != '/')
        folder += '/';

    const pid_t self = getpid();
    // Another run of this very program holds the staged files of its own
    // update of the folder: the unzip library's lock turns this run away
    // with "busy", and the user has nothing to close.
    // (By the links' text: following them could wait on a file system that
    // does not answer.)
    const std::optional<std::string> ownProgram = LinkTarget("/proc/self/exe");
    std::unique_ptr<DIR, DirCloser> proc(opendir("/proc"));
    if (!proc)
        return blockers;
    std::vector<std::uint32_t> pids;
    while (const dirent* entry = readdir(proc.get())) {
        char* end = nullptr;
        const unsigned long pid = std::strtoul(entry->d_name, &end, 10);
        if (end == entry->d_name || *end != '\0' || pid == 0 || pid == static_cast<unsigned long>(self))
            continue;
        pids.push_back(static_cast<std::uint32_t>(pid));
    }
    std::sort(pids.begin(), pids.end());
    for (const std::uint32_t pid : pids) {
        const std::string base = "/proc/" + std::to_string(pid);
        std::optional<std::string> file = LinkTarget(base + "/exe");
        if (file && file == ownProgram)
            continue;
        if (file && !Inside(*file, folder))
            file.reset();
        if (!file)
            file = OpenFileInside(base, folder);
        if (!file)
            file = MappedFileInside(base, folder);
        // A process that ended meanwhile has no name left: it blocks nothing.
        if (file) {
            std::string name = CommandName(base);
            if (!name.empty())
                blockers.push_back({pid, std::move(name), std::move(*file)});
        }
    }
    return blockers;
}
