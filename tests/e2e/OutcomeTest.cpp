// What else holds the application, and the outcome told back: the real helper
// with real processes that use the destination, the result file read through
// the real caller library, the log, and the runs that ask no one.
#include "UpdateRun.h"

#include "TestSupport.h"
#include "updatehelper/launch.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace fs = std::filesystem;
using namespace e2e;
using testing::AllOf;
using testing::Contains;
using testing::HasSubstr;
using testing::MatchesRegex;
using testing::Not;

namespace {

constexpr const char* kCaption = "Application Update";
// The window's client height once the update has run to its end; the WaitForCompletion helpers
// treat reaching it as completion.
constexpr int kFullClientHeight = 266;

// The new program writes the value of UPDATE_HELPER_RESULT to ran-with and copies the file it
// names to result-seen, both beside itself, so a test can see what the helper handed it.
const std::vector<std::pair<std::string, std::string>> kNewVersion = {
    {"sample-app", "#!/bin/sh\necho \"$UPDATE_HELPER_RESULT\" > \"$(dirname \"$0\")/ran-with\"\n"
                   "cp \"$UPDATE_HELPER_RESULT\" \"$(dirname \"$0\")/result-seen\"\n"},
    {"data/", ""},
    {"data/settings.ini", "version 2\n"},
    {"data/big.bin", testsupport::PseudoRandomBytes(100000)},
};
// The regular files in kNewVersion are sample-app, data/settings.ini and data/big.bin; the "data/"
// entry is a folder and is not counted.
constexpr unsigned long kNewVersionFiles = 3;

// The application's old version: a second instance of it holds its settings
// open for appending, as the application does while it runs.
constexpr const char* kOldVersionHoldingSettings = "#!/usr/bin/python3\n"
                                                   "import os, sys, time\n"
                                                   "here = os.path.dirname(os.path.abspath(__file__))\n"
                                                   "settings = open(os.path.join(here, 'data', 'settings.ini'), 'a')\n"
                                                   "print('holding', flush=True)\n"
                                                   "time.sleep(600)\n";

// A second instance of the application, started from the destination.
class SecondInstance {
public:
    // Options runs in the member initializer, so the old program is written into the destination
    // before the process starts. The loop then polls stdout 200 times at 25 ms each, about 5 s,
    // for "holding". The script prints that only after it has opened the settings, so once it
    // appears the file is held open.
    explicit SecondInstance(const UpdateRun& Run) : process_(Options(Run))
    {
        for (int i = 0; i < 200 && process_.Stdout().find("holding") == std::string::npos; ++i)
            usleep(25000);
        if (process_.Stdout().find("holding") == std::string::npos)
            throw HarnessError("the second instance did not start: " + process_.Stderr());
    }
    pid_t Pid() const { return process_.Pid(); }
    // Stopping it takes the blocker away, so a later Retry finds nothing left to wait for.
    void End() { process_.Stop(); }

