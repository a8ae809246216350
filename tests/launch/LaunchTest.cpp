// The caller library's one call, against a probe that stands in for the
// helper and reports what it was started with.
#include "updatehelper/launch.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <vector>
#include <optional>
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
    // Without XDG_RUNTIME_DIR the private folder is made under TMPDIR, where PrivateFolder below
    // expects it as update-helper-<euid>; the probe, started with this environment, reads
    // LAUNCH_PROBE_REPORT to know where to write.
    void SetUp() override
    {
        unsetenv("XDG_RUNTIME_DIR");
        setenv("TMPDIR", tmp.Path().c_str(), 1);
        setenv("LAUNCH_PROBE_REPORT", report.c_str(), 1);
    }
    // Removes both variables so tests run later in the same process do not inherit them.
    void TearDown() override
    {
        unsetenv("TMPDIR");
        unsetenv("LAUNCH_PROBE_REPORT");
    }
    fs::path PrivateFolder() const { return tmp / ("update-helper-" + std::to_string(geteuid())); }
    // Polls up to 200 times at 25 ms, about five seconds; the probe renames its report into place,
    // so once it exists it is whole, and "(no report)" makes a missing one show in the comparison.
    std::string WaitForReport() const
    {
        for (int i = 0; i < 200 && !fs::exists(report); ++i)
            usleep(25000);
        return fs::exists(report) ? ReadFile(report) : std::string("(no report)");
    }
    // The report and the caller's current folder live in work, apart from tmp, so the private
    // folder holds only what the library writes.
    TempDir tmp, work;
    const fs::path report = work / "report";
    // Archive, destination, name and executable, as the expected instructions show; the name's
    // outer spaces must survive in its quoted value.
    const uh_update update = {"update.zip", "/opt/app", " Sample App ", "bin/app"};
};

TEST_F(LaunchTest, StartsTheHelperWithOnlyItsStreamsAndTheCallersHandle)
{
    // A descriptor the caller forgot to mark close-on-exec must not reach
    // the helper.
    const int stray = open("/dev/null", O_RDONLY);
    ASSERT_GE(stray, 0);
    // The relative archive resolves against work; the guard puts the old current folder back when
    // the test ends.
    CurrentDirGuard restore;
    fs::current_path(work.Path());
    pid_t helper = 0;
    // Filled beforehand so that the empty text checked below proves a success clears it.
    char error[256] = "untouched";
    ASSERT_EQ(uh_launch(LAUNCH_PROBE, &update, &helper, error, sizeof error), UH_LAUNCH_OK) << error;
    EXPECT_STREQ(error, "");
    const std::string seen = WaitForReport();
    // Closed only after the report, so the stray descriptor stays open across the launch.
    close(stray);
    int status = 0;
    // waitpid only reaps this process's own children, so its success shows the helper is a direct
    // child.
    ASSERT_EQ(waitpid(helper, &status, 0), helper) << "the pid given is the helper's";
    EXPECT_EQ(status, 0);

    // The probe sees only descriptors 0 to 3: stdin on /dev/null and 3 a pidfd whose Pid line is
    // this test's process; it leads its own session, and the instructions file is 600 in a 700
    // folder.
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
    // The probe does not delete the file, so exactly one entry remains.
    EXPECT_EQ(std::distance(fs::directory_iterator(PrivateFolder()), fs::directory_iterator()), 1)
        << "the one instructions file, which the helper deletes";
}

// An absolute path of Length bytes, kept for the whole run.
const char* LongPath(std::size_t Length)
{
    // Each string sits behind its own pointer so the returned c_str stays valid however the vector
    // grows or moves its elements.
    static std::vector<std::unique_ptr<std::string>> kept;
    std::string path = "/opt";
    // Adds "/" plus up to 100 'p's until Length is reached exactly: for 2047, "/opt" and twenty
    // 101-byte parts make 2024, then "/" and 22 'p's make 2047; the substr only matters when
    // Length is under 4.
    while (path.size() < Length)
        path += "/" + std::string(std::min<std::size_t>(100, Length - path.size() - 1), 'p');
    kept.push_back(std::make_unique<std::string>(path.substr(0, Length)));
    return kept.back()->c_str();
}

