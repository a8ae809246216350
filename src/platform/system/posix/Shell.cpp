// The shell's "open": an executable regular file is started detached, in its
// own session, in the current folder, with no arguments and none of our
// descriptors; any other file goes to xdg-open, started the same way.
#include "platform/system/Shell.h"
#include "platform/system/ExecReport.h"

#include <cerrno>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

constexpr std::intptr_t SE_ERR_FNF = 2;
constexpr std::intptr_t SE_ERR_NOASSOC = ShellNoAssociation;
constexpr std::intptr_t SE_ERR_ACCESSDENIED = 5;
constexpr std::intptr_t SE_SUCCESS = 42;

bool IsExecutableFile(const std::string& path)
{
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

std::string FindOnPath(const std::string& name)
{
    const char* path = getenv("PATH");
    std::string dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
    std::size_t start = 0;
    while (start <= dirs.size()) {
        const std::size_t end = dirs.find(':', start);
        const std::string dir = dirs.substr(start, end == std::string::npos ? std::string::npos : end - start);
        const std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
        if (IsExecutableFile(candidate))
            return candidate;
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return {};
}

// Starts argv[0] as a grandchild that the init process adopts, so it outlives
// us and leaves no zombie behind. Returns whether the exec succeeded.
bool SpawnDetached(const std::vector<std::string>& args)
{
    ExecReport report;
    if (!report.Valid())
        return false;
    std::vector<char*> argv;
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    const pid_t child = fork();
    if (child < 0)
        return false;
    if (child == 0) {
        // Only async-signal-safe calls from here on.
        setsid();
        const pid_t grandchild = fork();
        if (grandchild != 0)
            _exit(grandchild < 0 ? 1 : 0);
        const int devnull = open("/dev/null", O_RDWR);
        if (devnull >= 0) {
            dup2(devnull, STDIN_FILENO);
            dup2(devnull, STDOUT_FILENO);
            dup2(devnull, STDERR_FILENO);
        }
        // Every other descriptor of ours closes; the report's closes on exec.
        const unsigned keep = static_cast<unsigned>(report.ChildEnd());
        if (keep > STDERR_FILENO + 1)
            close_range(STDERR_FILENO + 1, keep - 1, 0);
        close_range(keep + 1, ~0u, 0);
        execve(argv[0], argv.data(), environ);
        report.Fail(0);
    }
    // The grandchild keeps the report's pipe open until its exec, after the
    // child that started it has gone.
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {}
    const bool started = !report.Wait();
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 && started;
}

} // namespace

std::intptr_t ShellExecute(void* /*Owner*/, const std::string& Operation, const std::string& File,
                           const std::string& /*Parameters*/, const std::string& /*Directory*/, int /*ShowCmd*/)
{
    if (Operation != "open")
        return SE_ERR_NOASSOC;
    struct stat st {};
    if (File.empty() || stat(File.c_str(), &st) != 0)
        return SE_ERR_FNF;
    // A relative name stays relative to the current folder, as the file
    // test before the call took it.
    const std::string path = File.find('/') == std::string::npos ? "./" + File : File;
    if (IsExecutableFile(path))
        return SpawnDetached({path}) ? SE_SUCCESS : SE_ERR_ACCESSDENIED;
    const std::string opener = FindOnPath("xdg-open");
    if (opener.empty())
        return SE_ERR_NOASSOC;
    return SpawnDetached({opener, path}) ? SE_SUCCESS : SE_ERR_ACCESSDENIED;
}

bool SetEnvironmentValue(const std::string& Name, const std::string& Value)
{
    return setenv(Name.c_str(), Value.c_str(), 1) == 0;
}
