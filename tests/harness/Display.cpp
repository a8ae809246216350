// The virtual X server, its windows, and the program under test on it.
#include "harness/Harness.h"

#include "harness/Internal.h"
#include "platform/gui/Dialogs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iostream>
#include <poll.h>
#include <sstream>
#include <unistd.h>

#ifndef E2E_XWIN_TOOL
#error "E2E_XWIN_TOOL must name the e2e_xwin program"
#endif

namespace e2e {

using detail::Clock;
using detail::FormatDuration;

std::ostream& operator<<(std::ostream& Out, const Rect& R)
{
    // Offsets follow X geometry notation: a "+" is written only before a non-negative offset,
    // since a negative one prints its own minus sign; {x=-5, y=20, width=200, height=100} gives
    // "200x100-5+20".
    return Out << R.width << "x" << R.height << (R.x < 0 ? "" : "+") << R.x << (R.y < 0 ? "" : "+") << R.y;
}

std::ostream& operator<<(std::ostream& Out, const ImageSize& S)
{
    return Out << S.width << "x" << S.height;
}

ImageSize ReadPngSize(const std::filesystem::path& File)
{
    // A PNG begins with an 8-byte signature, then the IHDR chunk's 4-byte length, its 4-byte type
    // at offset 12, width at 16 and height at 20. The first 24 bytes therefore hold everything
    // needed, and a shorter file leaves the stream failed.
    std::ifstream in(File, std::ios::binary);
    std::array<unsigned char, 24> head{};
    in.read(reinterpret_cast<char*>(head.data()), head.size());
    static constexpr std::array<unsigned char, 8> kSignature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (!in || !std::equal(kSignature.begin(), kSignature.end(), head.begin()) ||
        std::memcmp(head.data() + 12, "IHDR", 4) != 0)
        throw HarnessError("not a PNG file: " + File.string());
    // Assembles four bytes as a big-endian unsigned value, the byte order PNG uses; bytes 00 00 01
    // 00 give 256.
    const auto be32 = [&](std::size_t At) {
        return static_cast<int>((std::uint32_t{head[At]} << 24) | (std::uint32_t{head[At + 1]} << 16) |
                                (std::uint32_t{head[At + 2]} << 8) | std::uint32_t{head[At + 3]});
    };
    return {be32(16), be32(20)};
}

namespace {

std::string Hex(unsigned long Id)
{
    std::ostringstream out;
    out << "0x" << std::hex << Id;
    return out.str();
}

// A backslash followed by "n" becomes a line feed, and one followed by any other character yields
// that character, so "\\" gives one backslash. A backslash at the very end is kept as it is.
std::string Unescaped(std::string_view Text)
{
    std::string out;
    for (std::size_t i = 0; i < Text.size(); ++i) {
        if (Text[i] == '\\' && i + 1 < Text.size()) {
            ++i;
            out += Text[i] == 'n' ? '\n' : Text[i];
        } else {
            out += Text[i];
        }
    }
    return out;
}

std::vector<WindowInfo> ParseWindowList(const std::string& Text)
{
    std::vector<WindowInfo> windows;
    // Each complete line holds eleven numbers: id, pid, the viewable flag 0 or 1, geometry x y
    // width height, and frame x y width height. An optional escaped title follows after one
    // separator character. A line that does not start with all eleven numbers throws.
    for (const std::string& line : detail::CompleteLines(Text)) {
        std::istringstream in(line);
        WindowInfo w;
        int viewable = 0;
        in >> w.id >> w.pid >> viewable >> w.geometry.x >> w.geometry.y >> w.geometry.width >> w.geometry.height >>
            w.frame.x >> w.frame.y >> w.frame.width >> w.frame.height;
        if (!in)
            throw HarnessError("e2e_xwin gave a line it should not: " + line);
        w.viewable = viewable != 0;
        // After the eleven numbers, the read position sits on the separator, so the title starts
        // one character later. When nothing follows the numbers, the title stays empty.
        const auto rest = static_cast<std::size_t>(in.tellg());
        if (rest < line.size())
            w.title = Unescaped(std::string_view(line).substr(rest + 1));
        windows.push_back(std::move(w));
    }
    return windows;
}

std::string DescribeList(const std::vector<WindowInfo>& Windows, const std::string& Display)
{
    // Only mapped windows are listed, one per line as id, quoted title, pid and geometry; unmapped
    // ones are only counted. Two mapped windows and three unmapped ones give two lines, then "(and
    // 3 unmapped)".
    std::string text = "Mapped windows on " + Display + ":";
    int unmapped = 0;
    bool any = false;
    for (const WindowInfo& w : Windows) {
        if (!w.viewable) {
            ++unmapped;
            continue;
        }
        std::ostringstream line;
        line << "\n  " << Hex(w.id) << " \"" << w.title << "\" pid " << w.pid << " " << w.geometry;
        text += line.str();
        any = true;
    }
    if (!any)
        text += " none";
    return text + "\n  (and " + std::to_string(unmapped) + " unmapped)\n";
}

// The letter after a caption's "&" ("&&" stands for a "&" itself).
std::optional<char> Mnemonic(std::string_view Caption)
{
    // The loop stops one character early, so a trailing "&" yields nothing. An "&&" pair is
    // skipped as a whole, so "Save && &Quit" gives 'Q', not '&'.
    for (std::size_t i = 0; i + 1 < Caption.size(); ++i) {
        if (Caption[i] != '&')
            continue;
        if (Caption[i + 1] == '&') {
            ++i;
            continue;
        }
        return Caption[i + 1];
    }
    return std::nullopt;
}

std::string WithoutMnemonic(std::string_view Caption)
{
    std::string out;
    for (std::size_t i = 0; i < Caption.size(); ++i) {
        // Each "&" that has a following character is dropped and that character kept, so "&&"
        // becomes "&" and "Re&try" becomes "Retry". A trailing "&" stays.
        if (Caption[i] == '&' && i + 1 < Caption.size())
            ++i;
        out += Caption[i];
    }
    return out;
}

// The keys that press a dialog button of the given caption, by the platform
// layer's own captions; empty when it shows no such button.
std::string DialogButtonKeys(std::string_view Caption)
{
    // The message-dialog buttons whose captions are tried. The first one whose caption, without
    // its "&", equals Caption decides the keys.
    static constexpr TMsgDlgBtn kButtons[] = {TMsgDlgBtn::mbYes,    TMsgDlgBtn::mbNo,    TMsgDlgBtn::mbOK,
                                              TMsgDlgBtn::mbCancel, TMsgDlgBtn::mbAbort, TMsgDlgBtn::mbRetry,
                                              TMsgDlgBtn::mbIgnore};
    for (const TMsgDlgBtn button : kButtons) {
        const std::string shown = ButtonCaption(button);
        if (WithoutMnemonic(shown) != Caption)
            continue;
        // A mnemonic in the platform caption wins, lowercased as in PressButton. Return and Escape
        // are used for OK and Cancel only when their captions carry no mnemonic. A matched button
        // that has neither gives an empty string, so the loop goes on to the next one.
        if (const auto letter = Mnemonic(shown))
            return std::string("alt+") + static_cast<char>(std::tolower(static_cast<unsigned char>(*letter)));
        if (button == TMsgDlgBtn::mbOK)
            return "Return";
        if (button == TMsgDlgBtn::mbCancel)
            return "Escape";
    }
    return {};
}

} // namespace

// ---------------------------------------------------------------- XServer

XServer::XServer() : XServer(Options{}) {}

XServer::XServer(const Options& Settings) : settings_(Settings)
{
    // The pipe carries Xvfb's display number. O_CLOEXEC keeps both ends out of other children; the
    // write end reaches Xvfb only as descriptor 3 through passDescriptors.
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        throw HarnessError(std::string("pipe2 failed: ") + std::strerror(errno));
    UniqueFd readEnd(fds[0]);
    UniqueFd writeEnd(fds[1]);
    const std::string screen =
        std::to_string(Settings.width) + "x" + std::to_string(Settings.height) + "x" + std::to_string(Settings.depth);
    LaunchOptions options;
    options.program = "Xvfb";
    // Xvfb writes the display number it took to descriptor 3 once it accepts
    // connections. No -auth: no access control, so clients need no cookie.
    options.args = {"-displayfd", "3", "-screen", "0", screen, "-nolisten", "tcp", "-noreset"};
    options.passDescriptors = {{3, writeEnd.Get()}};
    try {
        server_.emplace(options);
    } catch (const HarnessError& e) {
        throw HarnessError(std::string(e.what()) + " (the virtual X server; scripts/setup.sh installs xvfb)");
    }
    // Closing this process's copy of the write end leaves Xvfb as its only holder. A read of 0
    // then means Xvfb has ended; without the close, the loop below could only time out.
    writeEnd.Reset();

    std::string number;
    const auto deadline = Clock::now() + Settings.startTimeout;
    std::string failure;
    // Reads until a line end arrives, a failure is recorded, or the deadline passes. The number
    // may come in several pieces.
    while (failure.empty() && number.find('\n') == std::string::npos) {
        const auto left = std::chrono::duration_cast<Duration>(deadline - Clock::now());
        if (left.count() <= 0) {
            failure = "timed out after " + FormatDuration(Settings.startTimeout) + " waiting for Xvfb to start";
            break;
        }
        pollfd p{readEnd.Get(), POLLIN, 0};
        // Each poll waits at most 100 ms, so the deadline is checked at least that often. EINTR
        // just repeats the loop.
        const int ready = ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 100)));
        if (ready < 0 && errno != EINTR) {
            failure = std::string("poll failed: ") + std::strerror(errno);
        } else if (ready > 0) {
            char buffer[32];
            const ssize_t n = ::read(readEnd.Get(), buffer, sizeof buffer);
            if (n > 0)
                number.append(buffer, static_cast<std::size_t>(n));
            else if (n == 0)
                failure = "Xvfb ended before it gave its display number";
        }
    }
    if (failure.empty()) {
        // The loop only ends without a failure once a line end has been read, so find never
        // returns npos here. Anything after the first line end is dropped.
        number.erase(number.find('\n'));
        if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos)
            failure = "Xvfb gave a display number it should not: \"" + number + "\"";
    }
    if (!failure.empty()) {
        // The state is taken before reset, because destroying the Process ends Xvfb and its
        // captured output goes with it.
        const std::string state = server_->Describe();
        server_.reset();
        throw HarnessError(failure + "\n" + state);
    }
    display_ = ":" + number;
    if (Settings.windowManager)
        StartWindowManager();
}

