#pragma once
// One run of the real update helper under the virtual X server: its
// instructions file, archive, destination and caller, and what a person sees.

#include "harness/Harness.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace e2e {

// A process that stands for the calling application, with a pidfd on it.
class Caller {
public:
    // Runs "sleep Seconds"; with Seconds 0 it has already ended when this
    // returns.
    explicit Caller(int Seconds);
    int Pidfd() const { return pidfd_.Get(); }
    // Ends the caller now, as a user closing the application would.
    void End() { process_.Stop(); }

private:
    Process process_;
    UniqueFd pidfd_;
};

struct UpdateRun {
    TempDir dir{"update-run"};
    std::filesystem::path ini = dir / "update.ini";
    std::filesystem::path archive = dir / "update.zip";
    std::filesystem::path dest = dir / "SampleApp";
    // The helper's state folder (XDG_STATE_HOME), apart from the run's files,
    // which a test may compare whole.
    TempDir state{"update-state"};
    // The program run: the one built, unless a test runs an installed one.
    std::string program = UPDATE_HELPER;

    UpdateRun();

    // Writes the instructions file; keys with no value are left out.
    void WriteInstructions(const std::map<std::string, std::optional<std::string>>& Keys) const;
    // The usual instructions: the archive, the destination, Name and
    // Executable, and Instance.
    void WriteUsualInstructions(const std::string& Instance, const std::string& Executable = "sample-app") const;
    // Makes the archive with Python's zipfile from name/contents pairs.
    void MakeArchive(const std::vector<std::pair<std::string, std::string>>& Members) const;

    // Starts the helper with these arguments (the instructions file's path by
    // default), handing it Descriptors as {number in the helper, fd here}.
    Program Start(std::optional<std::vector<std::string>> Args = std::nullopt,
                  std::vector<std::pair<int, int>> Descriptors = {}, const XServer& Server = XServer::Shared()) const;

    // Starts the helper with no display at all (no DISPLAY, no Wayland, no
    // Qt platform chosen), as a silent run on a server would be; Descriptors
    // as for Start.
    Process StartWithoutDisplay(std::vector<std::pair<int, int>> Descriptors = {}) const;
    // The run's log folder (XDG_STATE_HOME/update-helper).
    std::filesystem::path LogFolder() const { return state / "update-helper"; }

    // The destination's files with their contents and modes, for comparing.
    std::vector<std::string> DestinationTree() const;
};

// The text a message dialog copies on Ctrl+C: caption, text and buttons.
std::string DialogText(const Window& Dialog);
std::string DialogText(const std::string& Caption, const std::string& Text, const std::string& Buttons);

// The number of colours in a rectangle of a PNG file.
int ColoursIn(const std::filesystem::path& Png, const Rect& Area);

} // namespace e2e