    // How the helper names it.
    static std::string Named(const UpdateRun& Run, pid_t Pid)
    {
        // The exact text the helper prints. The held file's path is canonical, with its links
        // resolved, while the folder is named as given. For process 4242 it reads "Sample App
        // (process 4242) is still running from <dest>: <canonical dest>/data/settings.ini".
        return "Sample App (process " + std::to_string(Pid) + ") is still running from " + Run.dest.string() +
               ": " + (fs::canonical(Run.dest) / "data/settings.ini").string();
    }

private:
    static LaunchOptions Options(const UpdateRun& Run)
    {
        // Mode 0755 lets the script be started directly, through its first line.
        testsupport::WriteFile(Run.dest / "sample-app", kOldVersionHoldingSettings, 0755);
        LaunchOptions options;
        options.program = (Run.dest / "sample-app").string();
        return options;
    }
    Process process_;
};

// The whole Warning dialog the helper shows, with Lines being the blocker names, one per line, and
// its two buttons.
std::string BlockerQuestion(const std::string& Lines)
{
    return DialogText("Warning",
                      "The update for the application 'Sample App' cannot be applied while other programs use its "
                      "folder.\n\n" +
                          Lines + "\n\nPlease close them and click 'Retry'. If you would like to cancel the update, "
                                  "click 'Abort'.",
                      "Abort   Retry");
}

// The result file as the caller library reads it.
uh_result ReadResult(const fs::path& Path)
{
    // The record is zero-filled, so a failed read leaves empty fields; the EXPECT reports the
    // file's text alongside the failure.
    uh_result result{};
    EXPECT_EQ(uh_read_result(Path.c_str(), &result), UH_READ_OK) << testsupport::ReadFile(Path);
    return result;
}

void WaitForCompletion(const Window& W)
{
    // The loop polls 200 times at 50 ms each, so it gives up after about 10 s.
    for (int i = 0; i < 200 && W.Geometry().height != kFullClientHeight; ++i)
        usleep(50000);
    ASSERT_EQ(W.Geometry().height, kFullClientHeight);
}

void WaitUntilGone(const Program& Helper, const std::string& Title)
{
    // A window counts only while it is viewable and carries the title. The loop returns as soon as
    // none does, and fails the test after about 10 s. Waiting for the window to go stops a later
    // WaitForWindow from finding the old window again.
    for (int i = 0; i < 200; ++i) {
        bool shown = false;
        for (const WindowInfo& w : Helper.Windows())
            shown = shown || (w.viewable && w.title == Title);
        if (!shown)
            return;
        usleep(50000);
    }
    FAIL() << Title << " stays";
}

// The values are optional so that a case can pass std::nullopt for a key; the Results test does
// this for ResultFilename.
std::vector<std::pair<std::string, std::optional<std::string>>> UsualKeys(const UpdateRun& Run)
{
    return {{"Instance", "0"},
            {"Name", "Sample App"},
            {"Executable", "sample-app"},
            {"UpdateFilename", Run.archive.string()},
            {"DestinationDirectory", Run.dest.string()},
            {"ResultFilename", (Run.dir / "result.ini").string()}};
}

void WriteKeys(const UpdateRun& Run, std::vector<std::pair<std::string, std::optional<std::string>>> Keys,
               const std::map<std::string, std::optional<std::string>>& Changes)
{
    // Keys from Changes replace keys of the same name or add new ones. A std::nullopt value stays
    // in the map as it is and goes on to WriteInstructions.
    std::map<std::string, std::optional<std::string>> keys(Keys.begin(), Keys.end());
    for (const auto& [key, value] : Changes)
        keys[key] = value;
    Run.WriteInstructions(keys);
}

} // namespace

// ---------------------------------------------------------------- blockers

TEST(Blockers, ASecondInstanceIsNamedTheUpdateWaitsAndRetryAfterItEndsApplies)
{
    UpdateRun run;
    run.MakeArchive(kNewVersion);
    WriteKeys(run, UsualKeys(run), {});
    // The instance is started before the helper, so it already holds the settings when the helper
    // looks for blockers.
    SecondInstance instance(run);
    Program helper = run.Start();

    Window question = helper.WaitForWindow("Warning");
    EXPECT_EQ(DialogText(question), BlockerQuestion(SecondInstance::Named(run, instance.Pid())));
    EXPECT_EQ(testsupport::ReadFile(run.dest / "data/settings.ini"), "version 1\n") << "nothing replaced yet";

    // Retry while it still runs looks again and asks again.
    question.PressButton("Retry");
    // The second question is awaited only after the first has gone; otherwise WaitForWindow could
    // return the first one again.
    WaitUntilGone(helper, "Warning");
    Window again = helper.WaitForWindow("Warning");
    EXPECT_EQ(testsupport::ReadFile(run.dest / "data/settings.ini"), "version 1\n");

    // With the holder ended, the next Retry finds no blocker and the update goes on to completion.
    instance.End();
    again.PressButton("Retry");
    Window w = helper.WaitForWindow(kCaption);
    WaitForCompletion(w);
    w.PressButton("OK");
    EXPECT_EQ(helper.WaitForExit(), 0);
    EXPECT_EQ(testsupport::ReadFile(run.dest / "data/settings.ini"), "version 2\n");
    // The trace keeps the blocker line from the earlier looks, even though the process has since
    // ended.
    EXPECT_THAT(helper.TraceLines(), Contains("Blocker: " + SecondInstance::Named(run, instance.Pid())));

    const uh_result result = ReadResult(run.dir / "result.ini");
    EXPECT_EQ(result.outcome, UH_OUTCOME_APPLIED);
    EXPECT_EQ(result.files_written, kNewVersionFiles);
    // The result names the blocker that was seen, even though it had ended by the time the update
    // applied.
    EXPECT_EQ(std::string(result.blockers), SecondInstance::Named(run, instance.Pid()));
    EXPECT_FALSE(fs::exists(run.archive)) << "applied: the archive goes";
}

