// The program entry: checks the command line, hands the instructions file to
// the update window and runs it.
#include "app/UpdateHelper.h"

#include "platform/gui/Application.h"
#include "platform/gui/Dialogs.h"

#include <exception>

namespace {

bool CommandLineValid = false;
constexpr int ExpectedParamCount = 1;
constexpr int InstructionsParamIndex = 1;

} // namespace

int main(int argc, char** argv)
{
    CommandLineValid = false;
    TApplication App(argc, argv);
    int exitCode = 0;
    try {
        App.Initialize();
        App.SetTitle("Update Helper");
        App.CreateForm(FormUpdate);
        if (App.ParamCount() == ExpectedParamCount) {
            FormUpdate->LoadUpdateInfo(App.ParamStr(InstructionsParamIndex));
            CommandLineValid = true;
        }
        if (CommandLineValid) {
            App.Run();
            // An archive refused at start-up ends the program as any other
            // error at start-up does.
            if (!FormUpdate->StartupFailure().empty())
                exitCode = 1;
        } else
            MessageDlg("Update: Invalid command-line specified.\n\nUsage: Update <INI Filename>", TMsgDlgType::mtError,
                       {TMsgDlgBtn::mbOK}, 0);
    } catch (const std::exception& E) {
        App.ShowException(E);
        exitCode = 1;
    }
    // The window goes on every path, and with it the instructions file and
    // the archive.
    App.DestroyForms();
    return exitCode;
}
