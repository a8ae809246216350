// uh_recover on a folder whose update was really interrupted: the real
// unziplib-extract killed in the middle of its commit (its moves slowed by
// the test build's seam), then the caller library's call at the
// application's start.
#include "updatehelper/launch.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace fs = std::filesystem;
using namespace testsupport;

namespace {

struct Outcome {
    uh_recover_status status;
    std::string error;
};

Outcome Recover(const fs::path& Folder)
{
    char error[512];
    const uh_recover_status status = uh_recover(Folder.c_str(), error, sizeof error);
    return {status, error};
}

class InterruptedUpdate : public ::testing::Test {
protected:
    void SetUp() override
    {
        fs::permissions(tmp.Path(), fs::perms(0755)); // another user reaches the folder
        MakeZipWithPython(tmp / "v1.zip",
                          {{"a.txt", "one\n"}, {"b.txt", "one\n"}, {"c.txt", "one\n"}, {"d.txt", "one\n"}});
        MakeZipWithPython(
            tmp / "v2.zip",
            {{"a.txt", "two\n"}, {"b.txt", "two\n"}, {"c.txt", "two\n"}, {"d.txt", "two\n"}, {"new/e.txt", "two\n"}});
        ASSERT_EQ(testsupport::Run(Quote(UNZIPLIB_EXTRACT_TOOL) + " " + Quote((tmp / "v1.zip").string()) + " " +
                                   Quote(dest.string()) + " >/dev/null"),
                  0);
        old = DescribeTree(dest);
    }

    // Starts the update of dest to v2 and kills it once its first file has
    // moved in: the folder then holds old and new files at once. With a
    // user, the update is that user's (its journal sealed with the key in
    // State, that user's state folder).
    void Interrupt(uid_t User = 0, const fs::path& State = {})
    {
        const pid_t child = fork();
        if (child == 0) {
            if (User != 0 && (setenv("XDG_STATE_HOME", State.c_str(), 1) != 0 || setgid(User) != 0 ||
                              setuid(User) != 0))
                _exit(126);
            setenv("UNZIPLIB_TEST_MOVE_PAUSE_MS", "300", 1);
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, 1);
            execl(UNZIPLIB_EXTRACT_TOOL, UNZIPLIB_EXTRACT_TOOL, (tmp / "v2.zip").c_str(), dest.c_str(), nullptr);
            _exit(127);
        }
        const bool mixed =
            PollUntil([&] { return ReadFile(dest / "a.txt") == "two\n"; }, std::chrono::milliseconds(20000));
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
        ASSERT_TRUE(mixed) << "the update never moved its first file";
        ASSERT_NE(DescribeTree(dest), old);
        ASSERT_EQ(ReadFile(dest / "d.txt"), "one\n") << "killed too late: the update had completed";
    }

    TempDir tmp{"uh-recover"};
    fs::path dest = tmp / "app";
    std::vector<std::string> old;
};

TEST_F(InterruptedUpdate, IsUndoneOnceThenThereIsNothingToDo)
{
    Interrupt();
    Outcome first = Recover(dest);
    EXPECT_EQ(first.status, UH_RECOVER_DONE) << first.error;
    EXPECT_EQ(DescribeTree(dest), old);
    Outcome second = Recover(dest);
    EXPECT_EQ(second.status, UH_RECOVER_NOTHING) << second.error;
    EXPECT_EQ(second.error, "");
    EXPECT_EQ(DescribeTree(dest), old);
}

TEST_F(InterruptedUpdate, WaitsForAnUpdateThatHoldsTheFolder)
{
    Interrupt();
    // As a running update holds it: the lock file the dead run left.
    const int held = open((dest / ".unziplib-lock").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(flock(held, LOCK_EX), 0);
    const auto mixed = DescribeTree(dest);
    EXPECT_EQ(Recover(dest).status, UH_RECOVER_BUSY);
    EXPECT_EQ(DescribeTree(dest), mixed);
    close(held);
    EXPECT_EQ(Recover(dest).status, UH_RECOVER_DONE);
    EXPECT_EQ(DescribeTree(dest), old);
}

// The application's own user, on its own folder.
TEST_F(InterruptedUpdate, IsUndoneByTheFoldersOwnerWithoutRoot)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to hand the folder to another user";
    constexpr uid_t kUser = 65534;
    const fs::path state = tmp / "state";
    fs::create_directory(state);
    ASSERT_EQ(testsupport::Run("chown -R 65534:65534 " + Quote(dest.string()) + " " + Quote(state.string())), 0);
    Interrupt(kUser, state);
    const std::string status = AsAnotherUser([&] {
        setenv("XDG_STATE_HOME", state.c_str(), 1);
        const Outcome outcome = Recover(dest);
        return std::to_string(outcome.status) + " " + outcome.error;
    });
    EXPECT_EQ(status, std::to_string(UH_RECOVER_DONE) + " ");
    EXPECT_EQ(DescribeTree(dest), old);
}

TEST(Recover, AFolderThatCannotBeOpenedIsAFailureThatSaysWhy)
{
    TempDir tmp;
    for (const std::string& folder : {(tmp / "missing").string(), std::string()}) {
        SCOPED_TRACE(folder);
        const Outcome outcome = Recover(folder);
        EXPECT_EQ(outcome.status, UH_RECOVER_FAILED);
        EXPECT_NE(outcome.error, "");
        if (!folder.empty()) {
            EXPECT_NE(outcome.error.find(folder), std::string::npos) << outcome.error;
        }
    }
}

TEST(Recover, AnUntouchedFolderIsLeftAlone)
{
    TempDir tmp;
    WriteFile(tmp / "app/file", "x");
    const auto before = DescribeTree(tmp / "app");
    EXPECT_EQ(Recover(tmp / "app").status, UH_RECOVER_NOTHING);
    EXPECT_EQ(DescribeTree(tmp / "app"), before);
}

} // namespace
