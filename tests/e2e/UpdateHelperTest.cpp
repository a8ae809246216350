// The real update helper under a virtual X server, with real caller
// processes holding pidfds, answered by key presses and clicks as a person
// would answer it.
#include "UpdateRun.h"

#include "TestSupport.h"
#include "ToolArchives.h"

#include <csignal>
#include <cstdlib>
#include <functional>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace fs = std::filesystem;
using namespace e2e;
using testing::Contains;
using testing::ElementsAre;
using testing::ElementsAreArray;
using testing::HasSubstr;
using testing::Not;

namespace {

constexpr const char* kCaption = "Application Update";
// The designed client rectangles of the window's controls.
constexpr Rect kRunButton{368, 40, 73, 25};
constexpr Rect kOkButton{368, 8, 75, 25};
constexpr Rect kList{8, 128, 353, 129};
constexpr Rect kMessageLabel{8, 4, 353, 37};
// The client heights of the compact and the full window.
constexpr int kCompactClientHeight = 99;
constexpr int kFullClientHeight = 266;
// Each wait for the caller lasts this long before the question comes.
constexpr Duration kSliceAndMore{15000};

constexpr const char* kNotVerified = "The archive was not verified: no PublicKey or Sha256 was given";

std::string DeletionTrace(const fs::path& File, bool Deleted)
{
    return "Deleting file " + File.string() + "; Result code = " + (Deleted ? "1" : "0");
}

std::vector<std::string> StartTrace(const UpdateRun& Run, const std::string& Instance,
                                    const std::string& Executable = "sample-app")
{
    return {"Processing application update file " + Run.ini.string(), "INI Calling application instance: " + Instance,
            "INI Update filename: " + Run.archive.string(), "INI Dest directory: " + Run.dest.string(),
            "INI Application executable: " + Executable, kNotVerified};
}

std::vector<std::string> Concat(std::vector<std::string> A, const std::vector<std::string>& B)
{
    A.insert(A.end(), B.begin(), B.end());
    return A;
}

const std::vector<std::pair<std::string, std::string>> kNewVersion = {
    {"sample-app", "#!/bin/sh\necho \"version 2\" > \"$(dirname \"$0\")/ran-version-2\"\n"},
    {"data/", ""},
    {"data/settings.ini", "version 2\n"},
    {"data/big.bin", testsupport::PseudoRandomBytes(200000)},
};

// Waits until a trace record of Source equals Line; Source may have ended,
// as a caller does while the helper it started writes on.
void WaitForRecord(const Process& Source, const std::string& Line)
{
    for (int i = 0; i < 400; ++i) {
        const auto lines = Source.TraceLines();
        if (std::find(lines.begin(), lines.end(), Line) != lines.end())
            return;
        usleep(50000);
    }
    FAIL() << "no trace record \"" << Line << "\" in:\n" << Source.Stderr();
}

// Waits for the completed window: full height.
void WaitForCompletion(const Window& W)
{
    for (int i = 0; i < 200 && W.Geometry().height != kFullClientHeight; ++i)
        usleep(50000);
    ASSERT_EQ(W.Geometry().height, kFullClientHeight);
}

// ---------------------------------------------------------------- start-up

class WrongArgumentCount : public ::testing::TestWithParam<std::vector<std::string>> {};

TEST_P(WrongArgumentCount, ShowsTheUsageAndEndsWithoutAWindow)
{
    UpdateRun run;
    run.WriteUsualInstructions("0");
    run.MakeArchive(kNewVersion);
    Program helper = run.Start(GetParam());
    Window dialog = helper.WaitForWindow("Error");
    EXPECT_EQ(DialogText(dialog),
              DialogText("Error", "Update: Invalid command-line specified.\n\nUsage: Update <INI Filename>", "OK"));
    for (const WindowInfo& w : helper.Windows())
        EXPECT_FALSE(w.viewable && w.title == kCaption) << "the update window is never shown";
    dialog.PressKeys("Escape"); // no Cancel button: Escape does nothing
    dialog.PressButton("OK");
    EXPECT_EQ(helper.WaitForExit(), 0);
    EXPECT_THAT(helper.TraceLines(), ElementsAre(DeletionTrace("", false), DeletionTrace("", false)));
    EXPECT_TRUE(fs::exists(run.ini)) << "nothing named: nothing deleted";
}

INSTANTIATE_TEST_SUITE_P(Counts, WrongArgumentCount,
                         ::testing::Values(std::vector<std::string>{}, std::vector<std::string>{"one.ini", "two.ini"}),
                         [](const ::testing::TestParamInfo<std::vector<std::string>>& p) {
                             return p.param.empty() ? std::string("None") : std::string("Two");
                         });

TEST(StartUp, DamagedArchiveGivesTheApplicationErrorAndExitCode1)
{
    UpdateRun run;
    run.WriteUsualInstructions("0");
    testsupport::WriteFile(run.archive, std::string(64, 'x'));
    Program helper = run.Start();
    Window box = helper.WaitForWindow("Application Error");
    EXPECT_EQ(DialogText(box),
              DialogText("Application Error",
                         "Exception EStreamError in module update-helper.\nError 1 reading Zip File.", "OK"));
    box.PressButton("OK");
    EXPECT_EQ(helper.WaitForExit(), 1);
    EXPECT_THAT(helper.TraceLines(),
                ElementsAreArray(
                    Concat(StartTrace(run, "0"), {DeletionTrace(run.ini, true), DeletionTrace(run.archive, true)})));
    EXPECT_FALSE(fs::exists(run.ini));
    EXPECT_FALSE(fs::exists(run.archive));
}

TEST(StartUp, OneArgumentWithBlanksIsTakenWhole)
{
    UpdateRun run;
    const fs::path ini = run.dir / "my update instructions.ini";
    run.WriteUsualInstructions("0");
    fs::rename(run.ini, ini);
    run.MakeArchive(kNewVersion);
    Program helper = run.Start(std::vector<std::string>{ini.string()});
    Window w = helper.WaitForWindow(kCaption);
    WaitForCompletion(w);
    w.Close();
    EXPECT_EQ(helper.WaitForExit(), 0);
    EXPECT_THAT(helper.TraceLines(), Contains("Processing application update file " + ini.string()));
    EXPECT_FALSE(fs::exists(ini));
}

// ---------------------------------------------------------------- paths

// The helper is started in the caller's folder with relative names. The
// destination holds files of the same names, which must be neither read as the
// archive nor deleted at the end.
TEST(Paths, RelativeNamesMeanTheStartFolderForTheWholeRun)
{
    UpdateRun run;
    run.MakeArchive(kNewVersion);
    fs::rename(run.archive, run.dir / "upd.zip");
    run.WriteInstructions({{"Instance", "0"},
                           {"Name", "Sample App"},
                           {"Executable", "sample-app"},
                           {"UpdateFilename", "upd.zip"},
                           {"DestinationDirectory", run.dest.string()}});
    testsupport::WriteFile(run.dest / "update.ini", "the application's own settings");
    testsupport::WriteFile(run.dest / "upd.zip", "the application's own data");
    Program helper = run.Start(std::vector<std::string>{"update.ini"});
    Window w = helper.WaitForWindow(kCaption);
    WaitForCompletion(w);
    w.PressButton("OK");
    EXPECT_EQ(helper.WaitForExit(), 0);
    EXPECT_EQ(testsupport::ReadFile(run.dest / "data/settings.ini"), "version 2\n") << helper.Describe();
    EXPECT_EQ(testsupport::ReadFile(run.dest / "update.ini"), "the application's own settings");
    EXPECT_EQ(testsupport::ReadFile(run.dest / "upd.zip"), "the application's own data");
    EXPECT_FALSE(fs::exists(run.dir / "update.ini"));
    EXPECT_FALSE(fs::exists(run.dir / "upd.zip"));
    EXPECT_THAT(helper.TraceLines(), Contains("INI Update filename: upd.zip"));
    EXPECT_THAT(helper.TraceLines(), Contains(DeletionTrace(run.dir / "upd.zip", true)));
}

TEST(Paths, AnExecutableFoundInTheStartFolderIsTheOneRunStarts)
{
    UpdateRun run;
    run.MakeArchive({{"data/settings.ini", "version 2\n"}});
    testsupport::WriteFile(run.dir / "launcher", "#!/bin/sh\ntouch \"$(dirname \"$0\")/launcher-ran\"\n");
    fs::permissions(run.dir / "launcher", fs::perms(0755));
    run.WriteUsualInstructions("0", "launcher");
    Program helper = run.Start();
    Window w = helper.WaitForWindow(kCaption);
    WaitForCompletion(w);
    w.ClickCentre(kRunButton);
    EXPECT_EQ(helper.WaitForExit(), 0);
    EXPECT_THAT(helper.TraceLines(), Contains("Running " + (run.dir / "launcher").string() + "..."));
    for (int i = 0; i < 100 && !fs::exists(run.dir / "launcher-ran"); ++i)
        usleep(50000);
    EXPECT_TRUE(fs::exists(run.dir / "launcher-ran"));
}

struct DestinationCase {
    const char* name;
    std::function<fs::path(const UpdateRun&)> make;
    const char* why;
};
UH_CASE_PRINTED_AS(DestinationCase, name)

class UnusableDestination : public ::testing::TestWithParam<DestinationCase> {};

// Before, the library wrote the update into the start folder and the window
// said "Update complete".
TEST_P(UnusableDestination, FailsTheUpdateAndWritesNothingAnywhere)
{
    const DestinationCase& c = GetParam();
    UpdateRun run;
    run.MakeArchive(kNewVersion);
    const fs::path dest = c.make(run);
    run.WriteInstructions({{"Instance", "0"},
                           {"Name", "Sample App"},
                           {"Executable", "sample-app"},
                           {"UpdateFilename", run.archive.string()},
                           {"DestinationDirectory", dest.string()}});
    const auto startFolder = testsupport::DescribeTree(run.dir.Path());
    Program helper = run.Start();
    Window w = helper.WaitForWindow(kCaption);
    const std::string failure = helper.WaitForTrace(
        [](const std::string& Line) { return Line.rfind("Update failed: ", 0) == 0; }, "the failure");
    EXPECT_EQ(failure, "Update failed: The destination folder cannot be used: " + dest.string() + "/ " + c.why);
    WaitForCompletion(w);
    w.PressButton("OK");
    EXPECT_EQ(helper.WaitForExit(), 0);
    auto after = testsupport::DescribeTree(run.dir.Path());
    auto expected = startFolder;
    std::erase_if(expected, [&](const std::string& Entry) {
        return Entry.rfind("update.ini ", 0) == 0 || Entry.rfind("update.zip ", 0) == 0;
    });
    EXPECT_EQ(after, expected) << "only the instructions and the archive went";
}

INSTANTIATE_TEST_SUITE_P(Cases, UnusableDestination,
                         ::testing::Values(DestinationCase{"Missing",
                                                           [](const UpdateRun& r) { return r.dir / "NotInstalled"; },
                                                           "does not exist"},
                                           DestinationCase{"AFile",
                                                           [](const UpdateRun& r) {
                                                               testsupport::WriteFile(r.dir / "a-file", "x");
                                                               return r.dir / "a-file";
                                                           },
                                                           "is not a folder"}),
                         [](const ::testing::TestParamInfo<DestinationCase>& p) { return std::string(p.param.name); });

// ---------------------------------------------------------------- archives of real tools

class ToolArchiveUpdate : public ::testing::TestWithParam<testsupport::ToolArchive> {};

TEST_P(ToolArchiveUpdate, StartsExtractsAndCompletes)
{
    UpdateRun run;
    testsupport::TempDir source;
    testsupport::MakeSampleTree(source.Path());
    fs::rename(testsupport::MakeToolArchive(GetParam(), source.Path()), run.archive);
    run.WriteUsualInstructions("0");
    Program helper = run.Start();
    Window w = helper.WaitForWindow(kCaption);
    WaitForCompletion(w);
    const fs::path shot = run.dir / "completed.png";
    w.Screenshot(shot);
    EXPECT_GT(ColoursIn(shot, kList), 10) << "the list shows the members";
    w.PressButton("OK");
    EXPECT_EQ(helper.WaitForExit(), 0);
    EXPECT_THAT(helper.TraceLines(), Not(Contains(HasSubstr("Update failed"))));
    EXPECT_EQ(testsupport::DescribeTree(run.dest / "top"), testsupport::DescribeTree(source / "top"));
    EXPECT_FALSE(fs::exists(run.archive));
}

INSTANTIATE_TEST_SUITE_P(Tools, ToolArchiveUpdate, ::testing::ValuesIn(testsupport::ToolArchives()),
                         [](const ::testing::TestParamInfo<testsupport::ToolArchive>& p) {
                             return std::string(p.param.name);
                         });

// ---------------------------------------------------------------- the window on a desktop

// Under a window manager a window is drawn only once it has been framed,
// which came after the first blocking wait had begun: the window stayed black
// for the whole first ten seconds, and a close went unseen until they ended.
TEST(Desktop, TheWindowIsDrawnBeforeTheFirstWaitAndAnswersDuringIt)
{
    UpdateRun run;
    Caller caller(120);
    run.WriteUsualInstructions("10");
    run.MakeArchive(kNewVersion);
    const auto before = run.DestinationTree();
    Program helper = run.Start(std::nullopt, {{10, caller.Pidfd()}}, XServer::SharedWithWindowManager());
    Window w = helper.WaitForWindow(kCaption);
    usleep(1500000); // well inside the first wait
    const fs::path shot = run.dir / "waiting.png";
    w.Screenshot(shot);
    EXPECT_GT(ColoursIn(shot, kMessageLabel), 10) << "the waiting text is drawn";
    ASSERT_THAT(helper.TraceLines(), Not(Contains(HasSubstr("WaitForSingleObject returned"))));

    w.Close();
    w.WaitUntilGone();
    EXPECT_THAT(helper.TraceLines(), Not(Contains(HasSubstr("WaitForSingleObject returned"))))
        << "the window went while the first wait still ran";
    // The wait runs its time; then the question is not asked of a closed
    // window, and the update is given up.
    EXPECT_EQ(helper.WaitForExit(kSliceAndMore), 0);
    EXPECT_THAT(
        helper.TraceLines(),
        ElementsAreArray(Concat(StartTrace(run, "10"),
                                {"WaitForSingleObject returned 258", "Timeout waiting for calling application to exit.",
                                 DeletionTrace(run.ini, true), DeletionTrace(run.archive, true)})));
    EXPECT_EQ(run.DestinationTree(), before);
}

// The same window in the same place in every run, centred, with and without
// a window manager's frame.
TEST(Desktop, TheWindowIsCentredInEveryRun)
{
    for (XServer* server : {&XServer::Shared(), &XServer::SharedWithWindowManager()}) {
        std::optional<Rect> first;
        for (int round = 0; round < 2; ++round) {
            UpdateRun run;
            Caller caller(60);
            run.WriteUsualInstructions("10");
            run.MakeArchive(kNewVersion);
            Program helper = run.Start(std::nullopt, {{10, caller.Pidfd()}}, *server);
            Window w = helper.WaitForWindow(kCaption);
            usleep(1000000); // placed once its frame is known
            const Rect at = w.Frame();
            EXPECT_LE(std::abs(at.x + at.width / 2 - server->Width() / 2), 2) << at;
            EXPECT_LE(std::abs(at.y + at.height / 2 - server->Height() / 2), 2) << at;
            if (first) {
                EXPECT_EQ(at, *first) << "a different place in another run";
            }
            first = at;
        }
    }
}

// ---------------------------------------------------------------- installed

// The helper as installed, by `cmake --install` into a prefix or by the
// Debian package: UH_INSTALLED_HELPER names it (scripts/package-test.sh sets
// it); without it there is nothing installed to try.
TEST(Installed, RunsARealUpdateWithTheLibraryOfItsInstallation)
{
    const char* installed = std::getenv("UH_INSTALLED_HELPER");
    if (!installed)
        GTEST_SKIP() << "UH_INSTALLED_HELPER names no installed helper";
    UpdateRun run;
    run.program = installed;
    run.WriteUsualInstructions("0");
    run.MakeArchive(kNewVersion);
    Program helper = run.Start();
    Window w = helper.WaitForWindow(kCaption);
    WaitForCompletion(w);
    w.PressButton("OK");
    EXPECT_EQ(helper.WaitForExit(), 0);
    EXPECT_EQ(testsupport::ReadFile(run.dest / "data/settings.ini"), "version 2\n");
    EXPECT_FALSE(fs::exists(run.archive));
    // Its own copy of the unzip library, found through its run path.
    const CommandResult libraries = RunCommand({.program = "ldd", .args = {installed}});
    const fs::path prefix = fs::path(installed).parent_path().parent_path();
    EXPECT_THAT(libraries.out, HasSubstr("libunziplib.so.1 => " + prefix.string())) << libraries.out;
}

// ---------------------------------------------------------------- waiting

TEST(Waiting, AbortDiscardsTheUpdate)
{
    UpdateRun run;
    Caller caller(120);
    run.WriteUsualInstructions("10");
    run.MakeArchive(kNewVersion);
    const auto before = run.DestinationTree();
    Program helper = run.Start(std::nullopt, {{10, caller.Pidfd()}});

    Window w = helper.WaitForWindow(kCaption);
    EXPECT_EQ(w.Geometry().width, 447);
    EXPECT_EQ(w.Geometry().height, kCompactClientHeight);
    Window question = helper.WaitForWindow("Warning", kSliceAndMore);
    EXPECT_EQ(DialogText(question),
              DialogText("Warning",
                         "The update for the application 'Sample App' cannot be applied until the application is "
                         "closed.\n\nPlease close the application and click 'Retry'.If you would like to cancel the "
                         "update, click 'Abort'.",
                         "Abort   Retry"));
    question.PressKeys("Escape");
    usleep(300000);
    EXPECT_TRUE(question.Viewable()) << "Escape does not dismiss the question";
    question.PressButton("Abort");

    EXPECT_EQ(helper.WaitForExit(), 0);
    EXPECT_THAT(
        helper.TraceLines(),
        ElementsAreArray(Concat(StartTrace(run, "10"),
                                {"WaitForSingleObject returned 258", "Timeout waiting for calling application to exit.",
                                 DeletionTrace(run.ini, true), DeletionTrace(run.archive, true)})));
    EXPECT_EQ(run.DestinationTree(), before) << "nothing was extracted";
}

TEST(Waiting, RetryWaitsAgainUntilTheCallerEnds)
{
    UpdateRun run;
    Caller caller(600);
    run.WriteUsualInstructions("10");
    run.MakeArchive(kNewVersion);
    Program helper = run.Start(std::nullopt, {{10, caller.Pidfd()}});

    for (int i = 0; i < 2; ++i) {
        Window question = helper.WaitForWindow("Warning", kSliceAndMore);
        question.PressButton("Retry");
        question.WaitUntilGone();
    }
    // The third wait is under way: the user closes the application now.
    caller.End();
    Window w = helper.WaitForWindow(kCaption);
    helper.WaitForTraceLine("WaitForSingleObject returned 0", kSliceAndMore);
    WaitForCompletion(w);
    w.PressButton("OK"); // OK has the focus at the end
    EXPECT_EQ(helper.WaitForExit(), 0);

    const std::vector<std::string> waits = {
        "WaitForSingleObject returned 258", "Timeout waiting for calling application to exit.",
        "WaitForSingleObject returned 258", "Timeout waiting for calling application to exit.",
        "WaitForSingleObject returned 0"};
    EXPECT_THAT(helper.TraceLines(),
                ElementsAreArray(Concat(Concat(StartTrace(run, "10"), waits),
                                        {DeletionTrace(run.ini, true), DeletionTrace(run.archive, true)})));
    EXPECT_EQ(testsupport::ReadFile(run.dest / "data/settings.ini"), "version 2\n");
}

struct HandleCase {
    const char* name;
    std::string instance;
    std::optional<std::string> waitTrace;
};
UH_CASE_PRINTED_AS(HandleCase, name)

class Handle : public ::testing::TestWithParam<HandleCase> {};

TEST_P(Handle, GoesStraightToTheExtractionWithoutAQuestion)
{
    const HandleCase& c = GetParam();
    UpdateRun run;
    Caller ended(0);
    run.WriteUsualInstructions(c.instance);
    run.MakeArchive(kNewVersion);
    Program helper = run.Start(std::nullopt, {{10, ended.Pidfd()}});
    Window w = helper.WaitForWindow(kCaption);
    WaitForCompletion(w);
    w.PressButton("OK");
    EXPECT_EQ(helper.WaitForExit(), 0);

    std::vector<std::string> expected = StartTrace(run, c.instance);
    if (c.waitTrace)
        expected.push_back(*c.waitTrace);
    expected.push_back(DeletionTrace(run.ini, true));
    expected.push_back(DeletionTrace(run.archive, true));
    EXPECT_THAT(helper.TraceLines(), ElementsAreArray(expected));
    EXPECT_EQ(testsupport::ReadFile(run.dest / "data/settings.ini"), "version 2\n");
}

INSTANTIATE_TEST_SUITE_P(Cases, Handle,
                         ::testing::Values(HandleCase{"None", "0", std::nullopt},
                                           HandleCase{"CallerAlreadyEnded", "10", "WaitForSingleObject returned 0"},
                                           HandleCase{"NotADescriptor", "77",
                                                      "WaitForSingleObject returned 4294967295"}),
                         [](const ::testing::TestParamInfo<HandleCase>& p) { return std::string(p.param.name); });

TEST(Waiting, HandleThatIsNoPidfdFailsTheWaitAndLeavesTheDescriptorAlone)
{
    // Low numbers are the helper's own descriptors: its standard streams and
    // its connection to the display. None is a process; none may be closed.
    for (const std::string instance : {"1", "3", "4", "5"}) {
        UpdateRun run;
        run.WriteUsualInstructions(instance);
        run.MakeArchive(kNewVersion);
        Program helper = run.Start();
        Window w = helper.WaitForWindow(kCaption);
        WaitForCompletion(w);
        w.PressButton("OK");
        EXPECT_EQ(helper.WaitForExit(), 0) << "Instance=" << instance;
        EXPECT_THAT(helper.TraceLines(), Contains("WaitForSingleObject returned 4294967295"));
        EXPECT_THAT(helper.TraceLines(), Contains(DeletionTrace(run.archive, true)));
    }
}

// ---------------------------------------------------------------- completion

TEST(Completion, ShowsTheListAndRunStartsTheNewVersion)
{
    UpdateRun run;
    run.WriteUsualInstructions("0");
    run.MakeArchive(kNewVersion);
    Program helper = run.Start();
    Window w = helper.WaitForWindow(kCaption);
    WaitForCompletion(w);

    const fs::path shot = run.dir / "completed.png";
    EXPECT_EQ(w.Screenshot(shot), (ImageSize{447, kFullClientHeight}));
    EXPECT_GT(ColoursIn(shot, kList), 10) << "the list shows the members";

    w.ClickCentre(kRunButton);
    EXPECT_EQ(helper.WaitForExit(), 0);
    EXPECT_THAT(helper.TraceLines(), Contains("Running " + (run.dest / "sample-app").string() + "..."));
    EXPECT_THAT(helper.TraceLines(), Not(Contains(HasSubstr("Cannot run application"))));
    // The started application outlives the helper and leaves its mark.
    for (int i = 0; i < 100 && !fs::exists(run.dest / "ran-version-2"); ++i)
        usleep(50000);
    EXPECT_TRUE(fs::exists(run.dest / "ran-version-2"));
    EXPECT_FALSE(fs::exists(run.archive));
}

TEST(Completion, WithoutAnExecutableRunIsNotOffered)
{
    UpdateRun run;
    run.WriteUsualInstructions("0", "not-there");
    run.MakeArchive(kNewVersion);
    Program helper = run.Start();
    Window w = helper.WaitForWindow(kCaption);
    WaitForCompletion(w);
    const fs::path shot = run.dir / "completed.png";
    w.Screenshot(shot);
    w.ClickCentre(kRunButton); // disabled: nothing happens
    usleep(300000);
    EXPECT_TRUE(w.Viewable());
    w.ClickCentre(kOkButton);
    EXPECT_EQ(helper.WaitForExit(), 0);
    EXPECT_THAT(helper.TraceLines(), Contains("Cannot run application '" + (run.dest / "not-there").string() + "'."));
}

TEST(Completion, RunWithTheExecutableGoneShowsTheErrorAndCloses)
{
    UpdateRun run;
    run.WriteUsualInstructions("0");
    run.MakeArchive({{"data/settings.ini", "version 2\n"}});
    Program helper = run.Start();
    Window w = helper.WaitForWindow(kCaption);
    WaitForCompletion(w);
    fs::remove(run.dest / "sample-app");
    w.ClickCentre(kRunButton);
    Window error = helper.WaitForWindow("Error");
    const std::string exe = (run.dest / "sample-app").string();
    EXPECT_EQ(DialogText(error),
              DialogText("Error", "The application '" + exe + "' was not found and could not be run.", "OK"));
    error.PressButton("OK");
    EXPECT_EQ(helper.WaitForExit(), 0);
    EXPECT_THAT(helper.TraceLines(), Contains("Could not run the application " + exe));
}

TEST(Completion, RefusedArchiveLeavesTheApplicationAsItWasAndSaysWhy)
{
    UpdateRun run;
    run.WriteUsualInstructions("0");
    run.MakeArchive({{"data/settings.ini", "version 2\n"}, {"../outside.txt", "escape"}});
    const auto before = run.DestinationTree();
    Program helper = run.Start();
    Window w = helper.WaitForWindow(kCaption);
    std::string failure;
    for (int i = 0; i < 200 && failure.empty(); ++i) {
        for (const std::string& line : helper.TraceLines()) {
            if (line.rfind("Update failed: ", 0) == 0)
                failure = line;
        }
        usleep(50000);
    }
    ASSERT_FALSE(failure.empty()) << helper.Describe();
    WaitForCompletion(w); // the reasons are listed where the updated files would be
    const fs::path shot = run.dir / "failed.png";
    w.Screenshot(shot);
    EXPECT_GT(ColoursIn(shot, kList), 10) << "the list shows the reason";
    w.ClickCentre(kRunButton); // not offered
    w.PressButton("OK");
    EXPECT_EQ(helper.WaitForExit(), 0);
    EXPECT_THAT(helper.TraceLines(), Not(Contains(HasSubstr("Running "))));
    EXPECT_THAT(helper.TraceLines(), Contains(HasSubstr("ZIP message: ")));
    EXPECT_EQ(run.DestinationTree(), before);
    EXPECT_FALSE(fs::exists(run.dir / "outside.txt"));
}

TEST(Completion, TheSampleCallerHandsOverItsOwnProcess)
{
    UpdateRun run;
    run.MakeArchive(kNewVersion);
    LaunchOptions options;
    options.program = SAMPLE_CALLER;
    options.args = {UPDATE_HELPER, run.archive.string(), run.dest.string(), "Sample App", "sample-app", "2"};
    options.workingDirectory = run.dir.Path();
    options.environment["XDG_RUNTIME_DIR"] = std::nullopt;
    options.environment["TMPDIR"] = run.dir.Path().string();
    // The helper inherits the caller's standard error, its trace channel, but
    // runs in a session of its own: it outlives the caller.
    Program caller(XServer::Shared(), options);
    Window w = XServer::Shared().WaitForWindow(kCaption);
    EXPECT_EQ(caller.WaitForExit(), 0);
    const std::string started = caller.Stdout();
    const auto at = started.find("(pid ");
    ASSERT_NE(at, std::string::npos) << started;
    const pid_t helper = std::stoi(started.substr(at + 5));
    struct EndHelper {
        pid_t pid;
        ~EndHelper() { kill(pid, SIGKILL); }
    } endHelper{helper};
    WaitForRecord(caller, "WaitForSingleObject returned 0");
    WaitForCompletion(w);
    w.PressButton("OK");
    w.WaitUntilGone();
    WaitForRecord(caller, DeletionTrace(run.archive, true));
    EXPECT_EQ(testsupport::ReadFile(run.dest / "data/settings.ini"), "version 2\n");
    const fs::path privateFolder = run.dir / ("update-helper-" + std::to_string(geteuid()));
    EXPECT_TRUE(fs::is_directory(privateFolder));
    EXPECT_TRUE(fs::is_empty(privateFolder)) << "the helper deleted its instructions";
}

} // namespace
