// A tiny program of the platform layer for the harness's own test: a window
// with one button, and on its first activation a warning dialog with Abort
// and Retry. Every step is traced on standard error; the exit code tells the
// dialog's answer: 10 + its modal result (Abort 13, Retry 14, none 10).
//
// With the argument "stay" the window stays open after the dialog until its
// button "Done" (client bounds 110, 60, 80, 25) is clicked or the window is
// closed; otherwise it closes itself after the dialog.
//
// Trace records, in order:
//   arg <text>        one per command-line argument
//   cwd <path>        the working folder
//   env <value>       the value of HARNESS_PROBE_VALUE, when set
//   activated         the window's first activation
//   answer <name>     the dialog's answer: Abort, Retry or None
//   done clicked      the button was clicked ("stay" only)
//   closing           the window is closed, by the program or from outside
#include "platform/gui/Application.h"
#include "platform/gui/Controls.h"
#include "platform/gui/Dialogs.h"
#include "platform/gui/Form.h"
#include "platform/system/Components.h"
#include "platform/system/DebugChannel.h"
#include "platform/system/Files.h"

#include <cstdlib>
#include <string>

namespace {

std::string AnswerName(int Answer)
{
    switch (Answer) {
    case mrAbort: return "Abort";
    case mrRetry: return "Retry";
    case mrNone: return "None";
    default: return "other " + std::to_string(Answer);
    }
}

void Trace(const std::string& Text)
{
    OutputDebugString(Text.c_str());
}

} // namespace

int main(int argc, char** argv)
{
    bool stay = false;
    for (int i = 1; i < argc; ++i) {
        Trace(std::string("arg ") + argv[i]);
        stay = stay || std::string(argv[i]) == "stay";
    }
    Trace("cwd " + GetCurrentDir());
    if (const char* value = std::getenv("HARNESS_PROBE_VALUE"))
        Trace(std::string("env ") + value);

    TApplication App(argc, argv);
    App.Initialize();
    App.SetTitle("Harness Probe");
    TForm* Form = nullptr;
    App.CreateForm(Form);
    Form->SetCaption("Harness Probe Window");
    Form->SetClientWidth(300);
    Form->SetHeight(126);
    Form->SetFixedSingleBorder();
    auto* Done = Form->CreateControl<TButton>();
    Done->SetBounds(110, 60, 80, 25);
    Done->SetCaption("Done");
    Done->OnClick = [&](TObject*) {
        Trace("done clicked");
        Form->Close();
    };
    Form->OnDestroy = [](TObject*) { Trace("closing"); };

    bool asked = false;
    int answer = mrNone;
    Form->OnActivate = [&](TObject*) {
        // The layer raises the event again once the dialog has closed.
        if (asked)
            return;
        asked = true;
        Trace("activated");
        answer = MessageDlg("Proceed?", TMsgDlgType::mtWarning, {TMsgDlgBtn::mbAbort, TMsgDlgBtn::mbRetry}, 0);
        Trace("answer " + AnswerName(answer));
        if (!stay)
            Form->Close();
    };
    App.Run();
    App.DestroyForms();
    return 10 + answer;
}
