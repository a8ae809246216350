#pragma once
// A harness for end-to-end tests: it runs a real program under a virtual X
// server (Xvfb) and drives it as a person would, with real key presses and
// mouse clicks, from GoogleTest tests.
//
//   e2e::XServer& x = e2e::XServer::Shared();
//   e2e::Program app(x, {.program = UPDATE_HELPER, .args = {ini}, .workingDirectory = dir});
//   e2e::Window dlg = app.WaitForWindow("Warning");
//   dlg.PressButton("Retry");                     // Alt+R, the button's mnemonic
//   EXPECT_EQ(app.WaitForExit(), 0);
//   EXPECT_THAT(app.TraceLines(), testing::Contains("..."));
//
// Every wait is bounded (kDefaultTimeout unless told); when one runs out, or
// the program ends before what is awaited appears, a HarnessError is thrown
// whose message names what was awaited, lists the windows on the display and
// gives the program's standard error so far. An uncaught HarnessError fails
// the test with that message.
//
// Every process is owned by an object here and ended with it: a program runs
// in a process group of its own, and when its object goes (a test passing,
// failing or throwing) whatever is left of that group is terminated. Nothing
// outside the groups the harness started is ever signalled: a process the
// program starts in a session of its own (as the shell's "open" does) is the
// test's to end. Should the test process itself die, its children are sent
// SIGKILL by the kernel (PR_SET_PDEATHSIG; that is tied to the thread that
// started them, so start processes from the test's main thread).
//
// The virtual display runs no window manager: windows have no frames and
// stay where the program puts them, nothing focuses them by itself, and a
// screenshot taken the moment a window appears may show it before it is fully
// drawn (wait for a trace record of the program first when that matters).
// Window queries go through e2e_xwin, a small Xlib client run once per query;
// input and screenshots through xdotool and ImageMagick's import.

#include "TestSupport.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace e2e {

using Duration = std::chrono::milliseconds;
inline constexpr Duration kDefaultTimeout{20000};

// A wait ran out, the program ended too early, or a tool failed.
class HarnessError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// An open file descriptor, closed with its owner.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int Fd) : fd_(Fd) {}
    UniqueFd(UniqueFd&& Other) noexcept : fd_(std::exchange(Other.fd_, -1)) {}
    UniqueFd& operator=(UniqueFd&& Other) noexcept;
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { Reset(); }

    int Get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    void Reset(int Fd = -1);
    int Release() { return std::exchange(fd_, -1); }

private:
    int fd_ = -1;
};

// A pidfd of a process (pidfd_open), for example of a stand-in calling
// application whose end a program under test waits for: hand it over with
// LaunchOptions::passDescriptors. Throws when it cannot be opened.
UniqueFd OpenPidfd(pid_t Pid);

// A fresh folder under $TMPDIR (or /tmp), removed with all its contents
// when the object goes: the tests' own.
using TempDir = testsupport::TempDir;

// How to start a process.
struct LaunchOptions {
    // A path, or a bare name looked up on PATH.
    std::string program{};
    // The arguments after the program's name.
    std::vector<std::string> args{};
    // Where it starts; empty for the test's own working folder.
    std::filesystem::path workingDirectory{};
    // Changes to the test's environment: a value sets the variable, nullopt
    // removes it.
    std::map<std::string, std::optional<std::string>> environment{};
    // Descriptors to hand over: {number in the child, open descriptor here}.
    // The child gets only these and its standard streams: standard input is
    // /dev/null, standard output and error are collected.
    std::vector<std::pair<int, int>> passDescriptors{};
};

// A process started by the harness, in a process group of its own, with its
// standard output and error collected (in memory, never blocking it). The
// destructor ends it and whatever is left in its group: SIGTERM, up to
// kStopGrace to exit, then SIGKILL; then it is reaped.
class Process {
public:
    static constexpr Duration kStopGrace{3000};

    // Throws HarnessError when the program cannot be found or started.
    explicit Process(const LaunchOptions& Options);
    Process(Process&& Other) noexcept;
    Process& operator=(Process&&) = delete;
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;
    virtual ~Process();

    pid_t Pid() const { return pid_; }
    const std::string& Name() const { return name_; }

    bool Running();
    // The exit code once the process has exited by itself; nullopt while it
    // runs. Throws when it was killed by a signal.
    std::optional<int> ExitCode();
    // Waits for the process to exit and gives its exit code. Throws when the
    // time runs out (the process is left running) or a signal killed it.
    int WaitForExit(Duration Timeout = kDefaultTimeout);
    // Ends the process group now (as the destructor does); the process then
    // counts as killed by a signal unless it had exited already.
    void Stop(Duration Grace = kStopGrace);

