// The caller library's one call, against a probe that stands in for the
// helper and reports what it was started with.
#include "updatehelper/launch.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using namespace testsupport;

namespace {

// Points the private folder into a temporary folder of the test's own.
class LaunchTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        unsetenv("XDG_RUNTIME_DIR");
        setenv("TMPDIR", tmp.Path().c_str(), 1);
        setenv("LAUNCH_PROBE_REPORT", report.c_str(), 1);
    }
    void TearDown() override
    {
        unsetenv("TMPDIR");
        unsetenv("LAUNCH_PROBE_REPORT");
    }
    fs::path PrivateFolder() const { return tmp / ("update-helper-" + std::to_string(geteuid())); }
    std::string WaitForReport() const
    {
        for (int i = 0; i < 200 && !fs::exists(report); ++i)
            usleep(25000);
        return fs::exists(report) ? ReadFile(report) : std::string("(no report)");
    }
    TempDir tmp, work;
    const fs::path report = work / "report";
    const uh_update update = {"update.zip", "/opt/app", " Sample App ", "bin/app"};
};

TEST_F(LaunchTest, StartsTheHelperWithOnlyItsStreamsAndTheCallersHandle)
{
    // A descriptor the caller forgot to mark close-on-exec must not reach
    // the helper.
    const int stray = open("/dev/null", O_RDONLY);
    ASSERT_GE(stray, 0);
    CurrentDirGuard restore;
    fs::current_path(work.Path());
    pid_t helper = 0;
    char error[256] = "untouched";
    ASSERT_EQ(uh_launch(LAUNCH_PROBE, &update, &helper, error, sizeof error), UH_LAUNCH_OK) << error;
    EXPECT_STREQ(error, "");
    const std::string seen = WaitForReport();
    close(stray);
    int status = 0;
    ASSERT_EQ(waitpid(helper, &status, 0), helper) << "the pid given is the helper's";
    EXPECT_EQ(status, 0);

    const std::string expected = "arguments 1\n"
                                 "descriptors 0 1 2 3\n"
                                 "stdin /dev/null\n"
                                 "handle anon_inode:[pidfd]\n"
                                 "handle of\t" +
                                 std::to_string(getpid()) +
                                 "\n"
                                 "own session yes\n"
                                 "file mode 600\n"
                                 "folder mode 700\n"
                                 "[UpdateInfo]\n"
                                 "Instance=3\n"
                                 "Name=\" Sample App \"\n"
                                 // relative: inside the destination, whatever the start folder
                                 "Executable=\"/opt/app/bin/app\"\n"
                                 "UpdateFilename=\"" +
                                 (work / "update.zip").string() +
                                 "\"\n"
                                 "DestinationDirectory=\"/opt/app\"\n";
    EXPECT_EQ(seen, expected);
    ASSERT_TRUE(fs::is_directory(PrivateFolder()));
    EXPECT_EQ(std::distance(fs::directory_iterator(PrivateFolder()), fs::directory_iterator()), 1)
        << "the one instructions file, which the helper deletes";
}

// An absolute path of Length bytes, kept for the whole run.
const char* LongPath(std::size_t Length)
{
    static std::vector<std::unique_ptr<std::string>> kept;
    std::string path = "/opt";
    while (path.size() < Length)
        path += "/" + std::string(std::min<std::size_t>(100, Length - path.size() - 1), 'p');
    kept.push_back(std::make_unique<std::string>(path.substr(0, Length)));
    return kept.back()->c_str();
}

// Each failure leaves nothing behind and says what went wrong.
struct FailureCase {
    const char* name;
    uh_launch_status status;
    std::string message; // "$T" stands for the temporary folder
    std::function<void(const fs::path& Tmp)> prepare = nullptr;
    std::string helper = LAUNCH_PROBE; // "$T" likewise
    uh_update update = {"update.zip", "/opt/app", "App", "app"};
    bool asAnotherUser = false;
};

UH_CASE_PRINTED_AS(FailureCase, name)

