// Blockers found in /proc, on real processes: each way a process can use a
// folder (running a program from it, a file mapped, a file open), and the
// ways that must not count.
#include "platform/system/Blockers.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace testsupport;

namespace {

// A python3 process that uses Folder as the script says and then waits; it
// writes "ready" on its standard output once it does.
class User {
public:
    User(const std::vector<std::string>& Argv)
    {
        int out[2];
        if (pipe(out) != 0)
            throw std::runtime_error("pipe failed");
        pid_ = fork();
        if (pid_ == 0) {
            dup2(out[1], STDOUT_FILENO);
            close(out[0]);
            close(out[1]);
            std::vector<char*> argv;
            for (const std::string& a : Argv)
                argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execvp(argv[0], argv.data());
            _exit(127);
        }
        close(out[1]);
        char buffer[16] = {};
        (void)!read(out[0], buffer, sizeof buffer - 1);
        // Kept open while the child lives: a line written in two parts (an
        // unbuffered Python) must not meet a closed pipe and end the child.
        readEnd_ = out[0];
        ready_ = std::string(buffer).starts_with("ready");
    }
    ~User()
    {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        close(readEnd_);
    }
    pid_t Pid() const { return pid_; }
    bool Ready() const { return ready_; }

private:
    pid_t pid_ = -1;
    int readEnd_ = -1;
    bool ready_ = false;
};

struct BlockerCase {
    const char* name;
    // The command line, given the folder; "" in the expected file means none.
    std::function<std::vector<std::string>(const fs::path& Folder)> command;
    std::string expectedFile; // relative to the folder
};
UH_CASE_PRINTED_AS(BlockerCase, name)

std::vector<std::string> Python(const std::string& Script)
{
    return {"python3", "-c", Script + "\nimport sys, time\nprint('ready', flush=True)\ntime.sleep(600)\n"};
}

const BlockerCase kCases[] = {
    {"RunsFromTheFolder",
     [](const fs::path& Folder) {
         fs::copy_file("/bin/sleep", Folder / "tool");
         // sleep prints nothing: a shell says ready and becomes the tool.
         return std::vector<std::string>{"sh", "-c", "echo ready; exec \"$0\" 600", (Folder / "tool").string()};
     },
     "tool"},
    {"MapsAFile",
     [](const fs::path& Folder) {
         WriteFile(Folder / "lib.bin", std::string(4096, 'x'));
         return Python("import mmap\nf = open('" + (Folder / "lib.bin").string() +
                       "', 'rb')\nm = mmap.mmap(f.fileno(), 0, prot=mmap.PROT_READ)\nf.close()");
     },
     "lib.bin"},
    {"HoldsAFileOpen",
     [](const fs::path& Folder) {
         WriteFile(Folder / "data/settings.ini", "v1\n");
         return Python("f = open('" + (Folder / "data/settings.ini").string() + "', 'a')");
     },
     "data/settings.ini"},
    {"HoldsAFileDeletedSince",
     [](const fs::path& Folder) {
         WriteFile(Folder / "old.log", "v1\n");
         return Python("import os\nf = open('" + (Folder / "old.log").string() + "', 'a')\nos.unlink('" +
                       (Folder / "old.log").string() + "')");
     },
     "old.log"},
    {"HoldsAFileBesideTheFolder",
     [](const fs::path& Folder) {
         // A folder whose name begins with the folder's is another folder.
         const fs::path beside = Folder.string() + "-other";
         WriteFile(beside / "file", "v1\n");
         return Python("f = open('" + (beside / "file").string() + "', 'a')");
     },
     ""},
    {"WorksInTheFolderHoldingNothing",
     [](const fs::path& Folder) { return Python("import os\nos.chdir('" + Folder.string() + "')"); }, ""},
};

class Blockers : public ::testing::TestWithParam<BlockerCase> {};

TEST_P(Blockers, AreFoundByWhatTheyUseInTheFolder)
{
    TempDir dir;
    const fs::path folder = dir / "app";
    fs::create_directories(folder);
    User user(GetParam().command(folder));
    ASSERT_TRUE(user.Ready());
    // Named as given, with a link on the way: the kernel names the real path.
    fs::create_directory_symlink(folder, dir / "link");
    const std::vector<TBlocker> found = FindBlockers((dir / "link").string() + "/");
    std::vector<TBlocker> theUsers;
    for (const TBlocker& b : found) {
        if (b.ProcessId == static_cast<std::uint32_t>(user.Pid()))
            theUsers.push_back(b);
    }
    if (GetParam().expectedFile.empty()) {
        EXPECT_TRUE(theUsers.empty()) << theUsers.front().File;
    } else {
        ASSERT_EQ(theUsers.size(), 1u);
        EXPECT_EQ(theUsers.front().File, (fs::canonical(folder) / GetParam().expectedFile).string());
        EXPECT_FALSE(theUsers.front().Name.empty());
    }
    for (const TBlocker& b : found)
        EXPECT_NE(b.ProcessId, static_cast<std::uint32_t>(getpid())) << "this process is never its own blocker";
}

INSTANTIATE_TEST_SUITE_P(Cases, Blockers, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<BlockerCase>& p) { return std::string(p.param.name); });

TEST(BlockersOf, AFolderThatDoesNotExistHasNone)
{
    EXPECT_TRUE(FindBlockers("/nonexistent/folder/").empty());
}

} // namespace