// A wait that fails (descriptor 3 is not open) is no reason to replace the
// files of an application that still runs.
TEST(Blockers, ABadInstanceWithABlockerRunningAsksAndAbortKeepsEverything)
{
    UpdateRun run;
    run.MakeArchive(kNewVersion);
    // Instance 3 is set, but the start passes no descriptor 3, so the helper's wait for its caller
    // fails.
    WriteKeys(run, UsualKeys(run), {{"Instance", "3"}});
    SecondInstance instance(run);
    const auto before = run.DestinationTree();
    Program helper = run.Start();

    Window question = helper.WaitForWindow("Warning");
    EXPECT_EQ(DialogText(question), BlockerQuestion(SecondInstance::Named(run, instance.Pid())));
    question.PressButton("Abort");
    // An abort chosen in the dialog still exits with 0.
    EXPECT_EQ(helper.WaitForExit(), 0) << "an update with a person at the screen exits as it always did";
    // The failed wait is traced with the value 4294967295.
    EXPECT_THAT(helper.TraceLines(), Contains("WaitForSingleObject returned 4294967295"));
    EXPECT_EQ(run.DestinationTree(), before);

    const uh_result result = ReadResult(run.dir / "result.ini");
    EXPECT_EQ(result.outcome, UH_OUTCOME_ABORTED);
    EXPECT_EQ(result.files_written, 0u);
    EXPECT_EQ(std::string(result.blockers), SecondInstance::Named(run, instance.Pid()));
    // The archive is kept because a ResultFilename was given; the instructions file goes either
    // way.
    EXPECT_TRUE(fs::exists(run.archive)) << "the caller asked for the result: it may try again";
    EXPECT_FALSE(fs::exists(run.ini));
}

// ---------------------------------------------------------------- results and modes

struct OutcomeCase {
    // This is also the test's name suffix, set by INSTANTIATE_TEST_SUITE_P below.
    const char* name;
    std::map<std::string, std::optional<std::string>> keys;
    // Makes the archive and whatever else the case needs.
    std::function<void(const UpdateRun&)> prepare;
    // When true, PreparedCase starts a SecondInstance after writing the instructions.
    bool secondInstance;
    int exitCode;
    uh_outcome outcome;
    // A reason the result gives, or "" for none.
    std::string reason;
    // Whether the archive must still exist after the run; every failing case here keeps it, since
    // each asks for a result file.
    bool archiveKept;
};
UH_CASE_PRINTED_AS(OutcomeCase, name)

void NewVersion(const UpdateRun& Run)
{
    Run.MakeArchive(kNewVersion);
}