    // What the process wrote so far.
    std::string Stderr() const;
    std::string Stdout() const;
    // Standard error as trace records: one per complete line, line end
    // removed; a last line still without its line end is left out.
    std::vector<std::string> TraceLines() const;
    // Waits until a complete line of standard error equals Line. Throws when
    // the time runs out or the process ends without writing it.
    void WaitForTraceLine(std::string_view Line, Duration Timeout = kDefaultTimeout);
    // Waits for the first complete line of standard error that Match accepts
    // and gives it; What says in failure messages what was awaited ("a line
    // beginning with ...").
    std::string WaitForTrace(const std::function<bool(const std::string&)>& Match, std::string_view What,
                             Duration Timeout = kDefaultTimeout);

    // "<name> (pid N) is running / exited with code C / was killed by
    // signal S", then its standard error so far: for failure messages.
    std::string Describe();

protected:
    // For failure messages of waits: more about the surroundings.
    virtual std::string Context() { return {}; }

private:
    // Looks at the process's state without reaping it, so that its group id
    // cannot be taken by another process while the harness may signal it.
    void Poll();
    void SignalGroup(int Signal) const;
    std::string StateText();

    std::string name_;
    pid_t pid_ = -1;
    UniqueFd stdout_;
    UniqueFd stderr_;
    bool ended_ = false;
    bool signaled_ = false;
    int code_ = 0;
    bool reaped_ = false;
};

// Runs a command to its end and gives its exit code and output. Throws when
// it cannot be started, is killed by a signal, or the time runs out.
struct CommandResult {
    int exitCode = 0;
    std::string out;
    std::string err;
};
CommandResult RunCommand(const LaunchOptions& Options, Duration Timeout = kDefaultTimeout);

// A rectangle in pixels.
struct Rect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    friend bool operator==(const Rect&, const Rect&) = default;
};
std::ostream& operator<<(std::ostream& Out, const Rect& R);

struct ImageSize {
    int width = 0;
    int height = 0;
    friend bool operator==(const ImageSize&, const ImageSize&) = default;
};
std::ostream& operator<<(std::ostream& Out, const ImageSize& S);

// The width and height in a PNG file's header. Throws when the file is not a
// PNG file.
ImageSize ReadPngSize(const std::filesystem::path& File);

// A top-level window as the X server has it now.
struct WindowInfo {
    unsigned long id = 0;
    // _NET_WM_PID, which Qt sets to its process id; 0 when not set.
    pid_t pid = 0;
    bool viewable = false;
    // The client area on the screen.
    Rect geometry;
    // The window with the frame a window manager puts around it (without
    // one, the client area).
    Rect frame;
    // _NET_WM_NAME, else WM_NAME.
    std::string title;
};

class XServer;

// A top-level window or dialog on a virtual X server. The XServer (and the
// Program it came from, if any) must outlive it.
//
// There is no window manager: nothing decorates, moves or focuses windows
// by itself, so key presses first give the window the X input focus.
class Window {
public:
    Window(const XServer& Server, unsigned long Id, std::string Title, Process* Owner = nullptr);

    unsigned long Id() const { return id_; }
    const std::string& Title() const { return title_; }

    // The client area's position on the screen and its size, as now.
    Rect Geometry() const;
    // The same with the window manager's frame.
    Rect Frame() const;

    // Gives the window the input focus (waiting until the X server reports
    // it), then presses the keys: xdotool key names, several separated by
    // blanks, modifiers joined with "+": "Return", "Escape", "alt+r",
    // "Tab Tab space".
    void PressKeys(std::string_view Keys) const;
    // Gives the window the input focus, then types the text key by key.
    void Type(std::string_view Text) const;

    // Moves the pointer to X, Y within the client area and clicks there
    // (button 1 is the left button). The window is not focused first, as a
    // click on a window does not focus it without a window manager.
    void ClickAt(int X, int Y, int Button = 1) const;
    // Clicks the centre of a rectangle given within the client area, such as
    // a control's designed bounds.
    void ClickCentre(const Rect& Area) const;

    // Presses a push button by its caption, from the keyboard:
    //  - a caption with a mnemonic ("&Retry", "Re&try") presses Alt and the
    //    letter after the "&";
    //  - a caption without one ("Retry") that a message dialog of the
    //    platform layer shows is taken with that dialog's mnemonic ("&Retry"
    //    -> Alt+R); its "OK" is pressed by Return (OK is always the default
    //    button where it is given, and has the focus when the dialog opens),
    //    its "Cancel" by Escape.
    // Anything else throws: click such a button with ClickCentre(its bounds).
    // The harness cannot see a window's buttons, only send keys to it: on a
    // window without the button, Alt and its letter do nothing, and Return
    // presses whatever button is the default. Whether the press had the
    // effect wanted shows in what the program does next (the dialog goes, a
    // trace record comes): wait for that.
    void PressButton(std::string_view Caption) const;

