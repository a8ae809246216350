// The harness itself: a real program of the platform layer under a virtual X
// server, answered with real key presses and clicks; and the process
// handling that every end-to-end test relies on.
#include "harness/Harness.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <poll.h>
#include <string>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

#ifndef HARNESS_PROBE
#error "HARNESS_PROBE must name the harness_probe program"
#endif

namespace {

using e2e::HarnessError;
using testing::ElementsAre;
using testing::ElementsAreArray;
using testing::HasSubstr;

// The caption the probe gives its form, used to find the form's window among those on the X
// server.
constexpr const char* kWindowTitle = "Harness Probe Window";
// The probe's button, in its window's client area.
constexpr e2e::Rect kDoneBounds{110, 60, 80, 25};

// Where the probe starts and what it therefore traces first.
struct ProbeRun {
    // Each run gets its own fresh folder, and the probe traces it as "cwd"; Options and Preamble
    // both read this one object, so the expected trace matches the folder the probe was started
    // in.
    e2e::TempDir dir{"harness-probe"};

    // Sets HARNESS_PROBE_VALUE as well as the folder, so every run also traces "env from the
    // test".
    e2e::LaunchOptions Options(std::vector<std::string> Args = {}) const
    {
        e2e::LaunchOptions options;
        options.program = HARNESS_PROBE;
        options.args = std::move(Args);
        options.workingDirectory = dir.Path();
        options.environment["HARNESS_PROBE_VALUE"] = "from the test";
        return options;
    }

