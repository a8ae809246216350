// Stands in for the update helper: writes what it was started with to the
// file $LAUNCH_PROBE_REPORT, one fact a line, and exits.
#include <dirent.h>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// readlink ends nothing with a zero byte, so its count gives the length; a failure or an empty
// result reads "(none)".
std::string Link(const std::string& Path)
{
    char target[256];
    const ssize_t n = readlink(Path.c_str(), target, sizeof target);
    return n > 0 ? std::string(target, static_cast<std::size_t>(n)) : "(none)";
}

std::string Mode(const std::string& Path)
{
    struct stat st {};
    if (lstat(Path.c_str(), &st) != 0)
        return "(none)";
    std::ostringstream out;
    // Keeps the permission, setuid, setgid and sticky bits, printed in octal: a plain file of mode
    // 0100600 prints "600".
    out << std::oct << (st.st_mode & 07777);
    return out.str();
}

} // namespace

int main(int argc, char** argv)
{
    const char* report = getenv("LAUNCH_PROBE_REPORT");
    if (!report || argc < 2)
        return 2;
    std::ostringstream out;
    out << "arguments " << argc - 1 << "\n";
    out << "descriptors";
    if (DIR* fds = opendir("/proc/self/fd")) {
        // The listing's own descriptor is open while it is read, so it is left out along with "."
        // and "..".
        const int own = dirfd(fds);
        std::string list;
        for (dirent* e; (e = readdir(fds));) {
            if (e->d_name[0] != '.' && std::stoi(e->d_name) != own)
                out << " " << e->d_name;
        }
        closedir(fds);
    }
    out << "\n";
    out << "stdin " << Link("/proc/self/fd/0") << "\n";
    out << "handle " << Link("/proc/self/fd/3") << "\n";
    // A pidfd's fdinfo has a "Pid:" line; its tab and number follow "handle of".
    std::ifstream info("/proc/self/fdinfo/3");
    for (std::string line; std::getline(info, line);)
        if (line.rfind("Pid:", 0) == 0)
            out << "handle of" << line.substr(4) << "\n";
    // Equal only when this process leads its own session.
    out << "own session " << (getsid(0) == getpid() ? "yes" : "no") << "\n";
    const std::string ini = argv[1];
    out << "file mode " << Mode(ini) << "\n";
    out << "folder mode " << Mode(ini.substr(0, ini.rfind('/'))) << "\n";
    std::ifstream contents(ini);
    out << contents.rdbuf();
    // Written aside and renamed into place, so a reader that waits for the report never sees half
    // of it.
    const std::string temporary = std::string(report) + ".part";
    std::ofstream(temporary) << out.str();
    rename(temporary.c_str(), report);
    return 0;
}