// Openbox is started with DISPLAY set to this server. The constructor calls this only after
// display_ is known.
void XServer::StartWindowManager()
{
    LaunchOptions options;
    options.program = "openbox";
    options.args = {"--sm-disable"};
    options.environment["DISPLAY"] = display_;
    try {
        windowManager_.emplace(options);
    } catch (const HarnessError& e) {
        throw HarnessError(std::string(e.what()) + " (the window manager; scripts/setup.sh installs openbox)");
    }
    const auto deadline = Clock::now() + settings_.startTimeout;
    // Asks e2e_xwin every 50 ms whether a window manager is active. It fails early if openbox has
    // exited, and otherwise after startTimeout, which counts afresh from here.
    while (Run({E2E_XWIN_TOOL, "wm"}, detail::kToolTimeout).exitCode != 0) {
        if (!windowManager_->Running() || Clock::now() > deadline)
            throw HarnessError("the window manager did not start on " + display_ + "\n" + windowManager_->Describe());
        ::usleep(50000);
    }
}

XServer::~XServer() = default;

XServer& XServer::Shared()
{
    // A function-local static is built on the first call, with initialisation safe across threads.
    // It is destroyed at program exit, which stops Xvfb then.
    static XServer server;
    return server;
}

XServer& XServer::SharedWithWindowManager()
{
    static XServer server(Options{.windowManager = true});
    return server;
}