// Exit codes seen here are 0 for applied, 3 for nothing to do and 1 for a failure. The NothingToDo
// archive holds only a folder. DamagedArchive is 64 'x' bytes, which is not a zip. RefusedArchive
// names a path outside the destination. The two give-up cases wait only 1 s: the first for a
// caller, the second for a second instance.
const OutcomeCase kOutcomeCases[] = {
    {"Applied", {}, NewVersion, false, 0, UH_OUTCOME_APPLIED, "", false},
    {"NothingToDo", {}, [](const UpdateRun& Run) { Run.MakeArchive({{"data/", ""}}); }, false, 3,
     UH_OUTCOME_NOTHING_TO_DO, "", false},
    {"DamagedArchive",
     {},
     [](const UpdateRun& Run) { testsupport::WriteFile(Run.archive, std::string(64, 'x')); },
     false,
     1,
     UH_OUTCOME_FAILED,
     "Error 1 reading Zip File",
     true},
    {"RefusedArchive",
     {},
     [](const UpdateRun& Run) { Run.MakeArchive({{"../escape.txt", "out"}}); },
     false,
     1,
     UH_OUTCOME_FAILED,
     "escape.txt",
     true},
    {"CallerStillRunningGivesUp",
     {{"WaitSeconds", "1"}},
     NewVersion,
     false,
     1,
     UH_OUTCOME_FAILED,
     "Sample App is still running after 1 seconds",
     true},
    {"BlockerStillRunningGivesUp", {{"WaitSeconds", "1"}}, NewVersion, true, 1, UH_OUTCOME_FAILED,
     "still use", true},
};

class Unattended : public ::testing::TestWithParam<OutcomeCase> {};

// One case made ready to run: its archive, its instructions, and the caller
// or second instance it has running.
struct PreparedCase {
    // The order matters. The archive is made first, then the instructions, and the second instance
    // starts last, since its Options overwrites sample-app in the destination.
    PreparedCase(const OutcomeCase& Case, const char* Interaction)
    {
        Case.prepare(run);
        std::map<std::string, std::optional<std::string>> keys = Case.keys;
        keys["Interaction"] = Interaction;
        // A reason that begins with this text marks a case that needs a running caller. The helper
        // is then told to wait on descriptor 3, which Descriptors passes as the caller's pidfd.
        if (Case.reason.find("Sample App is still running") == 0) {
            caller.emplace(120);
            keys["Instance"] = "3";
        }
        WriteKeys(run, UsualKeys(run), keys);
        if (Case.secondInstance)
            instance.emplace(run);
    }
    // The caller's pidfd as descriptor 3, when there is a caller.
    std::vector<std::pair<int, int>> Descriptors() const
    {
        // When there is no caller the list is empty, and descriptor 3 stays closed in the helper.
        return caller ? std::vector<std::pair<int, int>>{{3, caller->Pidfd()}} : std::vector<std::pair<int, int>>{};
    }
    // run is declared first, so it exists before the constructor body uses it. Members are
    // destroyed in reverse order, so instance and caller go before run.
    UpdateRun run;
    std::optional<Caller> caller;
    std::optional<SecondInstance> instance;
};

// Silent: no window, no display; the exit code, the result file and the log
// tell what happened.
TEST_P(Unattended, SilentRunNeedsNoDisplayAndTellsTheOutcome)
{
    const OutcomeCase& c = GetParam();
    PreparedCase prepared(c, "silent");
    const UpdateRun& run = prepared.run;
    const std::optional<SecondInstance>& instance = prepared.instance;
    // A snapshot of the destination tree, so a run that did not apply can be shown to have changed
    // nothing.
    const auto before = run.DestinationTree();
    Process helper = run.StartWithoutDisplay(prepared.Descriptors());
    EXPECT_EQ(helper.WaitForExit(), c.exitCode) << helper.Stderr();

    const uh_result result = ReadResult(run.dir / "result.ini");
    EXPECT_EQ(result.outcome, c.outcome);
    if (c.reason.empty()) {
        EXPECT_STREQ(result.reasons, "");
    } else {
        EXPECT_THAT(result.reasons, HasSubstr(c.reason));
    }
    EXPECT_STREQ(result.verification, "not verified");
    // started must look like an ISO 8601 UTC time stamp in this century, ending in Z.
    EXPECT_THAT(result.started, MatchesRegex("20[0-9][0-9]-[0-9][0-9]-[0-9][0-9]T.*Z"));
    // The two times are compared as strings, which orders time stamps of one fixed form by time.
    EXPECT_LE(std::string(result.started), std::string(result.ended));
    if (c.outcome == UH_OUTCOME_APPLIED) {
        EXPECT_EQ(result.files_written, kNewVersionFiles);
        EXPECT_EQ(testsupport::ReadFile(run.dest / "data/settings.ini"), "version 2\n");
    } else {
        EXPECT_EQ(result.files_written, 0u);
        EXPECT_EQ(run.DestinationTree(), before);
    }
    // blockers is checked only when the case started a second instance.
    if (instance) {
        EXPECT_EQ(std::string(result.blockers), SecondInstance::Named(run, instance->Pid()));
    }
    EXPECT_EQ(fs::exists(run.archive), c.archiveKept);
    // The instructions file is removed in every case, whatever the outcome.
    EXPECT_FALSE(fs::exists(run.ini));

    // The log holds the same records, each behind a time stamp.
    const std::string log = testsupport::ReadFile(run.LogFolder() / "update-helper.log");
    // Each trace line must appear in the log after a time stamp ending in Z and the helper's pid
    // in brackets, e.g. "...Z [1234] line".
    for (const std::string& line : helper.TraceLines())
        EXPECT_THAT(log, HasSubstr("Z [" + std::to_string(helper.Pid()) + "] " + line + "\n"));
}

