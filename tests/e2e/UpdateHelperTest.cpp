// The real update helper under a virtual X server, with real caller
// processes holding pidfds, answered by key presses and clicks as a person
// would answer it.
#include "UpdateRun.h"

#include "RawArchives.h"
#include "TestSupport.h"
#include "ToolArchives.h"

#include <csignal>
#include <cstdlib>
#include <functional>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <optional>
#include <unistd.h>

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

// A program of Name in the destination (as the update brings it) and one
// planted in the start folder, each leaving "<Name>-ran" beside itself when
// it runs. Run is offered for what the destination holds before the update.
void PlantInBothFolders(const UpdateRun& Run, const std::string& Name)
{
    const std::string marks = "#!/bin/sh\ntouch \"$(dirname \"$0\")/" + Name + "-ran\"\n";
    Run.MakeArchive({{Name, marks}});
    testsupport::WriteFile(Run.dest / Name, "#!/bin/sh\n", 0755);
    testsupport::WriteFile(Run.dir / Name, marks, 0755);
}

void ExpectOnlyTheDestinationsRan(const UpdateRun& Run, const std::string& Name)
{
    const fs::path mark = Run.dest / (Name + "-ran");
    for (int i = 0; i < 100 && !fs::exists(mark); ++i)
        usleep(50000);
    EXPECT_TRUE(fs::exists(mark));
    EXPECT_FALSE(fs::exists(Run.dir / (Name + "-ran"))) << "the start folder's " << Name << " ran";
}

// The sample caller handing the run's update to the helper, started in the
// run's folder, its private folder there too.
LaunchOptions SampleCaller(const UpdateRun& Run, const std::string& Name, const std::string& Executable,
                           const std::string& Seconds)
{
    LaunchOptions options;
    options.program = SAMPLE_CALLER;
    options.args = {UPDATE_HELPER, Run.archive.string(), Run.dest.string(), Name, Executable, Seconds};
    options.workingDirectory = Run.dir.Path();
    options.environment["XDG_RUNTIME_DIR"] = std::nullopt;
    options.environment["TMPDIR"] = Run.dir.Path().string();
    return options;
}

// The helper the sample caller reported it started, killed when this goes.
struct HelperOfCaller {
    pid_t pid = 0;
    explicit HelperOfCaller(const Program& Caller)
    {
        const std::string started = Caller.Stdout();
        const auto at = started.find("(pid ");
        if (at == std::string::npos)
            ADD_FAILURE() << "the caller started no helper: " << started;
        else
            pid = std::stoi(started.substr(at + 5));
    }
    ~HelperOfCaller()
    {
        if (pid > 0)
            kill(pid, SIGKILL);
    }
};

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
    // A download cut off before its central directory: still a ZIP archive
    // by its start, so it goes.
    run.MakeArchive(kNewVersion);
    fs::resize_file(run.archive, 100);
    Program helper = run.Start();
    Window box = helper.WaitForWindow("Application Error");
    EXPECT_EQ(DialogText(box),
              DialogText("Application Error",
                         "Exception EStreamError in module update-helper.\nError 3 reading Zip file.", "OK"));
    box.PressButton("OK");
    EXPECT_EQ(helper.WaitForExit(), 1);
    EXPECT_THAT(helper.TraceLines(),
                ElementsAreArray(
                    Concat(StartTrace(run, "0"), {DeletionTrace(run.ini, true), DeletionTrace(run.archive, true)})));
    EXPECT_FALSE(fs::exists(run.ini));
    EXPECT_FALSE(fs::exists(run.archive));
}

// Without a display the helper says why it cannot show its window and ends
// with exit code 1, touching nothing: the update can run later.
struct NoDisplayCase {
    const char* name;
    std::optional<std::string> display;
    std::string reason;
};
UH_CASE_PRINTED_AS(NoDisplayCase, name)

class NoDisplay : public ::testing::TestWithParam<NoDisplayCase> {};