CommandResult XServer::Run(std::vector<std::string> Command, Duration Timeout) const
{
    // The first element is the program, looked up as LaunchOptions describes; the rest become its
    // arguments. Only DISPLAY is added to the test's environment.
    if (Command.empty())
        throw HarnessError("no command given to run");
    LaunchOptions options;
    options.program = Command.front();
    options.args.assign(Command.begin() + 1, Command.end());
    options.environment["DISPLAY"] = display_;
    return RunCommand(options, Timeout);
}

std::vector<WindowInfo> XServer::Windows() const
{
    // Each call starts e2e_xwin once, so the result is a fresh snapshot. A non-zero exit throws
    // with the tool's standard error.
    const CommandResult result = Run({E2E_XWIN_TOOL, "list"}, detail::kToolTimeout);
    if (result.exitCode != 0)
        throw HarnessError("cannot list the windows on " + display_ + ": " + result.err);
    return ParseWindowList(result.out);
}

std::string XServer::DescribeWindows() const
{
    // Never throws, so it can be used inside failure messages that are already being built.
    try {
        return DescribeList(Windows(), display_);
    } catch (const HarnessError& e) {
        return std::string("(the windows cannot be listed: ") + e.what() + ")\n";
    }
}

Window XServer::WaitForWindow(std::string_view Title, Duration Timeout) const
{
    // Pid 0 and no owner: any client's window matches, and only the timeout ends the wait early.
    return Await(Title, 0, nullptr, Timeout);
}

