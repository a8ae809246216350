// The shell's "open": real scripts started detached, and the hand-off of other
// files to the desktop's opener.
#include "platform/system/Shell.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using testsupport::PollUntil;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

// An ASSERT in a void helper returns only from the helper, and the calling test goes on.
void WriteExecutable(const std::string& Path, const std::string& Content)
{
    WriteFile(Path, Content);
    ASSERT_EQ(chmod(Path.c_str(), 0755), 0);
}

// Single quotes make blanks in the scratch path reach the scripts as one word.
std::string Quoted(const std::string& Path)
{
    return "'" + Path + "'";
}

// key=value lines.
std::map<std::string, std::string> ParseLines(const std::string& Text)
{
    std::map<std::string, std::string> out;
    std::istringstream in(Text);
    std::string line;
    while (std::getline(in, line)) {
        // Lines without '=' are skipped; only the first '=' splits, so values keep any later ones,
        // and a repeated key keeps its last value.
        const auto eq = line.find('=');
        if (eq != std::string::npos)
            out[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return out;
}

// The session id field of a /proc/<pid>/stat line.
long SessionOf(const std::string& StatLine)
{
    // The command name in parentheses may itself hold blanks or ')', so parsing starts after the
    // last ')'; the fields after it are state, parent pid, process group and session.
    const auto close = StatLine.rfind(')');
    if (close == std::string::npos)
        return -1;
    std::istringstream in(StatLine.substr(close + 1));
    std::string state;
    // Session stays -1 if the line ends too early.
    long ppid = 0, pgrp = 0, session = -1;
    in >> state >> ppid >> pgrp >> session;
    return session;
}

std::optional<std::string> AwaitFile(const std::string& Path)
{
    // Polls for the default ten seconds. The scripts write a .tmp file and rename it, so once the
    // name exists its content is complete.
    if (!PollUntil([&] { return access(Path.c_str(), F_OK) == 0; }))
        return std::nullopt;
    return ReadFile(Path);
}

// Sets PATH for the scope.
class ScopedPath {
public:
    // The old value, or the fact that it was unset, is saved so the destructor can bring PATH back
    // exactly.
    explicit ScopedPath(const std::string& Value)
    {
        if (const char* old = std::getenv("PATH"))
            saved_ = old;
        setenv("PATH", Value.c_str(), 1);
    }
    ~ScopedPath()
    {
        if (saved_)
            setenv("PATH", saved_->c_str(), 1);
        else
            unsetenv("PATH");
    }
    ScopedPath(const ScopedPath&) = delete;
    ScopedPath& operator=(const ScopedPath&) = delete;

private:
    std::optional<std::string> saved_;
};

// The descriptor number the test makes inheritable; the script checks /proc/$$/fd/ for this same
// number.
constexpr int kInheritableFd = 47;

TEST(ShellOpen, StartsAnExecutableThatOutlivesTheCaller)
{
    TempDir dir;
    const std::string go = dir / "go";
    const std::string marker = dir / "marker";
    // The script waits (boundedly) until the test says go, which it does only
    // once the caller has ended; then it reports on itself.
    WriteExecutable(dir / "start.sh", "#!/bin/sh\n"
                                      "i=0\n"
                                      "while [ ! -e " +
                                          Quoted(go) +
                                          " ] && [ $i -lt 400 ]; do sleep 0.05; i=$((i+1)); done\n"
                                          "if [ -e /proc/$$/fd/" +
                                          std::to_string(kInheritableFd) +
                                          " ]; then fd=open; else fd=closed; fi\n"
                                          "in0=$(readlink /proc/$$/fd/0)\n"
                                          "err=$(readlink /proc/$$/fd/2)\n"
                                          "stat=$(cat /proc/$$/stat)\n"
                                          "printf 'args=%s\\ncwd=%s\\nfd=%s\\nstdin=%s\\nstderr=%s\\nstat=%s\\n' "
                                          "\"$#\" \"$(pwd -P)\" \"$fd\" \"$in0\" \"$err\" \"$stat\" > " +
                                          Quoted(marker + ".tmp") +
                                          "\n"
                                          "mv " +
                                          Quoted(marker + ".tmp") + " " + Quoted(marker) + "\n");

    // A descriptor of the caller's that is not marked close-on-exec.
    const int devnull = open("/dev/null", O_RDONLY);
    ASSERT_GE(devnull, 0);
    // dup2 gives number 47 without close-on-exec, so the forked caller holds it and could pass it
    // on; the started script must not have it.
    ASSERT_EQ(dup2(devnull, kInheritableFd), kInheritableFd);
    close(devnull);

    // A forked caller lets the test check that the started script keeps running after the process
    // that opened it has ended.
    const pid_t caller = fork();
    ASSERT_GE(caller, 0);
    if (caller == 0) {
        // The caller: opens the script by its name in the current folder,
        // as the program does, and ends at once.
        if (chdir(dir.Path().c_str()) != 0)
            _exit(2);
        // The relative name is resolved against the caller's working folder; a result above 32
        // counts as success here and throughout.
        const std::intptr_t result = ShellExecute(nullptr, "open", "start.sh", "", "", SW_SHOWNORMAL);
        // _exit, so the forked copy of the test runs no gtest teardown or static destructors.
        _exit(result > 32 ? 0 : 1);
    }
    // The test's own copy is closed, so only the caller held number 47.
    close(kInheritableFd);
    int status = 0;
    ASSERT_EQ(waitpid(caller, &status, 0), caller);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0) << "ShellExecute reported a failure";
    // The script is still waiting for the go, so everything it reports afterwards describes it
    // after its caller has ended; it gives up waiting after 400 × 0.05 s, that is 20 s.
    ASSERT_NE(access(marker.c_str(), F_OK), 0) << "the script did not wait for the go";

    WriteFile(go, "");
    const auto report = AwaitFile(marker);
    ASSERT_TRUE(report) << "the started script never wrote its marker";
    const auto fields = ParseLines(*report);
    EXPECT_EQ(fields.at("args"), "0");
    // Compared with the canonical path of TempDir, as pwd -P resolves links too.
    EXPECT_EQ(fields.at("cwd"), dir.Path().string());
    EXPECT_EQ(fields.at("fd"), "closed") << "a descriptor of the caller was inherited";
    EXPECT_EQ(fields.at("stdin"), "/dev/null");
    EXPECT_EQ(fields.at("stderr"), "/dev/null");
    const long session = SessionOf(fields.at("stat"));
    EXPECT_GT(session, 0);
    // A positive session different from the test's shows the script was put in a session of its
    // own.
    EXPECT_NE(session, static_cast<long>(getsid(0))) << "the script runs in the caller's session";
}

TEST(ShellOpen, LeavesNoChildOfTheCallerBehind)
{
    TempDir dir;
    const std::string marker = dir / "marker";
    WriteExecutable(dir / "quick.sh", "#!/bin/sh\necho started > " + Quoted(marker) + "\n");
    ASSERT_GT(ShellExecute(nullptr, "open", dir / "quick.sh", "", "", SW_SHOWNORMAL), 32);
    ASSERT_TRUE(AwaitFile(marker));
    errno = 0;
    // With the script run, waitpid(-1) failing with ECHILD shows that nothing the shell's open
    // started is left as a child of the test process.
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD) << "a process started by the shell's open is still our child";
}