    // The records the probe writes before the dialog's answer, in the probe's order. Pass the same
    // Args that went to Options: for {"stay"} this gives "arg stay", "cwd <dir>", "env from the
    // test", "activated".
    std::vector<std::string> Preamble(const std::vector<std::string>& Args = {}) const
    {
        std::vector<std::string> lines;
        for (const auto& a : Args)
            lines.push_back("arg " + a);
        lines.push_back("cwd " + dir.Path().string());
        lines.push_back("env from the test");
        lines.push_back("activated");
        return lines;
    }
};

// Head is taken by value, so the caller's vector is left unchanged.
std::vector<std::string> Joined(std::vector<std::string> Head, const std::vector<std::string>& Tail)
{
    Head.insert(Head.end(), Tail.begin(), Tail.end());
    return Head;
}

// ---------------------------------------------------------------- the dialog

struct Answering {
    // Becomes the test's name, through the name generator of the instantiation below, and is what
    // PrintTo prints.
    const char* name;
    // Acts on the dialog from outside the probe, through the harness's key presses, clicks or
    // close request.
    std::function<void(const e2e::Window& Dialog)> answer;
    // The answer name the probe should trace after "answer ".
    const char* answerTraced;
    // Ten plus the dialog's modal result, as the probe returns it: Abort 13, Retry 14, none 10.
    int exitCode;
};

// Lets gtest name a parameter in its failure messages instead of dumping the struct's bytes.
void PrintTo(const Answering& A, std::ostream* Out)
{
    *Out << A.name;
}

class HarnessProbeDialog : public testing::TestWithParam<Answering> {};

// A window that isn't left open by "stay": after the answer the probe closes itself, so the trace
// ends with "answer ..." then "closing", and never has "done clicked".
TEST_P(HarnessProbeDialog, IsAnsweredFromOutsideAndTheProgramEndsAsTold)
{
    const Answering& c = GetParam();
    ProbeRun run;
    // "two words" must arrive as a single argument and be traced as "arg two words".
    const std::vector<std::string> args = {"first", "two words"};
    e2e::Program probe(e2e::XServer::Shared(), run.Options(args));

    const e2e::Window dialog = probe.WaitForWindow("Warning");
    // The probe writes "activated" before it opens the dialog, so this record is already there
    // once the dialog has been found.
    probe.WaitForTraceLine("activated");
    c.answer(dialog);
    // The dialog must be gone before the exit is awaited, so a case that left the dialog open
    // fails here.
    dialog.WaitUntilGone();

    EXPECT_EQ(probe.WaitForExit(), c.exitCode);
    EXPECT_THAT(probe.TraceLines(),
                ElementsAreArray(Joined(run.Preamble(args), {std::string("answer ") + c.answerTraced, "closing"})));
}

// Each case's own name, not its index, becomes the test's suffix.
INSTANTIATE_TEST_SUITE_P(
    ByKey, HarnessProbeDialog,
    testing::Values(Answering{"RetryByItsCaption", [](const e2e::Window& d) { d.PressButton("Retry"); }, "Retry", 14},
                    Answering{"AbortByItsMnemonic", [](const e2e::Window& d) { d.PressButton("&Abort"); }, "Abort", 13},
                    Answering{"ReturnPressesTheDefaultRetry", [](const e2e::Window& d) { d.PressKeys("Return"); },
                              "Retry", 14},
                    // Escape reaches the dialog before Alt+A does: had it closed the
                    // dialog, the answer would be None and Alt+A would find no dialog.
                    Answering{"EscapeIsIgnoredThenAbort",
                              [](const e2e::Window& d) {
                                  // If Escape closed the dialog, the answer would be None and this
                                  // case would fail on both the exit code and the trace.
                                  d.PressKeys("Escape");
                                  // Lower-case "a" is the Abort mnemonic; it lands only because
                                  // the dialog is still open after Escape.
                                  d.PressKeys("alt+a");
                              },
                              "Abort", 13},
                    // A message box takes a button's mnemonic letter without Alt, too.
                    Answering{"TypedMnemonicLetter", [](const e2e::Window& d) { d.Type("a"); }, "Abort", 13},
                    Answering{"CloseBoxAnswersNone", [](const e2e::Window& d) { d.Close(); }, "None", 10}),
    [](const testing::TestParamInfo<Answering>& Info) { return std::string(Info.param.name); });

// ---------------------------------------------------------------- windows

TEST(HarnessProbeWindow, GivesGeometryAndScreenshotsAndTakesAClickOnAButton)
{
    // With "stay" the form stays open after the answer, which lets geometry, screenshots and the
    // button click be tested.
    ProbeRun run;
    e2e::Program probe(e2e::XServer::Shared(), run.Options({"stay"}));
    const e2e::Window dialog = probe.WaitForWindow("Warning");
    const e2e::Window window = probe.WaitForWindow(kWindowTitle);

    // The form's outer height 126 is a client height of 99.
    const e2e::Rect area = window.Geometry();
    // The probe sets its client width to 300 directly.
    EXPECT_EQ(area.width, 300);
    EXPECT_EQ(area.height, 99);
    // Only mapped windows count; the probe should show exactly its form and its dialog.
    std::vector<std::string> shown;
    for (const e2e::WindowInfo& w : probe.Windows())
        if (w.viewable)
            shown.push_back(w.title);
    EXPECT_THAT(shown, testing::UnorderedElementsAre(kWindowTitle, "Warning"));

    e2e::TempDir shots("harness-shots");
    // The window's screenshot covers its client area, 300 by 99, as Geometry reports it.
    EXPECT_EQ(window.Screenshot(shots / "window.png"), (e2e::ImageSize{300, 99}));
    const e2e::Rect dialogArea = dialog.Geometry();
    EXPECT_EQ(dialog.Screenshot(shots / "dialog.png"), (e2e::ImageSize{dialogArea.width, dialogArea.height}));
    const e2e::XServer& x = e2e::XServer::Shared();
    // A screenshot of the whole screen has the X server's full size.
    EXPECT_EQ(x.Screenshot(shots / "screen.png"), (e2e::ImageSize{x.Width(), x.Height()}));

    // A caption the dialog does not show has no key.
    EXPECT_THROW(dialog.PressButton("Continue"), HarnessError);
    // The captions that do exist are pressed by name.
    dialog.PressButton("Retry");
    dialog.WaitUntilGone();
    probe.WaitForTraceLine("answer Retry");
    // Only with "stay" is the form still open after the answer.
    EXPECT_TRUE(window.Viewable());

    // Done spans x 110 to 190 and y 60 to 85 of the client area, so the click lands near x 150, y
    // 72.5.
    window.ClickCentre(kDoneBounds);
    window.WaitUntilGone();
    // Exit 14 is 10 plus Retry; clicking Done changes only the trace, not the answer.
    EXPECT_EQ(probe.WaitForExit(), 14);
    EXPECT_THAT(probe.TraceLines(),
                ElementsAreArray(Joined(run.Preamble({"stay"}), {"answer Retry", "done clicked", "closing"})));
}

// The outside close is traced only through OnDestroy, so the trace has "closing" and no "done
// clicked".
TEST(HarnessProbeWindow, ClosesAWindowThroughItsCloseBox)
{
    ProbeRun run;
    e2e::Program probe(e2e::XServer::Shared(), run.Options({"stay"}));
    probe.WaitForWindow("Warning").PressButton("Abort");
    probe.WaitForTraceLine("answer Abort");
    const e2e::Window window = probe.WaitForWindow(kWindowTitle);
    window.Close();
    window.WaitUntilGone();
    // Exit 13 is 10 plus Abort, kept after the form is closed from outside.
    EXPECT_EQ(probe.WaitForExit(), 13);
    EXPECT_THAT(probe.TraceLines(), ElementsAreArray(Joined(run.Preamble({"stay"}), {"answer Abort", "closing"})));
}

// The shell exits with 3 and maps no window, so the wait must fail as soon as the process ends and
// not run until its timeout; the error must carry the exit state and what the process wrote to
// standard error.
TEST(HarnessWaits, FailAtOnceWhenTheProgramEndsAndSayWhatItWrote)
{
    e2e::Program quitter(e2e::XServer::Shared(),
                         {.program = "/bin/sh", .args = {"-c", "echo no window from me >&2; exit 3"}});
    try {
        quitter.WaitForWindow("Anything");
        FAIL() << "a window was found";
    } catch (const HarnessError& e) {
        EXPECT_THAT(e.what(), HasSubstr("ended before a window titled \"Anything\""));
        EXPECT_THAT(e.what(), HasSubstr("exited with code 3"));
        EXPECT_THAT(e.what(), HasSubstr("no window from me"));
    }
}

TEST(HarnessWaits, RunOutAndSayWhatWasAwaited)
{
    // The 100 ms limit is far below the sleep's 30 s, so the wait times out. FormatDuration writes
    // 100 as "100 ms", because 100 is not a whole number of seconds.
    e2e::Process sleeper({.program = "sleep", .args = {"30"}});
    try {
        sleeper.WaitForExit(e2e::Duration{100});
        FAIL() << "sleep 30 ended";
    } catch (const HarnessError& e) {
        EXPECT_THAT(e.what(), HasSubstr("timed out after 100 ms waiting for sleep to exit"));
        EXPECT_THAT(e.what(), HasSubstr("is running"));
    }
    try {
        // A window wait on the X server alone has no process to fall back on, so its message lists
        // the mapped windows instead.
        e2e::XServer::Shared().WaitForWindow("No Such Window", e2e::Duration{100});
        FAIL() << "a window was found";
    } catch (const HarnessError& e) {
        EXPECT_THAT(e.what(), HasSubstr("timed out after 100 ms waiting for a window titled \"No Such Window\""));
        EXPECT_THAT(e.what(), HasSubstr("Mapped windows on " + e2e::XServer::Shared().DisplayName()));
    }
}

// ---------------------------------------------------------------- processes

TEST(HarnessProcess, CollectsExitCodeOutputAndTraceRecords)
{
    e2e::TempDir dir("harness-process");
    // "sh" becomes $0 and "one argument" $1. The final printf leaves "partial" without a line end,
    // and HOME is removed from the environment.
    e2e::Process p({.program = "sh",
                    .args = {"-c", "echo \"$1\" >&2; pwd >&2; echo \"$V\" >&2; printf 'partial' >&2; echo out; exit 7",
                             "sh", "one argument"},
                    .workingDirectory = dir.Path(),
                    .environment = {{"V", "set"}, {"HOME", std::nullopt}}});
    EXPECT_EQ(p.WaitForExit(), 7);
    // The unfinished "partial" is not a complete line, so only three records show.
    EXPECT_THAT(p.TraceLines(), ElementsAre("one argument", dir.Path().string(), "set"));
    // Raw standard error still holds the unfinished text.
    EXPECT_THAT(p.Stderr(), testing::EndsWith("\npartial"));
    EXPECT_EQ(p.Stdout(), "out\n");
    EXPECT_FALSE(p.Running());
}

TEST(HarnessProcess, HandsOverOnlyTheDescriptorsItIsTold)
{
    int fds[2];
    // Both ends close on exec, so the child can get the write end only through passDescriptors.
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    e2e::UniqueFd readEnd(fds[0]);
    e2e::UniqueFd writeEnd(fds[1]);
    // A descriptor without close-on-exec, at a number no shell uses: it would
    // go along if nothing stopped it.
    const e2e::UniqueFd stray(::fcntl(readEnd.Get(), F_DUPFD, 200));
    ASSERT_TRUE(stray);
    // As a calling application hands its pidfd to the helper.
    e2e::Process caller({.program = "sleep", .args = {"60"}});
    // A pidfd shows up under /proc as "anon_inode:[pidfd]", which lets the child check what it
    // received as 7.
    const e2e::UniqueFd pidfd = e2e::OpenPidfd(caller.Pid());

    // The write end goes in as 5 and the pidfd as 7. The shell writes to 5, names what 7 is, then
    // lists every descriptor it holds.
    e2e::Process p({.program = "sh",
                    .args = {"-c", "echo handed >&5; readlink /proc/$$/fd/7 >&2; ls /proc/$$/fd >&2"},
                    .passDescriptors = {{5, writeEnd.Get()}, {7, pidfd.Get()}}});
    EXPECT_EQ(p.WaitForExit(), 0);
    // With the test's write end closed, the read returns 0 rather than blocking if the child wrote
    // nothing.
    writeEnd.Reset();
    char buffer[16] = {};
    // Seven is the length of "handed\n".
    EXPECT_EQ(::read(readEnd.Get(), buffer, sizeof buffer), 7);
    EXPECT_STREQ(buffer, "handed\n");
    const auto lines = p.TraceLines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), "anon_inode:[pidfd]");
    // Superset, because the listing may also include descriptors ls opens itself.
    EXPECT_THAT(lines, testing::IsSupersetOf({"0", "1", "2", "5", "7"}));
    EXPECT_THAT(lines, testing::Not(testing::Contains(std::to_string(stray.Get()))));
}