// The verification reaches the helper as the keys of its instructions file;
// a relative signature is taken against the caller's folder.
TEST_F(LaunchTest, HandsTheVerificationOnInTheInstructions)
{
    CurrentDirGuard restore;
    fs::current_path(work.Path());
    // A fixed key text passed through unchanged; the checksum is 64 characters, the length of a
    // SHA-256 in hex.
    const std::string key = "RWQf6LRCGA9i53mlYecO4IzT51TGPpvWucNSCh1CBM0QTaLn73Y7GFO3";
    const std::string sha = std::string(64, 'a');
    // Public key, signature file and checksum, in the order the instructions list them.
    const uh_verification verification = {key.c_str(), "update.zip.sig", sha.c_str()};
    pid_t helper = 0;
    char error[256];
    ASSERT_EQ(uh_launch_verified(LAUNCH_PROBE, &update, &verification, &helper, error, sizeof error), UH_LAUNCH_OK)
        << error;
    const std::string seen = WaitForReport();
    waitpid(helper, nullptr, 0);
    // Searched for rather than compared whole, so only these lines and their order are pinned
    // down.
    EXPECT_NE(seen.find("DestinationDirectory=\"/opt/app\"\n"
                        "PublicKey=\"" +
                        key +
                        "\"\n"
                        "SignatureFilename=\"" +
                        (work / "update.zip.sig").string() +
                        "\"\n"
                        "Sha256=\"" +
                        sha + "\"\n"),
              std::string::npos)
        << seen;
}

TEST_F(LaunchTest, AVerificationOfNothingOrWithALineEndStartsNothing)
{
    // A key of only a space with no signature or checksum counts as nothing; the broken key would
    // add its own Instance line to the instructions.
    const uh_verification empty = {" ", nullptr, ""};
    const uh_verification broken = {"RWQ\nInstance=1", nullptr, nullptr};
    for (const uh_verification* verification : {&empty, &broken}) {
        char error[256];
        // No pid is asked for, so nullptr is passed.
        EXPECT_EQ(uh_launch_verified(LAUNCH_PROBE, &update, verification, nullptr, error, sizeof error),
                  UH_LAUNCH_INVALID);
        EXPECT_NE(std::string(error), "");
    }
    EXPECT_FALSE(fs::exists(report));
    // The private folder may have been made, but nothing may be left in it.
    EXPECT_TRUE(!fs::exists(PrivateFolder()) || fs::is_empty(PrivateFolder()));
}

// Each failure leaves nothing behind and says what went wrong.
struct FailureCase {
    const char* name;
    uh_launch_status status;
    std::string message; // "$T" stands for the temporary folder
    // Run on the temporary folder before the call, to set up the failure.
    std::function<void(const fs::path& Tmp)> prepare = nullptr;
    std::string helper = LAUNCH_PROBE; // "$T" likewise
    // Valid by default, so each case breaks one thing.
    uh_update update = {"update.zip", "/opt/app", "App", "app"};
    // Runs the call through AsAnotherUser, with the helper copied to a ReachableCopy first.
    bool asAnotherUser = false;
};

UH_CASE_PRINTED_AS(FailureCase, name)