Window XServer::Await(std::string_view Title, pid_t Pid, Process* Owner, Duration Timeout) const
{
    // Pid 0 means any process. Owner, when given, supplies the early end and the extra detail in
    // failure messages.
    const auto deadline = Clock::now() + Timeout;
    const std::string what = "a window titled \"" + std::string(Title) + "\"" +
                             (Owner ? " of " + Owner->Name() + " (pid " + std::to_string(Owner->Pid()) + ")" : "");
    for (;;) {
        // Whether the program still runs is asked before the windows are
        // listed: a window it showed before it ended is still found.
        const bool running = !Owner || Owner->Running();
        // Every round starts e2e_xwin again, then detail::Pause() spaces the rounds. Only a
        // viewable window with exactly this title, and this pid when Pid is not 0, is taken; the
        // first in listing order wins.
        const std::vector<WindowInfo> windows = Windows();
        for (const WindowInfo& w : windows)
            if (w.viewable && w.title == Title && (Pid == 0 || w.pid == Pid))
                return Window(*this, w.id, w.title, Owner);
        std::string failure;
        if (!running)
            failure = Owner->Name() + " ended before " + what + " appeared\n";
        else if (Clock::now() >= deadline)
            failure = "timed out after " + FormatDuration(Timeout) + " waiting for " + what + "\n";
        if (!failure.empty())
            throw HarnessError(failure + DescribeList(windows, display_) + (Owner ? Owner->Describe() : ""));
        detail::Pause();
    }
}

ImageSize XServer::Screenshot(const std::filesystem::path& File) const
{
    // ImageMagick's import captures the root window, that is the whole screen, to a PNG file. The
    // size is then read back from that file's header.
    const CommandResult result =
        Run({"import", "-silent", "-window", "root", "png:" + File.string()}, detail::kToolTimeout);
    if (result.exitCode != 0)
        throw HarnessError("cannot take a screenshot of " + display_ + ": " + result.err);
    return ReadPngSize(File);
}

// ---------------------------------------------------------------- Window

Window::Window(const XServer& Server, unsigned long Id, std::string Title, Process* Owner)
    : server_(&Server),
      id_(Id),
      title_(std::move(Title)),
      owner_(Owner)
{}

void Window::Fail(const std::string& What) const
{
    // Marked [[noreturn]] in the header, so callers such as Geometry need no return after it. The
    // message adds the window id, the title, the display, all windows now and the owner's state.
    throw HarnessError(What + " (window " + Hex(id_) + " \"" + title_ + "\" on " + server_->DisplayName() + ")\n" +
                       server_->DescribeWindows() + (owner_ ? owner_->Describe() : ""));
}

