// The program entry: checks the command line, hands the instructions file to
// the update window and runs it.
#include "app/UpdateHelper.h"

#include "platform/gui/Application.h"
#include "platform/gui/Dialogs.h"
#include "platform/system/Files.h"
#include "platform/system/RunLog.h"
#include "util/DebugTrace.h"

#include <exception>

namespace {

bool CommandLineValid = false;
constexpr int ExpectedParamCount = 1;
constexpr int InstructionsParamIndex = 1;

} // namespace

int main(int argc, char** argv)
{
    CommandLineValid = false;
    // The log keeps this run's trace from its first record on.
    std::string logError;
    const bool logOpen = OpenRunLog(logError);
    if (logOpen)
        AppendToRunLog("Update Helper started" + std::string(argc == 2 ? ": " : "") + (argc == 2 ? argv[1] : ""));
    // A silent run shows no window and needs no display: that is settled
    // before the GUI starts.
    if (argc == ExpectedParamCount + 1 && ReadInteraction(TIniFile(ExpandFileName(argv[InstructionsParamIndex]))) ==
                                              TInteraction::Silent)
        UseNoDisplay();
    TApplication App(argc, argv);
    if (!logOpen)
        DebugTrace("Cannot keep the log: " + logError);
    int exitCode = 0;
    try {
        App.Initialize();
        App.SetTitle("Update Helper");
        App.CreateForm(FormUpdate);
        if (App.ParamCount() == ExpectedParamCount) {
            FormUpdate->LoadUpdateInfo(App.ParamStr(InstructionsParamIndex));
            CommandLineValid = true;
        }
        if (CommandLineValid && FormUpdate->Interaction() == TInteraction::Silent)
            FormUpdate->UpdateWithoutWindow();
        else if (CommandLineValid) {
            App.Run();
            // An archive refused at start-up ends the program as any other
            // error at start-up does.
            if (!FormUpdate->StartupFailure().empty())
                exitCode = 1;
        } else
            MessageDlg("Update: Invalid command-line specified.\n\nUsage: Update <INI Filename>", TMsgDlgType::mtError,
                       {TMsgDlgBtn::mbOK}, 0);
    } catch (const std::exception& E) {
        if (FormUpdate)
            FormUpdate->RecordStartUpFailure(E.what());
        App.ShowException(E);
        exitCode = 1;
    }
    // An unattended run's exit code says how it went.
    if (FormUpdate && FormUpdate->Unattended())
        exitCode = ResultExitCode(FormUpdate->Outcome().Result);
    // The window goes on every path, and with it the instructions file and
    // the archive (kept when the caller asked for the result and the update
    // was not applied); the result file is written last.
    App.DestroyForms();
    return exitCode;
}