TEST(HarnessProcess, SaysWhyAProgramCannotStart)
{
    // Each case fails at a different point: an absolute path fails at execve, a bare name fails in
    // the PATH search before the fork, and a missing folder fails at chdir in the child.
    const struct {
        e2e::LaunchOptions options;
        const char* message;
    } cases[] = {
        {{.program = "/nonexistent/program"}, "cannot execute /nonexistent/program"},
        {{.program = "e2e-no-such-program"}, "e2e-no-such-program: not found on PATH"},
        {{.program = "sh", .workingDirectory = "/nonexistent/dir"}, "cannot enter /nonexistent/dir"},
    };
    for (const auto& c : cases) {
        try {
            e2e::Process p(c.options);
            ADD_FAILURE() << c.options.program << " started";
        } catch (const HarnessError& e) {
            EXPECT_THAT(e.what(), HasSubstr(c.message));
        }
    }
}

// Whether the process behind a pidfd ends within the time.
bool Ends(const e2e::UniqueFd& Pidfd, int Milliseconds)
{
    pollfd p{Pidfd.Get(), POLLIN, 0};
    return ::poll(&p, 1, Milliseconds) == 1;
}

TEST(HarnessProcess, EndsItsProcessGroupAndNothingElse)
{
    // These pidfds are opened while p still exists and outlive it, so the processes can be checked
    // after p's destructor has ended its group.
    e2e::UniqueFd program;
    e2e::UniqueFd inGroup;
    e2e::UniqueFd ownSession;
    {
        // The second sleep tells its number once it has a session of its own.
        e2e::Process p({.program = "sh",
                        .args = {"-c", "sleep 60 & echo group $! >&2; "
                                       "setsid sh -c 'echo session $$ >&2; exec sleep 60' & wait"}});
        // Parses the pid after the prefix: the record "group 1234" gives 1234.
        const auto number = [&](const std::string& Prefix) {
            const std::string line = p.WaitForTrace([&](const std::string& L) { return L.starts_with(Prefix); },
                                                    "a line beginning with " + Prefix);
            return static_cast<pid_t>(std::stoi(line.substr(Prefix.size())));
        };
        inGroup = e2e::OpenPidfd(number("group "));
        ownSession = e2e::OpenPidfd(number("session "));
        program = e2e::OpenPidfd(p.Pid());
    }
    // The destructor has already ended and reaped the shell.
    EXPECT_TRUE(Ends(program, 0));
    // The background sleep is a child of the shell, not of the test, so some other process reaps
    // it; 10 s leaves time for that.
    EXPECT_TRUE(Ends(inGroup, 10000)) << "a process of the program's group outlived it";
    // The sleep in its own session must still be running; the line below kills it so it does not
    // outlive the test.
    EXPECT_FALSE(Ends(ownSession, 0)) << "a process outside the program's group was ended";
    ::syscall(SYS_pidfd_send_signal, ownSession.Get(), SIGKILL, nullptr, 0);
}

TEST(HarnessFiles, ReadsThePngHeaderOnly)
{
    e2e::TempDir dir("harness-files");
    {
        // The file starts with text that is not a PNG signature, so ReadPngSize must refuse it
        // from its header; a missing file must throw too.
        std::ofstream(dir / "not.png") << "GIF89a, not a PNG file at all";
    }
    EXPECT_THROW(e2e::ReadPngSize(dir / "not.png"), HarnessError);
    EXPECT_THROW(e2e::ReadPngSize(dir / "missing.png"), HarnessError);
}

} // namespace