Rect Window::Geometry() const
{
    // Every call lists the windows afresh; a window no longer listed fails instead of returning a
    // stale rectangle.
    for (const WindowInfo& w : server_->Windows())
        if (w.id == id_)
            return w.geometry;
    Fail("the window is gone");
}

Rect Window::Frame() const
{
    for (const WindowInfo& w : server_->Windows())
        if (w.id == id_)
            return w.frame;
    Fail("the window is gone");
}

bool Window::Viewable() const
{
    // Unlike Geometry, a window that is gone gives false rather than throwing, which lets
    // WaitUntilGone treat destroyed and unmapped windows alike.
    for (const WindowInfo& w : server_->Windows())
        if (w.id == id_)
            return w.viewable;
    return false;
}

void Window::FocusAndRun(std::vector<std::string> XdotoolArgs) const
{
    // Only a mapped window is focused. windowfocus --sync then waits until the server reports the
    // focus before the appended xdotool commands run in the same call; PressKeys("Tab Tab") runs
    // "xdotool windowfocus --sync <id> key Tab Tab".
    if (!Viewable())
        Fail("cannot give the input focus to a window that is not mapped");
    std::vector<std::string> command = {"xdotool", "windowfocus", "--sync", std::to_string(id_)};
    command.insert(command.end(), XdotoolArgs.begin(), XdotoolArgs.end());
    CommandResult result;
    try {
        // A HarnessError from Run, such as a timeout, is passed through Fail so that its message
        // gains the window's context.
        result = server_->Run(command, detail::kToolTimeout);
    } catch (const HarnessError& e) {
        Fail(e.what());
    }
    if (result.exitCode != 0)
        Fail("xdotool failed (exit code " + std::to_string(result.exitCode) + "): " + result.err);
}

void Window::PressKeys(std::string_view Keys) const
{
    std::vector<std::string> args = {"key"};
    std::istringstream in{std::string(Keys)};
    // Keys are split on whitespace, so "alt+r  Return" becomes two xdotool key arguments. Only
    // blanks gives nothing and throws.
    for (std::string key; in >> key;)
        args.push_back(key);
    if (args.size() == 1)
        throw HarnessError("no keys given to press");
    FocusAndRun(std::move(args));
}

void Window::Type(std::string_view Text) const
{
    // The "--" keeps a text beginning with "-" from being read as an xdotool option.
    FocusAndRun({"type", "--", std::string(Text)});
}

void Window::ClickAt(int X, int Y, int Button) const
{
    CommandResult result;
    try {
        // Coordinates are relative to the window through --window. No focus step comes first, in
        // contrast to FocusAndRun.
        result = server_->Run({"xdotool", "mousemove", "--window", std::to_string(id_), std::to_string(X),
                               std::to_string(Y), "click", std::to_string(Button)},
                              detail::kToolTimeout);
    } catch (const HarnessError& e) {
        Fail(e.what());
    }
    if (result.exitCode != 0)
        Fail("xdotool failed (exit code " + std::to_string(result.exitCode) + "): " + result.err);
}

void Window::ClickCentre(const Rect& Area) const
{
    // Integer division rounds down: {x=10, y=20, width=81, height=30} clicks at (50, 35).
    ClickAt(Area.x + Area.width / 2, Area.y + Area.height / 2);
}

void Window::PressButton(std::string_view Caption) const
{
    std::string keys;
    // A mnemonic in the given caption takes precedence over the platform captions. Only letters
    // and digits are accepted, sent lowercased as alt+<letter>.
    if (const auto letter = Mnemonic(Caption)) {
        if (!std::isalnum(static_cast<unsigned char>(*letter)))
            throw HarnessError("cannot press the mnemonic of \"" + std::string(Caption) + "\": not a letter or digit");
        keys = std::string("alt+") + static_cast<char>(std::tolower(static_cast<unsigned char>(*letter)));
    } else {
        // Without a mnemonic, Caption must equal a platform dialog caption with its "&" removed,
        // for example "Retry".
        keys = DialogButtonKeys(Caption);
    }
    if (keys.empty())
        throw HarnessError("no key is known to press the button \"" + std::string(Caption) +
                           "\": give its mnemonic (\"&X\") or click it with ClickCentre(its bounds)");
    PressKeys(keys);
}

