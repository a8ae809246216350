// The real update helper under a virtual X server, with real caller
// processes holding pidfds, answered by key presses and clicks as a person
// would answer it.
#include "UpdateRun.h"

#include "TestSupport.h"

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
// The client heights of the compact and the full window.
constexpr int kCompactClientHeight = 99;
constexpr int kFullClientHeight = 266;
// Each wait for the caller lasts this long before the question comes.
constexpr Duration kSliceAndMore{15000};

std::string DeletionTrace(const fs::path& File, bool Deleted)
{
    return "Deleting file " + File.string() + "; Result code = " + (Deleted ? "1" : "0");
}

std::vector<std::string> StartTrace(const UpdateRun& Run, const std::string& Instance,
                                    const std::string& Executable = "sample-app")
{
    return {"Processing application update file " + Run.ini.string(),
            "INI Calling application instance: " + Instance,
            "INI Update filename: " + Run.archive.string(),
            "INI Dest directory: " + Run.dest.string(),
            "INI Application executable: " + Executable};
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
    EXPECT_THAT(helper.TraceLines(), ElementsAreArray(Concat(StartTrace(run, "0"), {DeletionTrace(run.ini, true),
                                                                                  DeletionTrace(run.archive, true)})));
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
    EXPECT_THAT(helper.TraceLines(),
                ElementsAreArray(Concat(StartTrace(run, "10"),
                                        {"WaitForSingleObject returned 258",
                                         "Timeout waiting for calling application to exit.",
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

    const std::vector<std::string> waits = {"WaitForSingleObject returned 258",
                                            "Timeout waiting for calling application to exit.",
                                            "WaitForSingleObject returned 258",
                                            "Timeout waiting for calling application to exit.",
                                            "WaitForSingleObject returned 0"};
    EXPECT_THAT(helper.TraceLines(), ElementsAreArray(Concat(Concat(StartTrace(run, "10"), waits),
                                                             {DeletionTrace(run.ini, true),
                                                              DeletionTrace(run.archive, true)})));
    EXPECT_EQ(testsupport::ReadFile(run.dest / "data/settings.ini"), "version 2\n");
}

struct HandleCase {
    const char* name;
    std::string instance;
    std::optional<std::string> waitTrace;
};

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

INSTANTIATE_TEST_SUITE_P(
    Cases, Handle,
    ::testing::Values(HandleCase{"None", "0", std::nullopt},
                      HandleCase{"CallerAlreadyEnded", "10", "WaitForSingleObject returned 0"},
                      HandleCase{"NotADescriptor", "77", "WaitForSingleObject returned 4294967295"}),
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
    EXPECT_THAT(helper.TraceLines(),
                Contains("Cannot run application '" + (run.dest / "not-there").string() + "'."));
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

TEST(Completion, RefusedArchiveLeavesTheApplicationAsItWas)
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
    EXPECT_EQ(w.Geometry().height, kCompactClientHeight) << "no list of updated files";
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
    options.args = {UPDATE_HELPER, run.ini.string(), run.archive.string(), run.dest.string(), "Sample App",
                    "sample-app", "2"};
    options.workingDirectory = run.dir.Path();
    // The helper inherits the caller's standard error, its trace channel,
    // and its process group, which the harness ends at the end.
    Program caller(XServer::Shared(), options);
    Window w = XServer::Shared().WaitForWindow(kCaption);
    EXPECT_EQ(caller.WaitForExit(), 0);
    WaitForRecord(caller, "WaitForSingleObject returned 0");
    WaitForCompletion(w);
    w.PressButton("OK");
    w.WaitUntilGone();
    WaitForRecord(caller, DeletionTrace(run.archive, true));
    EXPECT_EQ(testsupport::ReadFile(run.dest / "data/settings.ini"), "version 2\n");
}

} // namespace