// Passive: the window shows the progress, asks nothing and closes itself.
TEST_P(Unattended, PassiveRunAsksNothingAndClosesItself)
{
    const OutcomeCase& c = GetParam();
    PreparedCase prepared(c, "passive");
    const UpdateRun& run = prepared.run;
    Program helper = run.Start(std::nullopt, prepared.Descriptors());
    EXPECT_EQ(helper.WaitForExit(), c.exitCode) << helper.Stderr();
    EXPECT_EQ(ReadResult(run.dir / "result.ini").outcome, c.outcome);
    EXPECT_EQ(fs::exists(run.archive), c.archiveKept);
    if (c.outcome == UH_OUTCOME_APPLIED) {
        EXPECT_THAT(helper.TraceLines(),
                    Contains("Cannot run application '" + (run.dest / "sample-app").string() + "'."))
            << "Run is not offered";
    }
}

// Each case's name becomes the test's suffix, e.g.
// Cases/Unattended.SilentRunNeedsNoDisplayAndTellsTheOutcome/Applied.
INSTANTIATE_TEST_SUITE_P(Cases, Unattended, ::testing::ValuesIn(kOutcomeCases),
                         [](const ::testing::TestParamInfo<OutcomeCase>& p) { return std::string(p.param.name); });

// The passive window is there to be seen while the update waits.
TEST(Passive, TheWindowShowsTheWaitAndNoQuestion)
{
    UpdateRun run;
    run.MakeArchive(kNewVersion);
    // WaitSeconds 2, with a blocker that never ends, makes the passive run give up after waiting;
    // hence exit 1 and the archive kept.
    WriteKeys(run, UsualKeys(run), {{"Interaction", "passive"}, {"WaitSeconds", "2"}});
    SecondInstance instance(run);
    Program helper = run.Start();
    Window w = helper.WaitForWindow(kCaption);
    helper.WaitForTraceLine("Blocker: " + SecondInstance::Named(run, instance.Pid()));
    EXPECT_EQ(helper.WaitForExit(), 1);
    // Among the helper's windows at the end, none may be a Warning, because a passive run never
    // asks.
    for (const WindowInfo& info : helper.Windows())
        EXPECT_NE(info.title, "Warning");
    EXPECT_TRUE(fs::exists(run.archive));
}