    // Asks the window to close as its title-bar close box would: a
    // WM_DELETE_WINDOW message of the WM_PROTOCOLS protocol, which the
    // program answers itself (xdotool windowclose would destroy the window
    // under it instead). Throws when the window does not take part in the
    // protocol.
    void Close() const;

    // Waits until the window is unmapped or destroyed.
    void WaitUntilGone(Duration Timeout = kDefaultTimeout) const;
    // The window exists and is mapped.
    bool Viewable() const;

    // Saves what the window shows now as a PNG file and gives its size.
    ImageSize Screenshot(const std::filesystem::path& File) const;

private:
    [[noreturn]] void Fail(const std::string& What) const;
    void FocusAndRun(std::vector<std::string> XdotoolArgs) const;

    const XServer* server_;
    unsigned long id_;
    std::string title_;
    Process* owner_;
};

// A virtual X server (Xvfb) on a display number of its own, without access
// control and without TCP, stopped with its object. Xvfb picks the first free
// display number itself (-displayfd), so servers of tests run at the same
// time never collide.
class XServer {
public:
    struct Options {
        int width = 1024;
        int height = 768;
        int depth = 24;
        Duration startTimeout = kDefaultTimeout;
        // Runs a window manager (openbox) on the display, as a desktop has:
        // windows get frames, and are drawn only once it has framed them.
        bool windowManager = false;
    };

    XServer();
    explicit XServer(const Options& Settings);
    XServer(const XServer&) = delete;
    XServer& operator=(const XServer&) = delete;
    ~XServer();

    // One server for the whole test binary, started on first use (so that
    // listing the tests starts none), stopped when the binary exits.
    static XServer& Shared();
    // The same, with a window manager.
    static XServer& SharedWithWindowManager();

    // ":N", for DISPLAY.
    const std::string& DisplayName() const { return display_; }
    int Width() const { return settings_.width; }
    int Height() const { return settings_.height; }

    // The top-level windows now, mapped or not.
    std::vector<WindowInfo> Windows() const;
    // Waits for a mapped top-level window whose title is exactly Title, of
    // any client. Program::WaitForWindow keeps to one program's windows.
    Window WaitForWindow(std::string_view Title, Duration Timeout = kDefaultTimeout) const;
    // The windows now, one per line, for failure messages.
    std::string DescribeWindows() const;

    // Saves the whole screen as a PNG file and gives its size.
    ImageSize Screenshot(const std::filesystem::path& File) const;

    // Runs a command against this display (DISPLAY set) to its end.
    CommandResult Run(std::vector<std::string> Command, Duration Timeout = kDefaultTimeout) const;

private:
    friend class Window;
    friend class Program;
    // Polls Windows() until Match finds one; Owner, when given, ends the
    // wait early when it exits and adds its standard error to the message.
    Window Await(std::string_view Title, pid_t Pid, Process* Owner, Duration Timeout) const;

    void StartWindowManager();

    Options settings_;
    std::string display_;
    std::optional<Process> server_;
    std::optional<Process> windowManager_; // ends before the server
};

// A program under test on a virtual X server: a Process whose environment has
// DISPLAY, QT_QPA_PLATFORM=xcb, and no settings of the developer's desktop
// that change how Qt draws (theme, style, scale factors). Its session bus
// address is an unreachable one unless the options give one: the program
// never talks to the developer's desktop session, and libdbus does not try to
// start a bus of its own for the virtual display (X11 autolaunch), which would
// leave a daemon behind outside the program's process group.
class Program : public Process {
public:
    Program(const XServer& Server, LaunchOptions Options);
    Program(Program&&) = default;
    // When the test has failed, writes Describe() to standard error first;
    // then ends the program as ~Process does.
    ~Program() override;

    const XServer& Server() const { return *server_; }

    // Waits for a mapped top-level window of this program (by _NET_WM_PID)
    // whose title is exactly Title. Throws at once when the program ends
    // first. After answering a dialog, wait until it is gone before waiting
    // for a next one of the same title, or the old one may be found again.
    Window WaitForWindow(std::string_view Title, Duration Timeout = kDefaultTimeout);
    // This program's top-level windows now.
    std::vector<WindowInfo> Windows() const;

protected:
    std::string Context() override;

private:
    static LaunchOptions WithDisplay(const XServer& Server, LaunchOptions Options);
    const XServer* server_;
};

} // namespace e2e
