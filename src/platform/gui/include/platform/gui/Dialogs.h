#pragma once

#include <functional>
#include <string>
#include <vector>

enum class TMsgDlgType { mtWarning, mtError, mtInformation, mtConfirmation, mtCustom };
enum class TMsgDlgBtn { mbYes, mbNo, mbOK, mbCancel, mbAbort, mbRetry, mbIgnore };
using TMsgDlgButtons = std::vector<TMsgDlgBtn>;

// What a dialog answers: the button chosen, or mrNone when it was closed
// through its title-bar close box.
enum TModalResult : int {
    mrNone = 0,
    mrOk = 1,
    mrCancel = 2,
    mrAbort = 3,
    mrRetry = 4,
    mrIgnore = 5,
    mrYes = 6,
    mrNo = 7
};

// A modal message dialog: the kind's icon and caption ("Warning", "Error",
// "Information", "Confirm"), the buttons in the order given, Return choosing
// the default button (OK if given, else Yes, else Retry), and Escape closing it
// only when a Cancel button is given.
int MessageDlg(const std::string& Msg, TMsgDlgType DlgType, const TMsgDlgButtons& Buttons, long HelpCtx);

// A plain message box: the text, one OK button, no icon, the application's
// title as its caption.
void ShowMessage(const std::string& Msg);

// The error box of the top-level error handler: caption "Application Error",
// error icon, one OK button.
void ShowApplicationError(const std::string& Msg);

// The test seam: while an answerer is installed, dialogs are not shown; each is
// recorded and answered by the answerer.
struct TDialogRecord {
    TMsgDlgType Kind;
    std::string Caption;
    std::string Text;
    TMsgDlgButtons Buttons;
    bool HasIcon;
};
using TDialogAnswerer = std::function<int(const TDialogRecord&)>;
void SetDialogAnswerer(TDialogAnswerer Answerer);

// While set, no one watches the program: a dialog is not shown, its caption
// and text go to the trace channel, and it answers mrNone (as closed
// unanswered). The test seam's answerer still comes first.
void SetDialogsUnattended(bool Unattended);

// The button texts, as the dialogs show them (with their mnemonics).
std::string ButtonCaption(TMsgDlgBtn Button);