class LaunchFailure : public LaunchTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(LaunchFailure, StartsNothingAndSaysWhy)
{
    const FailureCase& c = GetParam();
    // Replaces only the first "$T", which is all any case uses.
    const auto expand = [&](std::string Text) {
        if (const auto at = Text.find("$T"); at != std::string::npos)
            Text.replace(at, 2, tmp.Path().string());
        return Text;
    };
    // Another user runs a copy: the build folder may be out of its reach.
    // Made first: the case may close the temporary folder.
    std::optional<ReachableCopy> reachable;
    if (c.asAnotherUser)
        reachable.emplace(expand(c.helper));
    if (c.prepare)
        c.prepare(tmp.Path());
    const std::string helper = reachable ? reachable->Path().string() : expand(c.helper);
    std::string message;
    int status = -1;
    const auto call = [&] {
        char error[512];
        status = uh_launch(helper.c_str(), &c.update, nullptr, error, sizeof error);
        message = error;
    };
    if (c.asAnotherUser) {
        // The call runs as another user, so status and message come back as one text, "<status>
        // <message>"; stoi reads the leading number and the message is everything after the first
        // space.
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
    // Checked only when the folder is this user's 0700 one; PrivateFolderThatIsNot leaves a 0777
    // folder that the library must not use.
    if (fs::is_directory(PrivateFolder()) && fs::status(PrivateFolder()).permissions() == fs::perms::owner_all) {
        EXPECT_TRUE(fs::is_empty(PrivateFolder())) << "an instructions file was left behind";
    }
}

// Archive and destination are absolute already, so their lengths stand; for the executable,
// LongPath(47) + 1 drops the leading slash, a 46-byte relative path that joined to the 2000-byte
// destination with a slash makes 2047.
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
                                          // Made 0777 by this user: the right owner but not
                                          // private, which the library refuses.
                                          const fs::path folder = Tmp / ("update-helper-" + std::to_string(geteuid()));
                                          fs::create_directory(folder);
                                          fs::permissions(folder, fs::perms(0777));
                                      }}),
    [](const ::testing::TestParamInfo<FailureCase>& p) { return std::string(p.param.name); });

} // namespace