// Closing the passive window while it waits is the user's Abort.
TEST(Passive, ClosingTheWindowWhileItWaitsAbortsTheUpdate)
{
    UpdateRun run;
    run.MakeArchive(kNewVersion);
    WriteKeys(run, UsualKeys(run), {{"Interaction", "passive"}, {"Instance", "3"}});
    Caller caller(120);
    const auto before = run.DestinationTree();
    Program helper = run.Start(std::nullopt, {{3, caller.Pidfd()}});
    Window w = helper.WaitForWindow(kCaption);
    // The window is closed only after a wait has returned 258, so the close lands while the helper
    // is still waiting. The Duration allows up to 30000 for that line to appear.
    helper.WaitForTraceLine("WaitForSingleObject returned 258", Duration{30000});
    w.Close();
    // Closing the window gives exit code 2, where an abort chosen in the dialog gives 0.
    EXPECT_EQ(helper.WaitForExit(), 2);
    const uh_result result = ReadResult(run.dir / "result.ini");
    EXPECT_EQ(result.outcome, UH_OUTCOME_ABORTED);
    EXPECT_EQ(run.DestinationTree(), before);
    EXPECT_TRUE(fs::exists(run.archive));
}

// Without ResultFilename a failed update deletes its archive, as it always did.
TEST(Results, WithoutAResultFileAFailedUpdateStillDeletesTheArchive)
{
    UpdateRun run;
    run.MakeArchive({{"../escape.txt", "out"}});
    // Dropping ResultFilename brings back the old behaviour: a failure deletes the archive, and no
    // result file is written.
    WriteKeys(run, UsualKeys(run), {{"ResultFilename", std::nullopt}, {"Interaction", "silent"}});
    Process helper = run.StartWithoutDisplay();
    EXPECT_EQ(helper.WaitForExit(), 1);
    EXPECT_FALSE(fs::exists(run.archive));
    EXPECT_FALSE(fs::exists(run.dir / "result.ini"));
}

// Run starts the application with the result's path in its environment, and
// the result is already there when it starts.
TEST(Results, RunHandsTheResultToTheApplication)
{
    UpdateRun run;
    run.MakeArchive(kNewVersion);
    WriteKeys(run, UsualKeys(run), {});
    Program helper = run.Start();
    Window w = helper.WaitForWindow(kCaption);
    WaitForCompletion(w);
    // This click in the finished window is the Run press the test depends on.
    w.ClickCentre(Rect{368, 40, 73, 25});
    EXPECT_EQ(helper.WaitForExit(), 0);
    // The application runs after the helper has exited, so the test polls for its output for up to
    // about 5 s.
    for (int i = 0; i < 100 && !fs::exists(run.dest / "result-seen"); ++i)
        usleep(50000);
    EXPECT_EQ(testsupport::ReadFile(run.dest / "ran-with"), (run.dir / "result.ini").string() + "\n");
    // The copy the application made already says applied, so the result was complete before the
    // application started.
    EXPECT_THAT(testsupport::ReadFile(run.dest / "result-seen"), HasSubstr("result=applied\n"));
}

