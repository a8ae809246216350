// Processes of the harness: started in a process group of their own, watched
// without being reaped until their object goes, and ended with it.
#include "harness/Harness.h"

#include "harness/Internal.h"
#include "platform/system/ExecReport.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/close_range.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// The test process's environment, which Environment copies for each child.
extern char** environ;

namespace e2e {

// Without the self check, Reset would close the descriptor it is being handed.
UniqueFd& UniqueFd::operator=(UniqueFd&& Other) noexcept
{
    if (this != &Other)
        Reset(Other.Release());
    return *this;
}

// Closes the descriptor held so far, if any, then owns Fd; a negative Fd leaves the object holding
// none.
void UniqueFd::Reset(int Fd)
{
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = Fd;
}

UniqueFd OpenPidfd(pid_t Pid)
{
    // pidfd_open is called through syscall directly; on failure errno is turned into the message
    // below.
    UniqueFd fd(static_cast<int>(::syscall(SYS_pidfd_open, Pid, 0)));
    if (!fd)
        throw HarnessError("cannot open a pidfd of process " + std::to_string(Pid) + ": " + std::strerror(errno));
    return fd;
}

namespace detail {

// Whole seconds are written in seconds, anything else in milliseconds: 2000 gives "2 s", 100 gives
// "100 ms", 1500 gives "1500 ms".
std::string FormatDuration(Duration D)
{
    const auto ms = D.count();
    if (ms % 1000 == 0)
        return std::to_string(ms / 1000) + " s";
    return std::to_string(ms) + " ms";
}

// pread from offset 0 neither uses nor moves the descriptor's own offset, which the memory file
// shares with the child writing to it. EINTR is retried, and an error or end of file ends the
// read.
std::string ReadAll(int Fd)
{
    std::string text;
    if (Fd < 0)
        return text;
    char buffer[8192];
    off_t offset = 0;
    for (;;) {
        const ssize_t n = ::pread(Fd, buffer, sizeof buffer, offset);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        text.append(buffer, static_cast<std::size_t>(n));
        offset += n;
    }
    return text;
}

// Text after the last line end is dropped: "a\nb" gives {"a"}, and "a\n\n" gives {"a", ""}.
std::vector<std::string> CompleteLines(const std::string& Text)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = Text.find('\n', start);
        if (end == std::string::npos)
            break;
        lines.push_back(Text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

void Pause()
{
    std::this_thread::sleep_for(kPollInterval);
}

} // namespace detail

namespace {

using detail::FormatDuration;

// MFD_CLOEXEC keeps the file out of the child, except through the copies made onto descriptors 1
// and 2.
UniqueFd MemoryFile(const char* Name)
{
    UniqueFd fd(::memfd_create(Name, MFD_CLOEXEC));
    if (!fd)
        throw HarnessError(std::string("memfd_create failed: ") + std::strerror(errno));
    return fd;
}

// The program's path: as given when it names a folder, else found on PATH.
std::string Resolve(const std::string& Program)
{
    if (Program.empty())
        throw HarnessError("no program given to start");
    // A name with a slash is used as given; if it can't be run, execve reports that as stage 3.
    if (Program.find('/') != std::string::npos)
        return Program;
    const char* path = std::getenv("PATH");
    // Without PATH a fixed list of folders is searched.
    std::string_view rest = path ? path : "/usr/local/bin:/usr/bin:/bin";
    while (true) {
        const std::size_t colon = rest.find(':');
        std::string dir(rest.substr(0, colon));
        // An empty entry, as in "a::b", means the current folder.
        if (dir.empty())
            dir = ".";
        const std::string candidate = dir + "/" + Program;
        if (::access(candidate.c_str(), X_OK) == 0)
            return candidate;
        if (colon == std::string_view::npos)
            break;
        rest.remove_prefix(colon + 1);
    }
    throw HarnessError("cannot start " + Program + ": not found on PATH");
}

std::vector<std::string> Environment(const LaunchOptions& Options)
{
    // A map keeps one value per name and gives a sorted result. emplace keeps the first of any
    // duplicate names in environ, and entries without '=' are dropped.
    std::map<std::string, std::string> vars;
    for (char** e = environ; e && *e; ++e) {
        const std::string entry(*e);
        const std::size_t eq = entry.find('=');
        if (eq != std::string::npos)
            vars.emplace(entry.substr(0, eq), entry.substr(eq + 1));
    }
    for (const auto& [name, value] : Options.environment) {
        // A value replaces any inherited one; an empty optional removes the name, as HOME in the
        // process test.
        if (value)
            vars[name] = *value;
        else
            vars.erase(name);
    }
    std::vector<std::string> out;
    out.reserve(vars.size());
    for (const auto& [name, value] : vars)
        out.push_back(name + "=" + value);
    return out;
}

// The pointers point into Strings, which must outlive the result and must not be resized
// meanwhile.
std::vector<char*> Pointers(std::vector<std::string>& Strings)
{
    std::vector<char*> out;
    out.reserve(Strings.size() + 1);
    for (auto& s : Strings)
        out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

} // namespace

Process::Process(const LaunchOptions& Options) : name_(Options.program)
{
    // Path lookup, argument and environment arrays, the folder and the staging vectors are all
    // built before fork, so the child needs no allocation before execve.
    std::string path = Resolve(Options.program);
    std::vector<std::string> argStrings;
    // argv[0] is the resolved path, which execve also takes as the file to run.
    argStrings.push_back(path);
    argStrings.insert(argStrings.end(), Options.args.begin(), Options.args.end());
    std::vector<std::string> envStrings = Environment(Options);
    std::vector<char*> argv = Pointers(argStrings);
    std::vector<char*> envp = Pointers(envStrings);
    const std::string cwd = Options.workingDirectory.string();

    // The child's standard input reads from /dev/null.
    UniqueFd devNull(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    if (!devNull)
        throw HarnessError(std::string("cannot open /dev/null: ") + std::strerror(errno));
    stdout_ = MemoryFile("e2e-stdout");
    stderr_ = MemoryFile("e2e-stderr");
    // Used from the child through Fail with a stage (1 descriptors, 2 folder, 3 execve) and from
    // the parent through Wait, which gives back the failing stage and its errno.
    ExecReport report;
    if (!report.Valid())
        throw HarnessError(std::string("pipe2 failed: ") + std::strerror(errno));

    // Every descriptor the child gets, by its number there.
    std::vector<std::pair<int, int>> wanted = {{0, devNull.Get()}, {1, stdout_.Get()}, {2, stderr_.Get()}};
    for (const auto& pass : Options.passDescriptors) {
        // The sources must be open descriptors, and targets 0 to 2 are already used for the
        // standard streams.
        if (pass.first < 3 || pass.second < 0)
            throw HarnessError("cannot pass descriptor " + std::to_string(pass.second) + " as " +
                               std::to_string(pass.first) + ": numbers 0 to 2 are the standard streams");
        wanted.push_back(pass);
    }
    // One above the highest target, at least 3. For targets 0, 1, 2, 5 and 7 this is 8, so no
    // staged copy takes a target number and no dup2 can overwrite a source still to be moved.
    int base = 3;
    for (const auto& w : wanted)
        base = std::max(base, w.first + 1);
    // Filled in by the child, but allocated here.
    std::vector<int> staged(wanted.size(), -1);
    // Bounds the descriptor loop used when close_range fails, capped at 65536.
    int fdLimit = 65536;
    if (rlimit limit{}; ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
        fdLimit = static_cast<int>(std::min<rlim_t>(limit.rlim_cur, 65536));
    sigset_t noSignals;
    sigemptyset(&noSignals);
    // Lets the child tell if its parent died before the death signal was set.
    const pid_t parent = ::getpid();

    // Child branch: own process group, death signal, default handlers and an empty mask, then
    // descriptors, folder and execve, each failure reported by its stage.
    const pid_t pid = ::fork();
    if (pid < 0)
        throw HarnessError("cannot start " + name_ + ": fork failed: " + std::strerror(errno));
    if (pid == 0) {
        ::setpgid(0, 0);
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // If the parent had already died, PR_SET_PDEATHSIG would never fire, and the child would
        // run on unwatched.
        if (::getppid() != parent)
            ::_exit(127);
        // Every catchable signal gets its default action; SIGKILL and SIGSTOP cannot be changed.
        struct sigaction defaults {};
        defaults.sa_handler = SIG_DFL;
        for (int s = 1; s < NSIG; ++s)
            if (s != SIGKILL && s != SIGSTOP)
                ::sigaction(s, &defaults, nullptr);
        ::sigprocmask(SIG_SETMASK, &noSignals, nullptr);
        // Out of the way of every target number first, then into place.
        for (std::size_t i = 0; i < wanted.size(); ++i) {
            // The staged copies close on exec, so only the targets reach the program.
            staged[i] = ::fcntl(wanted[i].second, F_DUPFD_CLOEXEC, base);
            if (staged[i] < 0)
                report.Fail(1);
        }
        // dup2 leaves its target without close-on-exec, so descriptors 0 to 2 stay open across
        // execve.
        for (std::size_t i = 0; i < wanted.size(); ++i)
            if (::dup2(staged[i], wanted[i].first) < 0)
                report.Fail(1);
        // No other descriptor of the test process goes along.
        if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0)
            for (int fd = 3; fd < fdLimit; ++fd)
                ::fcntl(fd, F_SETFD, FD_CLOEXEC);
        // close_range or the fallback loop also marked the passed descriptors close-on-exec, so
        // they are cleared again here.
        for (const auto& w : wanted)
            if (w.first >= 3)
                ::fcntl(w.first, F_SETFD, 0);
        // An empty folder keeps the parent's.
        if (!cwd.empty() && ::chdir(cwd.c_str()) != 0)
            report.Fail(2);
        ::execve(argv[0], argv.data(), envp.data());
        // Reached only when execve has returned, that is, failed.
        report.Fail(3);
    }
    pid_ = pid;
    // On a failure the child is reaped at once. For example, stage 2 gives "cannot enter
    // /nonexistent/dir for sh: " followed by the errno text.
    if (const std::optional<ExecReport::Failure> failure = report.Wait()) {
        int status = 0;
        ::waitpid(pid_, &status, 0);
        // Marked reaped, so the destructor neither signals nor waits.
        reaped_ = ended_ = true;
        const char* stage = failure->stage == 1   ? "cannot pass descriptors to"
                            : failure->stage == 2 ? "cannot enter"
                                                  : "cannot execute";
        const std::string what = failure->stage == 2 ? cwd + " for " + name_ : path;
        throw HarnessError(std::string(stage) + " " + what + ": " + std::strerror(failure->error));
    }
}

// The moved-from object gets pid -1 and counts as reaped, so its destructor does nothing.
Process::Process(Process&& Other) noexcept
    : name_(std::move(Other.name_)),
      pid_(std::exchange(Other.pid_, -1)),
      stdout_(std::move(Other.stdout_)),
      stderr_(std::move(Other.stderr_)),
      ended_(Other.ended_),
      signaled_(Other.signaled_),
      code_(Other.code_),
      reaped_(std::exchange(Other.reaped_, true))
{}

// A process not yet reaped is first stopped, then its group is killed, then it is reaped.
Process::~Process()
{
    if (pid_ <= 0 || reaped_)
        return;
    Stop();
    // Whatever the program left in its group goes too; its own process,
    // not yet reaped, keeps the group's number from being reused until now.
    SignalGroup(SIGKILL);
    int status = 0;
    // Reaping is retried until it has happened, because until then the group's number stays
    // reserved.
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {}
    reaped_ = true;
}

// A negative pid makes kill target the whole process group. This is skipped once reaped, since the
// number may then belong to another process.
void Process::SignalGroup(int Signal) const
{
    if (pid_ > 0 && !reaped_)
        ::kill(-pid_, Signal);
}

// WNOWAIT records the end but leaves the process a zombie, so the pid and group stay valid for
// SignalGroup; WNOHANG returns at once while it runs.
void Process::Poll()
{
    if (ended_ || pid_ <= 0)
        return;
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
        if (errno == ECHILD) {
            // Reaped by someone else in the test process: nothing left to signal.
            ended_ = reaped_ = signaled_ = true;
            code_ = 0;
        }
        return;
    }
    // si_pid 0 from WNOHANG means the process has not ended yet.
    if (info.si_pid == 0)
        return;
    ended_ = true;
    // Anything other than a normal exit is counted as signaled, and si_status then holds the
    // signal number.
    signaled_ = info.si_code != CLD_EXITED;
    code_ = info.si_status;
}

bool Process::Running()
{
    Poll();
    return !ended_;
}

// Empty while the process runs; a process ended by a signal throws with its description instead of
// returning a code.
std::optional<int> Process::ExitCode()
{
    Poll();
    if (!ended_)
        return std::nullopt;
    if (signaled_)
        throw HarnessError(Describe());
    return code_;
}

// Checks every kPollInterval, 20 ms, until the deadline passes. The final ExitCode can still throw
// if the process was killed by a signal.
int Process::WaitForExit(Duration Timeout)
{
    const auto deadline = detail::Clock::now() + Timeout;
    while (Running()) {
        if (detail::Clock::now() >= deadline)
            throw HarnessError("timed out after " + FormatDuration(Timeout) + " waiting for " + name_ + " to exit\n" +
                               Describe() + Context());
        detail::Pause();
    }
    return *ExitCode();
}

// SIGTERM to the group, up to Grace to end, then SIGKILL. The blocking waitid without reaping
// guarantees that Poll afterwards sees the end.
void Process::Stop(Duration Grace)
{
    if (!Running())
        return;
    SignalGroup(SIGTERM);
    const auto deadline = detail::Clock::now() + Grace;
    while (Running() && detail::Clock::now() < deadline)
        detail::Pause();
    if (Running()) {
        SignalGroup(SIGKILL);
        siginfo_t info{};
        while (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {}
        Poll();
    }
}

// Reads the whole memory file anew on each call.
std::string Process::Stderr() const
{
    return detail::ReadAll(stderr_.Get());
}

std::string Process::Stdout() const
{
    return detail::ReadAll(stdout_.Get());
}

std::vector<std::string> Process::TraceLines() const
{
    return detail::CompleteLines(Stderr());
}

// Only an exact match of a whole record counts.
void Process::WaitForTraceLine(std::string_view Line, Duration Timeout)
{
    WaitForTrace([&](const std::string& L) { return L == Line; }, "the trace record \"" + std::string(Line) + "\"",
                 Timeout);
}

// Every call searches the whole trace, so a record written before the call matches too. The first
// matching line is returned.
std::string Process::WaitForTrace(const std::function<bool(const std::string&)>& Match, std::string_view What,
                                  Duration Timeout)
{
    const auto deadline = detail::Clock::now() + Timeout;
    for (;;) {
        // Whether it ended is asked first, so that its last words are read.
        const bool running = Running();
        for (const std::string& line : TraceLines())
            if (Match(line))
                return line;
        // Running was read before the trace, so a process that ended has had its last output
        // searched before this fails.
        if (!running)
            throw HarnessError(name_ + " ended without " + std::string(What) + "\n" + Describe() + Context());
        if (detail::Clock::now() >= deadline)
            throw HarnessError("timed out after " + FormatDuration(Timeout) + " waiting for " + std::string(What) +
                               "\n" + Describe() + Context());
        detail::Pause();
    }
}

// Worked results: "sleep (pid 42) is running", "... exited with code 3", "... was killed by signal
// 9 (SIGKILL)"; a signaled state with code 0 can only come from Poll's ECHILD case.
std::string Process::StateText()
{
    Poll();
    std::string text = name_ + " (pid " + std::to_string(pid_) + ") ";
    if (!ended_)
        return text + "is running";
    if (!signaled_)
        return text + "exited with code " + std::to_string(code_);
    if (code_ == 0)
        return text + "has ended (reaped elsewhere in the test process)";
    const char* abbrev = sigabbrev_np(code_);
    return text + "was killed by signal " + std::to_string(code_) + (abbrev ? std::string(" (SIG") + abbrev + ")" : "");
}

// Keeps the last 16000 bytes: 16500 bytes of standard error show as "[... 500 bytes before ...]"
// followed by the rest, and output without a final line end is marked.
std::string Process::Describe()
{
    constexpr std::size_t kShown = 16000;
    std::string err = Stderr();
    std::string text = StateText() + "; its standard error so far";
    if (err.empty())
        return text + " is empty\n";
    if (err.size() > kShown) {
        err = "[... " + std::to_string(err.size() - kShown) + " bytes before ...]\n" + err.substr(err.size() - kShown);
    }
    if (err.back() != '\n')
        err += "[no line end]\n";
    return text + ":\n" + err + "[end of standard error]\n";
}

// Waits for exit and reads both streams while the process object still holds its memory files; the
// object's destructor then reaps the process on return.
CommandResult RunCommand(const LaunchOptions& Options, Duration Timeout)
{
    Process process(Options);
    const int code = process.WaitForExit(Timeout);
    return {code, process.Stdout(), process.Stderr()};
}

} // namespace e2e