TEST(ShellOpen, FilesItCannotStartGiveAtMost32)
{
    TempDir dir;
    const std::string emptyBin = dir / "empty-bin";
    ASSERT_EQ(mkdir(emptyBin.c_str(), 0755), 0);
    WriteFile(dir / "notes.txt", "plain text\n");
    WriteExecutable(dir / "not-a-program", "this is no program and has no interpreter line\n");
    WriteExecutable(dir / "bad-interpreter.sh", "#!/nonexistent/interpreter\n");
    ASSERT_EQ(mkdir((dir / "folder").c_str(), 0755), 0);
    // A valid script, used only with "edit", so its failure comes from the verb alone.
    WriteExecutable(dir / "fine.sh", "#!/bin/sh\nexit 0\n");

    // No desktop opener on the search path: only executables can be opened.
    ScopedPath path(emptyBin);
    // With PATH holding only an empty folder, each case must give 32 or less.
    const struct {
        const char* name;
        std::string operation;
        std::string file;
    } cases[] = {
        {"missing file", "open", dir / "absent"},
        {"empty name", "open", ""},
        {"file that is not executable", "open", dir / "notes.txt"},
        {"directory", "open", dir / "folder"},
        {"executable bit on a file that is no program", "open", dir / "not-a-program"},
        {"script whose interpreter is missing", "open", dir / "bad-interpreter.sh"},
        {"verb other than open", "edit", dir / "fine.sh"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_LE(ShellExecute(nullptr, c.operation, c.file, "", "", SW_SHOWNORMAL), 32);
    }
}

TEST(ShellOpen, OtherFilesGoToTheDesktopOpener)
{
    TempDir dir;
    const std::string bin = dir / "bin";
    const std::string marker = dir / "marker";
    ASSERT_EQ(mkdir(bin.c_str(), 0755), 0);
    // An xdg-open script first on PATH records its argument count and first argument; it calls
    // /bin/mv by full path because PATH then holds only bin.
    WriteExecutable(bin + "/xdg-open", "#!/bin/sh\n"
                                       "printf 'count=%s\\nfile=%s\\n' \"$#\" \"$1\" > " +
                                           Quoted(marker + ".tmp") +
                                           "\n"
                                           "/bin/mv " +
                                           Quoted(marker + ".tmp") + " " + Quoted(marker) + "\n");
    const std::string document = dir / "readme.txt";
    WriteFile(document, "a document\n");

    ScopedPath path(bin);
    // readme.txt is not executable, so it must go to the xdg-open found on PATH, with the
    // document's path as its single argument.
    ASSERT_GT(ShellExecute(nullptr, "open", document, "", "", SW_SHOWNORMAL), 32);
    const auto report = AwaitFile(marker);
    ASSERT_TRUE(report) << "the opener was not started";
    const auto fields = ParseLines(*report);
    EXPECT_EQ(fields.at("count"), "1");
    EXPECT_EQ(fields.at("file"), document);
}

} // namespace