// A link planted at the result's name is replaced, never written through.
TEST(Results, ALinkPlantedAtTheResultsNameIsReplacedNotFollowed)
{
    UpdateRun run;
    run.MakeArchive(kNewVersion);
    WriteKeys(run, UsualKeys(run), {{"Interaction", "silent"}});
    testsupport::WriteFile(run.dir / "victim", "precious\n");
    // result.ini starts as a link to victim. The run must leave victim untouched and put a regular
    // file in the link's place.
    fs::create_symlink(run.dir / "victim", run.dir / "result.ini");
    Process helper = run.StartWithoutDisplay();
    EXPECT_EQ(helper.WaitForExit(), 0);
    EXPECT_EQ(testsupport::ReadFile(run.dir / "victim"), "precious\n");
    EXPECT_FALSE(fs::is_symlink(run.dir / "result.ini"));
    EXPECT_EQ(ReadResult(run.dir / "result.ini").outcome, UH_OUTCOME_APPLIED);
    struct stat st {};
    // lstat looks at result.ini itself rather than at what a link would lead to, and its mode must
    // be 0600.
    ASSERT_EQ(lstat((run.dir / "result.ini").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
}

// ---------------------------------------------------------------- the log

TEST(Log, IsPrivateAndKeptUnderOneMebibyteByRotatingOneOldFile)
{
    UpdateRun run;
    run.MakeArchive(kNewVersion);
    WriteKeys(run, UsualKeys(run), {{"Interaction", "silent"}});
    fs::create_directories(run.LogFolder());
    fs::permissions(run.LogFolder(), fs::perms(0700));
    // 1 MiB less 100 bytes, which is 1048476 bytes, so this run's records push the log past the
    // limit.
    const std::string earlier(1024 * 1024 - 100, 'e');
    testsupport::WriteFile(run.LogFolder() / "update-helper.log", earlier, 0600);
    testsupport::WriteFile(run.LogFolder() / "update-helper.log.1", "the oldest\n", 0600);
    Process helper = run.StartWithoutDisplay();
    EXPECT_EQ(helper.WaitForExit(), 0);
    // The earlier log, with what fitted below the limit, is the one old file.
    const std::string old = testsupport::ReadFile(run.LogFolder() / "update-helper.log.1");
    // The rotated file begins with the earlier log and replaces the previous .1 file ("the
    // oldest"). A single old file is kept, and it also stays under 1 MiB.
    EXPECT_TRUE(old.starts_with(earlier)) << old.substr(0, 100);
    EXPECT_LT(old.size(), 1024u * 1024u);
    const std::string log = testsupport::ReadFile(run.LogFolder() / "update-helper.log");
    EXPECT_LT(log.size(), 1024u * 1024u);
    // No run of 100 'e's may remain, so the current log holds none of the earlier content.
    EXPECT_EQ(log.find('e' + std::string(99, 'e')), std::string::npos);
    EXPECT_THAT(log, HasSubstr("] Processing application update file " + run.ini.string() + "\n"));
    EXPECT_THAT(log, HasSubstr("] Result written to " + (run.dir / "result.ini").string() + ": applied\n"));
}

TEST(Log, AFreshLogIsMadePrivateAndALinkPlantedInItsPlaceIsNotFollowed)
{
    {
        UpdateRun run;
        run.MakeArchive(kNewVersion);
        WriteKeys(run, UsualKeys(run), {{"Interaction", "silent"}});
        Process helper = run.StartWithoutDisplay();
        EXPECT_EQ(helper.WaitForExit(), 0);
        // Both checks use lstat, so the modes read are those of the folder and the file
        // themselves.
        struct stat folder {}, file {};
        ASSERT_EQ(lstat(run.LogFolder().c_str(), &folder), 0);
        ASSERT_EQ(lstat((run.LogFolder() / "update-helper.log").c_str(), &file), 0);
        EXPECT_EQ(folder.st_mode & 07777, 0700u);
        EXPECT_EQ(file.st_mode & 07777, 0600u);
        EXPECT_THAT(helper.TraceLines(), Not(Contains(HasSubstr("Cannot keep the log"))));
    }
    {
        UpdateRun run;
        run.MakeArchive(kNewVersion);
        WriteKeys(run, UsualKeys(run), {{"Interaction", "silent"}});
        fs::create_directories(run.LogFolder());
        fs::permissions(run.LogFolder(), fs::perms(0700));
        testsupport::WriteFile(run.dir / "victim", "precious\n");
        // The log name is a link to victim. The update still applies, victim keeps its text, and
        // the trace says why there is no log.
        fs::create_symlink(run.dir / "victim", run.LogFolder() / "update-helper.log");
        Process helper = run.StartWithoutDisplay();
        EXPECT_EQ(helper.WaitForExit(), 0) << "the update goes on without its log";
        EXPECT_EQ(testsupport::ReadFile(run.dir / "victim"), "precious\n");
        EXPECT_THAT(helper.TraceLines(), Contains(HasSubstr("Cannot keep the log: cannot open the log in ")));
    }
}

// ---------------------------------------------------------------- as an ordinary user

// The helper run by an ordinary user (a uid of its own, no passwd entry):
// the log goes to the default state folder in that user's home, made private;
// the user's own second instance is found and named; nothing needs root.
TEST(OrdinaryUser, FindsItsOwnBlockersAndKeepsItsLogInItsHome)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to become another user";
    // A uid with no passwd entry of its own, used for both uid and gid through setpriv.
    constexpr int kUid = 64025;
    const std::string ids[] = {"--reuid=" + std::to_string(kUid), "--regid=" + std::to_string(kUid),
                               "--clear-groups"};
    // The program and its unzip library where that user can reach them.
    testsupport::TempDir bin("uh-bin");
    // A 0755 folder that the other user can enter, holding a copy of the helper and its unzip
    // library files. copy_symlinks copies links as links rather than the files they lead to.
    fs::permissions(bin.Path(), fs::perms(0755));
    const fs::path built = fs::path(UPDATE_HELPER).parent_path();
    fs::copy_file(UPDATE_HELPER, bin / "update-helper");
    for (const auto& entry : fs::directory_iterator(built)) {
        if (entry.path().filename().string().starts_with("libunziplib.so"))
            fs::copy(entry.path(), bin / entry.path().filename().string(), fs::copy_options::copy_symlinks);
    }

    UpdateRun run;
    run.MakeArchive(kNewVersion);
    WriteKeys(run, UsualKeys(run), {{"Interaction", "silent"}, {"WaitSeconds", "1"}});
    testsupport::WriteFile(run.dest / "sample-app", kOldVersionHoldingSettings, 0755);
    fs::create_directories(run.dir / "home");
    // The whole run folder is handed to that user, so both the instance and the helper, running as
    // that user, can use it.
    ASSERT_EQ(testsupport::Run("chown -R " + std::to_string(kUid) + ":" + std::to_string(kUid) + " " +
                               testsupport::Quote(run.dir.Path().string())),
              0);
    fs::permissions(run.dir.Path(), fs::perms(0755));

    LaunchOptions instanceOptions;
    instanceOptions.program = "setpriv";
    instanceOptions.args = {ids[0], ids[1], ids[2], (run.dest / "sample-app").string()};
    // The old program runs as the same user and holds the settings, so this user's own process is
    // the blocker.
    Process instance(instanceOptions);
    for (int i = 0; i < 200 && instance.Stdout().find("holding") == std::string::npos; ++i)
        usleep(25000);
    ASSERT_NE(instance.Stdout().find("holding"), std::string::npos) << instance.Stderr();

    LaunchOptions options;
    options.program = "setpriv";
    options.args = {ids[0], ids[1], ids[2], (bin / "update-helper").string(), run.ini.string()};
    options.workingDirectory = run.dir.Path();
    // Without display variables the run is headless. Without XDG_STATE_HOME the log goes to the
    // default folder under HOME, set just below.
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "XDG_STATE_HOME", "XDG_RUNTIME_DIR"})
        options.environment[name] = std::nullopt;
    options.environment["HOME"] = (run.dir / "home").string();
    Process helper(options);
    // WaitSeconds 1 with the blocker still running makes the silent run give up with 1, leaving
    // settings.ini at version 1.
    EXPECT_EQ(helper.WaitForExit(), 1) << helper.Stderr();
    EXPECT_THAT(helper.TraceLines(), Contains("Blocker: " + SecondInstance::Named(run, instance.Pid())));
    EXPECT_EQ(ReadResult(run.dir / "result.ini").outcome, UH_OUTCOME_FAILED);
    EXPECT_EQ(testsupport::ReadFile(run.dest / "data/settings.ini"), "version 1\n");

    const fs::path folder = run.dir / "home/.local/state/update-helper";
    struct stat st {};
    ASSERT_EQ(lstat(folder.c_str(), &st), 0) << helper.Stderr();
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    // The log folder must belong to the user who ran the helper, not to root.
    EXPECT_EQ(st.st_uid, static_cast<uid_t>(kUid));
    ASSERT_EQ(lstat((folder / "update-helper.log").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_THAT(testsupport::ReadFile(folder / "update-helper.log"), HasSubstr("] Update given up: "));
}