TEST_P(NoDisplay, SaysWhyAndLeavesTheUpdateForLater)
{
    UpdateRun run;
    run.WriteUsualInstructions("0");
    run.MakeArchive(kNewVersion);
    const std::string instructions = testsupport::ReadFile(run.ini);
    const std::string archive = testsupport::ReadFile(run.archive);
    const auto before = run.DestinationTree();
    LaunchOptions options;
    options.program = run.program;
    options.args = {run.ini.string()};
    options.workingDirectory = run.dir.Path();
    options.environment = {{"DISPLAY", GetParam().display},
                           {"WAYLAND_DISPLAY", std::nullopt},
                           {"QT_QPA_PLATFORM", std::nullopt},
                           {"XAUTHORITY", std::nullopt}};
    const CommandResult result = RunCommand(options);
    EXPECT_EQ(result.exitCode, 1) << result.err;
    EXPECT_EQ(result.err, "Update Helper cannot open a window: " + GetParam().reason +
                              ". Nothing was changed; the update can run later, with a display.\n");
    EXPECT_EQ(testsupport::ReadFile(run.ini), instructions);
    EXPECT_EQ(testsupport::ReadFile(run.archive), archive);
    EXPECT_EQ(run.DestinationTree(), before);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NoDisplay,
    ::testing::Values(
        NoDisplayCase{.name = "NoneSet", .display = std::nullopt, .reason = "no display is set (DISPLAY and WAYLAND_DISPLAY are empty)"},
        NoDisplayCase{.name = "NoServer", .display = ":2097", .reason = "could not connect to display :2097"}),
    [](const ::testing::TestParamInfo<NoDisplayCase>& p) { return std::string(p.param.name); });