namespace {

TEST_F(LaunchTest, WithAResultFileTheInstructionsNameItAbsolute)
{
    CurrentDirGuard restore;
    fs::current_path(work.Path());
    pid_t helper = 0;
    char error[256];
    ASSERT_EQ(uh_launch_with_result(LAUNCH_PROBE, &update, "state/result.ini", &helper, error, sizeof error),
              UH_LAUNCH_OK)
        << error;
    const std::string seen = WaitForReport();
    int status = 0;
    waitpid(helper, &status, 0);
    // ResultFilename comes right after DestinationDirectory when no verification is given.
    EXPECT_NE(seen.find("DestinationDirectory=\"/opt/app\"\nResultFilename=\"" + (work / "state/result.ini").string() +
                        "\"\n"),
              std::string::npos)
        << seen;

    char message[256];
    // A line end in the result file refuses the launch before anything starts.
    EXPECT_EQ(uh_launch_with_result(LAUNCH_PROBE, &update, "result\n.ini", nullptr, message, sizeof message),
              UH_LAUNCH_INVALID);
    EXPECT_STREQ(message, "the result file holds a line end");
}

// The options call asks for both at once; an options record of an unknown
// (smaller) size starts nothing.
TEST_F(LaunchTest, WithOptionsTheVerificationAndTheResultFileGoTogether)
{
    const std::string key = "RWQf6LRCGA9i53mlYecO4IzT51TGPpvWucNSCh1CBM0QTaLn73Y7GFO3";
    const uh_verification verification = {key.c_str(), nullptr, nullptr};
    // The record's size comes first, so the library can check it against the record it knows.
    uh_launch_options options{sizeof options, &verification, "/var/tmp/result.ini"};
    pid_t helper = 0;
    char error[256];
    ASSERT_EQ(uh_launch_with_options(LAUNCH_PROBE, &update, &options, &helper, error, sizeof error), UH_LAUNCH_OK)
        << error;
    const std::string seen = WaitForReport();
    waitpid(helper, nullptr, 0);
    // With no signature or checksum given their keys are absent, so ResultFilename follows
    // PublicKey directly.
    EXPECT_NE(seen.find("PublicKey=\"" + key + "\"\nResultFilename=\"/var/tmp/result.ini\"\n"), std::string::npos)
        << seen;

    // Removed so the check below shows the refused call started nothing.
    fs::remove(report);
    // Smaller than the record, so the call refuses it.
    options.size = sizeof(std::size_t);
    EXPECT_EQ(uh_launch_with_options(LAUNCH_PROBE, &update, &options, nullptr, error, sizeof error),
              UH_LAUNCH_INVALID);
    EXPECT_STREQ(error, "the launch options are of an unknown size");
    EXPECT_FALSE(fs::exists(report));
}

// What the helper writes, read back; texts too long for their fields are cut
// and always ended.
TEST(ReadResult, ReadsEveryFieldAndCutsWhatDoesNotFit)
{
    TempDir dir;
    const std::string longReason(5000, 'r');
    // reason1's doubled quotes are read back as written; reason2 is quoted and reason3 not, both
    // 5000 characters.
    WriteFile(dir / "result.ini", "[UpdateResult]\n"
                                  "result=failed\n"
                                  "errorCode=12\n"
                                  "reasonCount=3\n"
                                  "reason1=\"Not enough free space in the destination: \"\"x\"\"\"\n"
                                  "reason2=\"" +
                                      longReason + "\"\nreason3=" + longReason +
                                      "\n"
                                      "filesWritten=0\nfilesKept=4\nfilesRemoved=1\n"
                                      "blockerCount=1\n"
                                      "blocker1=\"App (process 7) is still running from /opt/app: /opt/app/app\"\n"
                                      "started=2026-12-17T21:04:05.123Z\n"
                                      "ended=2026-12-17T21:04:06.456Z\n"
                                      "verification=\"not verified\"\n");
    uh_result result;
    ASSERT_EQ(uh_read_result((dir / "result.ini").c_str(), &result), UH_READ_OK);
    EXPECT_EQ(result.outcome, UH_OUTCOME_FAILED);
    EXPECT_EQ(result.error_code, 12);
    EXPECT_EQ(result.files_kept, 4u);
    EXPECT_EQ(result.files_removed, 1u);
    const std::string reasons = result.reasons;
    // Reasons are joined by line ends; the first is checked up to its end.
    EXPECT_EQ(reasons.substr(0, reasons.find('\n')), "Not enough free space in the destination: \"\"x\"\"");
    // The field is filled up to its last byte, which holds the ending zero.
    EXPECT_EQ(reasons.size(), sizeof result.reasons - 1) << "two reasons of 2047 characters (as the INI reader cuts them) do not fit";
    EXPECT_STREQ(result.blockers, "App (process 7) is still running from /opt/app: /opt/app/app");
    EXPECT_STREQ(result.started, "2026-12-17T21:04:05.123Z");
    EXPECT_STREQ(result.ended, "2026-12-17T21:04:06.456Z");
    EXPECT_STREQ(result.verification, "not verified");
}

struct BadResultCase {
    const char* name;
    std::function<void(const fs::path& Path)> make;
    uh_read_status status;
};
UH_CASE_PRINTED_AS(BadResultCase, name)

class BadResult : public ::testing::TestWithParam<BadResultCase> {};

TEST_P(BadResult, IsToldApart)
{
    TempDir dir;
    const fs::path path = dir / "result.ini";
    // Missing has no maker, so no file exists at the path.
    if (GetParam().make)
        GetParam().make(path);
    uh_result result;
    // Filled with 0x55 so that a field the reader does not clear on failure shows as non-zero.
    std::memset(&result, 0x55, sizeof result);
    EXPECT_EQ(uh_read_result(path.c_str(), &result), GetParam().status);
    EXPECT_EQ(result.reasons[0], '\0') << "nothing half-read is left in the record";
}

// AFolder puts a directory where the file should be; OtherSection and UnknownResult are readable
// files with the wrong section or an unknown result value.
INSTANTIATE_TEST_SUITE_P(
    Cases, BadResult,
    ::testing::Values(
        BadResultCase{"Missing", nullptr, UH_READ_MISSING},
        BadResultCase{"AFolder", [](const fs::path& P) { fs::create_directory(P); }, UH_READ_INVALID},
        BadResultCase{"OtherSection", [](const fs::path& P) { WriteFile(P, "[UpdateInfo]\nresult=applied\n"); },
                      UH_READ_INVALID},
        BadResultCase{"UnknownResult", [](const fs::path& P) { WriteFile(P, "[UpdateResult]\nresult=maybe\n"); },
                      UH_READ_INVALID}),
    [](const ::testing::TestParamInfo<BadResultCase>& p) { return std::string(p.param.name); });

} // namespace