void Window::Close() const
{
    CommandResult result;
    try {
        result = server_->Run({E2E_XWIN_TOOL, "close", std::to_string(id_)}, detail::kToolTimeout);
    } catch (const HarnessError& e) {
        Fail(e.what());
    }
    // Exit code 3 from e2e_xwin's close is reported as the window not taking part in
    // WM_DELETE_WINDOW. Any other non-zero code is a general failure.
    if (result.exitCode == 3)
        Fail("the window does not take part in WM_DELETE_WINDOW");
    if (result.exitCode != 0)
        Fail("cannot ask the window to close: " + result.err);
}

void Window::WaitUntilGone(Duration Timeout) const
{
    const auto deadline = Clock::now() + Timeout;
    // Ends once the window is unmapped or absent from the listing, checking between pauses; the
    // timeout fails with the window's context.
    while (Viewable()) {
        if (Clock::now() >= deadline)
            Fail("timed out after " + FormatDuration(Timeout) + " waiting for the window to go");
        detail::Pause();
    }
}

ImageSize Window::Screenshot(const std::filesystem::path& File) const
{
    CommandResult result;
    try {
        // The same capture as XServer::Screenshot, limited to this window's id.
        result = server_->Run({"import", "-silent", "-window", std::to_string(id_), "png:" + File.string()},
                              detail::kToolTimeout);
    } catch (const HarnessError& e) {
        Fail(e.what());
    }
    if (result.exitCode != 0)
        Fail("cannot take a screenshot: " + result.err);
    return ReadPngSize(File);
}

// ---------------------------------------------------------------- Program

LaunchOptions Program::WithDisplay(const XServer& Server, LaunchOptions Options)
{
    // emplace leaves any key the caller already set, so a caller's DISPLAY, bus address or its own
    // value for one of the desktop settings is kept. A nullopt entry removes that variable from
    // the environment.
    auto& env = Options.environment;
    // The options' own entries win.
    env.emplace("DISPLAY", Server.DisplayName());
    env.emplace("QT_QPA_PLATFORM", "xcb");
    env.emplace("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/e2e-harness-no-session-bus");
    for (const char* desktopSetting :
         {"QT_QPA_PLATFORMTHEME", "QT_STYLE_OVERRIDE", "QT_SCALE_FACTOR", "QT_SCREEN_SCALE_FACTORS",
          "QT_AUTO_SCREEN_SCALE_FACTOR", "QT_ENABLE_HIGHDPI_SCALING", "QT_FONT_DPI", "WAYLAND_DISPLAY"})
        env.emplace(desktopSetting, std::nullopt);
    return Options;
}

Program::Program(const XServer& Server, LaunchOptions Options)
    : Process(WithDisplay(Server, std::move(Options))),
      server_(&Server)
{}

Program::~Program()
{
    // A failed test shows what the program said; its object may be the only
    // place that knows.
    if (Pid() > 0 && ::testing::Test::HasFailure())
        std::cerr << "[e2e] " << Describe();
}

Window Program::WaitForWindow(std::string_view Title, Duration Timeout)
{
    // Passing this as the owner makes the wait end as soon as this program exits. Its pid
    // restricts matches to windows whose _NET_WM_PID is that pid.
    return server_->Await(Title, Pid(), this, Timeout);
}

std::vector<WindowInfo> Program::Windows() const
{
    std::vector<WindowInfo> mine;
    // A window without _NET_WM_PID has pid 0, so it is left out unless this process's own pid were
    // 0.
    for (WindowInfo& w : server_->Windows())
        if (w.pid == Pid())
            mine.push_back(std::move(w));
    return mine;
}

std::string Program::Context()
{
    // Adds the display's windows to this program's failure messages; Process's own Context gives
    // nothing.
    return server_->DescribeWindows();
}

} // namespace e2e