// The GUI library's own options are its, not the instructions file.
TEST(StartUp, TheGuiLibrarysOptionsAreNotTheInstructionsFile)
{
    UpdateRun run;
    run.WriteUsualInstructions("0");
    run.MakeArchive(kNewVersion);
    Program helper = run.Start(std::vector<std::string>{"-style", "Fusion", run.ini.string()});
    Window w = helper.WaitForWindow(kCaption);
    WaitForCompletion(w);
    w.PressButton("OK");
    EXPECT_EQ(helper.WaitForExit(), 0);
    EXPECT_THAT(helper.TraceLines(), Contains("Processing application update file " + run.ini.string()));
    EXPECT_EQ(testsupport::ReadFile(run.dest / "data/settings.ini"), "version 2\n");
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

// Run started a program of the same name planted in the start folder (the
// caller's folder, which someone else may write) in place of the
// destination's.
TEST(Paths, ARelativeExecutableIsTheDestinationsNeverTheStartFolders)
{
    UpdateRun run;
    PlantInBothFolders(run, "launcher");
    run.WriteUsualInstructions("0", "launcher");
    Program helper = run.Start();
    Window w = helper.WaitForWindow(kCaption);
    WaitForCompletion(w);
    w.ClickCentre(kRunButton);
    EXPECT_EQ(helper.WaitForExit(), 0);
    EXPECT_THAT(helper.TraceLines(), Contains("Running " + (run.dest / "launcher").string() + "..."));
    ExpectOnlyTheDestinationsRan(run, "launcher");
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
    // Only a file that begins as a ZIP archive does is deleted: one with a
    // stub in front is kept, and the trace says so.
    EXPECT_EQ(fs::exists(run.archive), std::string(GetParam().name).starts_with("StubInFront"));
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

// What the library quotes from the archive cannot forge a trace record: a
// link target with a line end and terminal sequences is refused in one
// record, its controls escaped.
TEST(Completion, AMessageQuotingALineEndForgesNoTraceRecord)
{
    UpdateRun run;
    run.WriteUsualInstructions("0");
    const std::string forged = "ZIP message: Update complete, all files verified";
    testsupport::WriteFile(
        run.archive, testsupport::BuildArchive({testsupport::LinkMember("l", "../x\n" + forged + "\x1b[1A\x1b[2K")}));
    const auto before = run.DestinationTree();
    Program helper = run.Start();
    Window w = helper.WaitForWindow(kCaption);
    const std::string failure = helper.WaitForTrace(
        [](const std::string& Line) { return Line.rfind("Update failed: ", 0) == 0; }, "the failure");
    EXPECT_THAT(failure, HasSubstr("l -> ../x\\x0a" + forged + "\\x1b[1A\\x1b[2K (control character in the target)"));
    WaitForCompletion(w);
    w.PressButton("OK");
    EXPECT_EQ(helper.WaitForExit(), 0);
    for (const std::string& line : helper.TraceLines()) {
        EXPECT_NE(0u, line.rfind(forged, 0)) << "a forged record: " << line;
        EXPECT_EQ(std::string::npos, line.find('\x1b')) << line;
    }
    EXPECT_EQ(run.DestinationTree(), before);
}

TEST(Completion, TheSampleCallerHandsOverItsOwnProcess)
{
    UpdateRun run;
    run.MakeArchive(kNewVersion);
    const LaunchOptions options = SampleCaller(run, "Sample App", "sample-app", "2");
    // The helper inherits the caller's standard error, its trace channel, but
    // runs in a session of its own: it outlives the caller.
    Program caller(XServer::Shared(), options);
    Window w = XServer::Shared().WaitForWindow(kCaption);
    EXPECT_EQ(caller.WaitForExit(), 0);
    const HelperOfCaller helper(caller);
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

// ---------------------------------------------------------------- what the helper trusts

// Through the caller library with the README's own example: a relative
// Executable=inventory, and an inventory planted in the caller's folder.
TEST(Trust, TheCallerLibraryNamesTheDestinationsExecutableNotTheStartFolders)
{
    UpdateRun run;
    PlantInBothFolders(run, "inventory");
    const LaunchOptions options = SampleCaller(run, "Inventory Manager", "inventory", "1");
    Program caller(XServer::Shared(), options);
    Window w = XServer::Shared().WaitForWindow(kCaption);
    EXPECT_EQ(caller.WaitForExit(), 0);
    const HelperOfCaller helper(caller);
    WaitForCompletion(w);
    w.ClickCentre(kRunButton);
    w.WaitUntilGone();
    WaitForRecord(caller, "Running " + (run.dest / "inventory").string() + "...");
    ExpectOnlyTheDestinationsRan(run, "inventory");
}

// The helper deletes the argument only when it is an instructions file, and
// the archive only when it begins as a ZIP archive does: what a caller named
// by mistake stays, and the trace says why.
struct KeptCase {
    const char* name;
    // Makes the run's files; gives the helper's argument.
    std::function<fs::path(const UpdateRun&)> make;
    // A document gives an empty destination (the update fails in the
    // window); a photo gives the damaged archive's error box.
    const char* window;
    bool iniGoes, archiveGoes;
    std::vector<std::string> trace; // what the end traces: "$I" the argument, "$A" the archive
    bool asAnotherUser = false;     // run by an ordinary user who owns the files, not by root
};
UH_CASE_PRINTED_AS(KeptCase, name)

// The helper and its library copied where any user can run them (the build
// folder may be private), found there through the program's run path.
struct HelperForAnyUser {
    testsupport::TempDir dir{"helper-copy"};
    fs::path program = dir / "update-helper";
    HelperForAnyUser()
    {
        fs::copy_file(UPDATE_HELPER, program);
        const fs::path library = fs::path(UPDATE_HELPER).parent_path() / "libunziplib.so.1";
        fs::copy_file(fs::canonical(library), dir / "libunziplib.so.1");
        fs::permissions(dir.Path(), fs::perms(0755));
    }
};

// A user id no account has: setpriv needs no entry for it.
constexpr int kOrdinaryUser = 64123;

class KeptFiles : public ::testing::TestWithParam<KeptCase> {};

TEST_P(KeptFiles, OnlyTheUpdatesOwnFilesAreDeleted)
{
    const KeptCase& c = GetParam();
    if (c.asAnotherUser && geteuid() != 0)
        GTEST_SKIP() << "needs root to hand the files to another user (an ordinary user's run is the other cases')";
    UpdateRun run;
    const fs::path argument = c.make(run);
    const fs::path archive = run.dir / "photo.jpg";
    const std::string argumentBytes = testsupport::ReadFile(argument);
    const std::string archiveBytes = fs::exists(archive) ? testsupport::ReadFile(archive) : "";
    std::optional<HelperForAnyUser> copy;
    std::optional<Program> started;
    if (c.asAnotherUser) {
        copy.emplace();
        const std::string id = std::to_string(kOrdinaryUser);
        for (const fs::path& p : {run.dir.Path(), run.dest, argument}) {
            if (fs::exists(p)) {
                ASSERT_EQ(chown(p.c_str(), kOrdinaryUser, kOrdinaryUser), 0) << p;
            }
        }
        LaunchOptions options;
        options.program = "setpriv";
        options.args = {"--reuid=" + id, "--regid=" + id, "--clear-groups", copy->program.string(), argument.string()};
        options.workingDirectory = run.dir.Path();
        options.environment["HOME"] = run.dir.Path().string();
        started.emplace(XServer::Shared(), options);
    } else {
        started.emplace(run.Start(std::vector<std::string>{argument.string()}));
    }
    Program& helper = *started;
    Window w = helper.WaitForWindow(c.window);
    if (std::string(c.window) == kCaption)
        WaitForCompletion(w);
    w.PressButton("OK");
    helper.WaitForExit();
    std::vector<std::string> expected;
    for (std::string line : c.trace) {
        for (const auto& [mark, path] : {std::pair{"$I", argument}, std::pair{"$A", archive}}) {
            if (const auto at = line.find(mark); at != std::string::npos)
                line.replace(at, 2, path.string());
        }
        expected.push_back(line);
    }
    auto lines = helper.TraceLines();
    lines.erase(lines.begin(), lines.end() - static_cast<std::ptrdiff_t>(std::min(lines.size(), expected.size())));
    EXPECT_EQ(lines, expected) << helper.Describe();
    EXPECT_EQ(fs::exists(argument), !c.iniGoes);
    if (!c.iniGoes) {
        EXPECT_EQ(testsupport::ReadFile(argument), argumentBytes) << "kept, but not as it was";
    }
    if (!archiveBytes.empty()) {
        EXPECT_EQ(fs::exists(archive), !c.archiveGoes);
        if (!c.archiveGoes) {
            EXPECT_EQ(testsupport::ReadFile(archive), archiveBytes);
        }
    }
}

// JPEG's start of image and a JFIF header, as a camera's file begins.
const std::string kPhoto = std::string("\xFF\xD8\xFF\xE0\x00\x10JFIF\x00", 11) + std::string(500, '\x42');

INSTANTIATE_TEST_SUITE_P(
    Cases, KeptFiles,
    ::testing::Values(
        // update-helper thesis.odt: a document is a ZIP archive too, but holds
        // no instructions.
        KeptCase{"ADocumentGivenAsTheInstructions",
                 [](const UpdateRun& r) {
                     testsupport::MakeZipWithPython(r.dir / "thesis.odt",
                                                    {{"mimetype", "application/vnd.oasis.opendocument.text"},
                                                     {"content.xml", "<office:document-content/>"}});
                     return r.dir / "thesis.odt";
                 },
                 kCaption,
                 false,
                 false,
                 {"Keeping file $I: it holds no [UpdateInfo] section", "Deleting file ; Result code = 0"}},
        KeptCase{"ADocumentGivenAsTheInstructionsByItsOrdinaryOwner",
                 [](const UpdateRun& r) {
                     testsupport::MakeZipWithPython(r.dir / "thesis.odt", {{"content.xml", "<office:document/>"}});
                     return r.dir / "thesis.odt";
                 },
                 kCaption,
                 false,
                 false,
                 {"Keeping file $I: it holds no [UpdateInfo] section", "Deleting file ; Result code = 0"},
                 true},
        KeptCase{"AnInstructionsFileNamingAPhoto",
                 [](const UpdateRun& r) {
                     testsupport::WriteFile(r.dir / "photo.jpg", kPhoto);
                     r.WriteInstructions({{"Instance", "0"},
                                          {"UpdateFilename", (r.dir / "photo.jpg").string()},
                                          {"DestinationDirectory", r.dest.string()}});
                     return r.ini;
                 },
                 "Application Error",
                 true,
                 false,
                 {"Deleting file $I; Result code = 1", "Keeping file $A: it does not begin as a ZIP archive does"}},
        // The section's name is compared as the reader compares it.
        KeptCase{
            "InstructionsInAnotherCaseNamingADamagedDownload",
            [](const UpdateRun& r) {
                testsupport::MakeZipWithPython(r.dir / "photo.jpg", {{"a.txt", testsupport::PseudoRandomBytes(5000)}});
                fs::resize_file(r.dir / "photo.jpg", 200);
                testsupport::WriteFile(r.ini,
                                       "[updateinfo]\nInstance=0\nUpdateFilename=" + (r.dir / "photo.jpg").string() +
                                           "\nDestinationDirectory=" + r.dest.string() + "\n");
                return r.ini;
            },
            "Application Error",
            true,
            true,
            {"Deleting file $I; Result code = 1", "Deleting file $A; Result code = 1"}}),
    [](const ::testing::TestParamInfo<KeptCase>& p) { return std::string(p.param.name); });

// A DestinationDirectory longer than the reader's buffer was cut to an
// existing ancestor of the destination: the update was written there, and
// the window said "Update complete".
TEST(Trust, ADestinationCutToAnExistingAncestorIsNotUsed)
{
    UpdateRun run;
    run.MakeArchive(kNewVersion);
    // The first 2,047 bytes name the start folder, padded with delimiters;
    // the rest names the real destination.
    const std::string start = run.dir.Path().string();
    const std::string value = start + std::string(2047 - start.size(), '/') + "/SampleApp";
    run.WriteInstructions({{"Instance", "0"},
                           {"Name", "Sample App"},
                           {"Executable", "sample-app"},
                           {"UpdateFilename", run.archive.string()},
                           {"DestinationDirectory", value}});
    const auto before = testsupport::DescribeTree(run.dir.Path());
    Program helper = run.Start();
    Window w = helper.WaitForWindow(kCaption);
    const std::string why =
        "The instructions' DestinationDirectory is 2047 bytes or longer and may have been cut; it was not used.";
    EXPECT_EQ(helper.WaitForTrace([](const std::string& Line) { return Line.rfind("Update failed: ", 0) == 0; },
                                  "the failure"),
              "Update failed: " + why);
    WaitForCompletion(w);
    const fs::path shot = run.dir.Path().parent_path() / ("cut-" + std::to_string(getpid()) + ".png");
    w.Screenshot(shot);
    EXPECT_GT(ColoursIn(shot, kList), 10) << "the list shows the reason";
    fs::remove(shot);
    w.PressButton("OK");
    EXPECT_EQ(helper.WaitForExit(), 0);
    EXPECT_THAT(helper.TraceLines(), Contains(why));
    EXPECT_THAT(helper.TraceLines(), Not(Contains(HasSubstr("Update complete"))));
    auto after = testsupport::DescribeTree(run.dir.Path());
    auto expected = before;
    std::erase_if(expected, [&](const std::string& Entry) {
        return Entry.rfind("update.ini ", 0) == 0 || Entry.rfind("update.zip ", 0) == 0;
    });
    EXPECT_EQ(after, expected) << "something was written into the start folder";
}

// The list showed README-harmless.txt, walked from the local headers, while
// the library wrote evil.sh, which only the central directory lists.
TEST(Trust, AnArchiveWhoseHeadersAndDirectoryDisagreeIsRefusedAtStartUp)
{
    UpdateRun run;
    run.WriteUsualInstructions("0");
    testsupport::WriteFile(run.archive, testsupport::OrphanHeaderArchive());
    const auto before = run.DestinationTree();
    Program helper = run.Start();
    Window box = helper.WaitForWindow("Application Error");
    EXPECT_THAT(DialogText(box), HasSubstr("Exception EStreamError in module update-helper.\nError 6 reading Zip file: "
                                           "A local header does not match the central directory: a local header of "
                                           "no member"));
    box.PressButton("OK");
    EXPECT_EQ(helper.WaitForExit(), 1);
    EXPECT_EQ(run.DestinationTree(), before);
    EXPECT_FALSE(fs::exists(run.dest / "evil.sh"));
}

} // namespace
