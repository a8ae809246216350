/*
 * Sets up and drives one run of the update helper in a temporary folder. The constructor seeds the
 * destination with an old version, the Write and Make methods prepare the instructions and
 * archive, and Start or StartWithoutDisplay launch the helper with its state folder kept inside
 * the run. Caller gives tests a process and pidfd to hand the helper as a descriptor, while
 * DialogText and ColoursIn read back what a person would see.
 */
#include "UpdateRun.h"

#include "TestSupport.h"

#include <fstream>
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace e2e {

namespace {

// Seconds above zero gives "sleep Seconds"; zero or less gives "true", which exits at once.
LaunchOptions Sleep(int Seconds)
{
    LaunchOptions options;
    options.program = Seconds > 0 ? "sleep" : "true";
    if (Seconds > 0)
        options.args = {std::to_string(Seconds)};
    return options;
}

} // namespace

Caller::Caller(int Seconds) : process_(Sleep(Seconds))
{
    // The pidfd is opened before any wait, while the pid still names this child; once a child is
    // reaped its pid no longer refers to it.
    pidfd_.Reset(static_cast<int>(syscall(SYS_pidfd_open, process_.Pid(), 0)));
    if (!pidfd_)
        throw HarnessError("pidfd_open failed for the caller");
    // With zero the caller is already gone when the constructor returns, so the pidfd refers to an
    // ended process.
    if (Seconds == 0)
        process_.WaitForExit();
}

UpdateRun::UpdateRun()
{
    fs::create_directories(dest / "data");
    testsupport::WriteFile(dest / "sample-app", "#!/bin/sh\necho old\n");
    fs::permissions(dest / "sample-app", fs::perms(0755));
    testsupport::WriteFile(dest / "data/settings.ini", "version 1\n");
}

void UpdateRun::WriteInstructions(const std::map<std::string, std::optional<std::string>>& Keys) const
{
    std::ofstream out(ini);
    out << "[UpdateInfo]\n";
    // std::map iterates in key order, so keys come out sorted; the stream truncates, so each call
    // replaces the whole file.
    for (const auto& [key, value] : Keys) {
        if (value)
            out << key << "=" << *value << "\n";
    }
}

void UpdateRun::WriteUsualInstructions(const std::string& Instance, const std::string& Executable) const
{
    WriteInstructions({{"Instance", Instance},
                       {"Name", "Sample App"},
                       {"Executable", Executable},
                       {"UpdateFilename", archive.string()},
                       {"DestinationDirectory", dest.string()}});
}

void UpdateRun::MakeArchive(const std::vector<std::pair<std::string, std::string>>& Members) const
{
    testsupport::MakeZipWithPython(archive, Members);
}

Program UpdateRun::Start(std::optional<std::vector<std::string>> Args, std::vector<std::pair<int, int>> Descriptors,
                         const XServer& Server) const
{
    LaunchOptions options;
    options.program = program;
    // With no Args the helper gets the instructions path alone; an explicitly empty vector runs it
    // with no arguments.
    options.args = Args ? *Args : std::vector<std::string>{ini.string()};
    options.workingDirectory = dir.Path();
    options.passDescriptors = std::move(Descriptors);
    // The run's log stays with the run, not in the home of whoever tests.
    options.environment["XDG_STATE_HOME"] = state.Path().string();
    return Program(Server, options);
}

Process UpdateRun::StartWithoutDisplay(std::vector<std::pair<int, int>> Descriptors) const
{
    LaunchOptions options;
    options.program = program;
    options.args = {ini.string()};
    options.workingDirectory = dir.Path();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        options.environment[name] = std::nullopt;
    options.environment["XDG_STATE_HOME"] = state.Path().string();
    options.passDescriptors = std::move(Descriptors);
    return Process(options);
}

std::vector<std::string> UpdateRun::DestinationTree() const
{
    return testsupport::DescribeTree(dest);
}

std::string DialogText(const Window& Dialog)
{
    Dialog.PressKeys("ctrl+c");
    // The program serves the clipboard itself; ask until it has taken it.
    for (int attempt = 0; attempt < 50; ++attempt) {
        const CommandResult r = XServer::Shared().Run({"xclip", "-o", "-selection", "clipboard"});
        if (r.exitCode == 0 && r.out.rfind("---------------------------\n" + Dialog.Title() + "\n", 0) == 0)
            return r.out;
        usleep(100000);
    }
    throw HarnessError("the dialog '" + Dialog.Title() + "' gave no text on Ctrl+C");
}

std::string DialogText(const std::string& Caption, const std::string& Text, const std::string& Buttons)
{
    const std::string rule = "---------------------------\n";
    // Builds the expected copy: four rule lines with caption, text and buttons between them, each
    // on its own line.
    return rule + Caption + "\n" + rule + Text + "\n" + rule + Buttons + "\n" + rule;
}

int ColoursIn(const fs::path& Png, const Rect& Area)
{
    LaunchOptions options;
    options.program = "convert";
    // The geometry is widthxheight+x+y, so width 353, height 129, x 8, y 128 gives
    // "353x129+8+128"; +repage drops the crop offset and %k prints the number of distinct colours.
    options.args = {Png.string(),
                    "-crop",
                    std::to_string(Area.width) + "x" + std::to_string(Area.height) + "+" + std::to_string(Area.x) +
                        "+" + std::to_string(Area.y),
                    "+repage",
                    "-format",
                    "%k",
                    "info:"};
    const CommandResult r = RunCommand(options);
    if (r.exitCode != 0)
        throw HarnessError("convert failed: " + r.err);
    // std::stoi throws if convert printed no number.
    return std::stoi(r.out);
}

} // namespace e2e