class LaunchFailure : public LaunchTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(LaunchFailure, StartsNothingAndSaysWhy)
{
    const FailureCase& c = GetParam();
    if (c.prepare)
        c.prepare(tmp.Path());
    const auto expand = [&](std::string Text) {
        if (const auto at = Text.find("$T"); at != std::string::npos)
            Text.replace(at, 2, tmp.Path().string());
        return Text;
    };
    const std::string helper = expand(c.helper);
    std::string message;
    int status = -1;
    const auto call = [&] {
        char error[512];
        status = uh_launch(helper.c_str(), &c.update, nullptr, error, sizeof error);
        message = error;
    };
    if (c.asAnotherUser) {
        const std::string text = AsAnotherUser([&] {
            call();
            return std::to_string(status) + " " + message;
        });
        status = std::stoi(text);
        message = text.substr(text.find(' ') + 1);
    } else {
        call();
    }
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(message, expand(c.message));
    EXPECT_FALSE(fs::exists(report)) << "the helper was started";
    if (fs::is_directory(PrivateFolder()) && fs::status(PrivateFolder()).permissions() == fs::perms::owner_all) {
        EXPECT_TRUE(fs::is_empty(PrivateFolder())) << "an instructions file was left behind";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LaunchFailure,
    ::testing::Values(FailureCase{.name = "MissingHelper",
                                  .status = UH_LAUNCH_NO_HELPER,
                                  .message = "the update helper /nowhere/update-helper is not an executable file",
                                  .helper = "/nowhere/update-helper"},
                      FailureCase{.name = "HelperNotExecutable",
                                  .status = UH_LAUNCH_NO_HELPER,
                                  .message = "the update helper $T/not-a-program is not an executable file",
                                  .prepare = [](const fs::path& Tmp) { WriteFile(Tmp / "not-a-program", "text"); },
                                  .helper = "$T/not-a-program"},
                      FailureCase{.name = "NoArchive",
                                  .status = UH_LAUNCH_INVALID,
                                  .message = "the update names no archive or no destination",
                                  .update = {"", "/opt/app", "App", "app"}},
                      FailureCase{.name = "LineEndInAValue",
                                  .status = UH_LAUNCH_INVALID,
                                  .message = "the name holds a line end",
                                  .update = {"update.zip", "/opt/app", "App\nInstance=1", "app"}},
                      // The helper would refuse each, as it may have been cut: refused here
                      // before anything starts, made absolute as the helper is given them.
                      FailureCase{.name = "ArchivePathThatFillsTheHelpersBuffer",
                                  .status = UH_LAUNCH_INVALID,
                                  .message = "the archive path is 2047 bytes long; at most 2046 can be handed to the "
                                             "helper",
                                  .update = {LongPath(2047), "/opt/app", "App", "app"}},
                      FailureCase{.name = "DestinationPathThatFillsTheHelpersBuffer",
                                  .status = UH_LAUNCH_INVALID,
                                  .message = "the destination path is 3000 bytes long; at most 2046 can be handed to "
                                             "the helper",
                                  .update = {"update.zip", LongPath(3000), "App", "app"}},
                      FailureCase{.name = "ExecutableLongOnlyInsideTheDestination",
                                  .status = UH_LAUNCH_INVALID,
                                  .message = "the executable path is 2047 bytes long; at most 2046 can be handed to "
                                             "the helper",
                                  .update = {"update.zip", LongPath(2000), "App", LongPath(47) + 1}},
                      FailureCase{.name = "UnwritableTemporaryFolder",
                                  .status = UH_LAUNCH_INSTRUCTIONS,
                                  .message = "cannot make a private folder in $T: Permission denied",
                                  .prepare = [](const fs::path& Tmp) { fs::permissions(Tmp, fs::perms(0555)); },
                                  .asAnotherUser = true},
                      FailureCase{.name = "PrivateFolderThatIsNot",
                                  .status = UH_LAUNCH_INSTRUCTIONS,
                                  .message = "$T/update-helper-" + std::to_string(geteuid()) +
                                             " is not a private folder of this user",
                                  .prepare =
                                      [](const fs::path& Tmp) {
                                          const fs::path folder = Tmp / ("update-helper-" + std::to_string(geteuid()));
                                          fs::create_directory(folder);
                                          fs::permissions(folder, fs::perms(0777));
                                      }}),
    [](const ::testing::TestParamInfo<FailureCase>& p) { return std::string(p.param.name); });

} // namespace
