// The message dialogs on every platform: kinds, captions, buttons, answers and
// the test seam. The dialog on the screen is the twin's (ShowNativeDialog).
#include "platform/gui/Dialogs.h"

#include "DialogSupport.h"
#include "platform/gui/Application.h"
#include "platform/system/DebugChannel.h"

#include <algorithm>

namespace platform_detail {

// A value outside the listed buttons answers mrNone.
int ResultOf(TMsgDlgBtn Button)
{
    switch (Button) {
    case TMsgDlgBtn::mbYes: return mrYes;
    case TMsgDlgBtn::mbNo: return mrNo;
    case TMsgDlgBtn::mbOK: return mrOk;
    case TMsgDlgBtn::mbCancel: return mrCancel;
    case TMsgDlgBtn::mbAbort: return mrAbort;
    case TMsgDlgBtn::mbRetry: return mrRetry;
    case TMsgDlgBtn::mbIgnore: return mrIgnore;
    }
    return mrNone;
}

// With none of OK, Yes or Retry, the first button given becomes the default: {mbAbort, mbIgnore}
// gives mbAbort. An empty set still names OK.
TMsgDlgBtn DefaultButton(const TMsgDlgButtons& Buttons)
{
    const auto has = [&](TMsgDlgBtn b) { return std::find(Buttons.begin(), Buttons.end(), b) != Buttons.end(); };
    if (has(TMsgDlgBtn::mbOK))
        return TMsgDlgBtn::mbOK;
    if (has(TMsgDlgBtn::mbYes))
        return TMsgDlgBtn::mbYes;
    if (has(TMsgDlgBtn::mbRetry))
        return TMsgDlgBtn::mbRetry;
    return Buttons.empty() ? TMsgDlgBtn::mbOK : Buttons.front();
}

// Captions are joined by three spaces with their '&' marks removed. Caption "Confirm", text "Go
// on?" and buttons Yes and No give four rules around "Confirm", "Go on?" and "Yes   No".
std::string DialogAsText(const std::string& Caption, const std::string& Text, const TMsgDlgButtons& Buttons)
{
    const std::string rule = "---------------------------\n";
    std::string captions;
    for (TMsgDlgBtn b : Buttons) {
        if (!captions.empty())
            captions += "   ";
        std::string caption = ButtonCaption(b);
        caption.erase(std::remove(caption.begin(), caption.end(), '&'), caption.end());
        captions += caption;
    }
    return rule + Caption + "\n" + rule + Text + "\n" + rule + captions + "\n" + rule;
}

} // namespace platform_detail

namespace {

using platform_detail::DialogIcon;

// The test seam, created on first use. While it tests true it answers every dialog in place of the
// screen.
TDialogAnswerer& Answerer()
{
    static TDialogAnswerer answerer;
    return answerer;
}

// Set by SetDialogsUnattended; shared by every later dialog.
bool& Unattended()
{
    static bool unattended = false;
    return unattended;
}

// Only mtCustom uses the application's title, and that title is empty when no application object
// exists.
std::string KindCaption(TMsgDlgType Kind)
{
    switch (Kind) {
    case TMsgDlgType::mtWarning: return "Warning";
    case TMsgDlgType::mtError: return "Error";
    case TMsgDlgType::mtInformation: return "Information";
    case TMsgDlgType::mtConfirmation: return "Confirm";
    case TMsgDlgType::mtCustom: break;
    }
    return Application ? Application->Title() : std::string();
}

DialogIcon KindIcon(TMsgDlgType Kind)
{
    switch (Kind) {
    case TMsgDlgType::mtWarning: return DialogIcon::Warning;
    case TMsgDlgType::mtError: return DialogIcon::Error;
    case TMsgDlgType::mtInformation: return DialogIcon::Information;
    case TMsgDlgType::mtConfirmation: return DialogIcon::Question;
    case TMsgDlgType::mtCustom: break;
    }
    return DialogIcon::None;
}

// The checks run in a fixed order. A set answerer is asked first, so it still sees dialogs after
// Terminate or in unattended mode. Next a terminated program answers mrNone, then unattended mode
// does. Only after all of these is the native dialog shown. The record's last field tells whether
// the kind has an icon.
int Present(TMsgDlgType Kind, DialogIcon Icon, const std::string& Caption, const std::string& Text,
            const TMsgDlgButtons& Buttons)
{
    if (Answerer())
        return Answerer()(TDialogRecord{Kind, Caption, Text, Buttons, Icon != DialogIcon::None});
    // Once the program is ending (its window was closed) a question would
    // come up over nothing: it counts as closed unanswered.
    if (Application && Application->Terminated())
        return mrNone;
    // The dialog is written as a trace record instead, so an unattended run still leaves its
    // caption and text behind.
    if (Unattended()) {
        OutputDebugString(("Not shown (unattended): " + Caption + ": " + Text).c_str());
        return mrNone;
    }
    return platform_detail::ShowNativeDialog(Icon, Caption, Text, Buttons);
}

} // namespace

std::string ButtonCaption(TMsgDlgBtn Button)
{
    switch (Button) {
    case TMsgDlgBtn::mbYes: return "&Yes";
    case TMsgDlgBtn::mbNo: return "&No";
    case TMsgDlgBtn::mbOK: return "OK";
    case TMsgDlgBtn::mbCancel: return "Cancel";
    case TMsgDlgBtn::mbAbort: return "&Abort";
    case TMsgDlgBtn::mbRetry: return "&Retry";
    case TMsgDlgBtn::mbIgnore: return "&Ignore";
    }
    return {};
}

int MessageDlg(const std::string& Msg, TMsgDlgType DlgType, const TMsgDlgButtons& Buttons, long /*HelpCtx*/)
{
    return Present(DlgType, KindIcon(DlgType), KindCaption(DlgType), Msg, Buttons);
}

void ShowMessage(const std::string& Msg)
{
    // No icon and the application's title as caption; the answer is dropped.
    Present(TMsgDlgType::mtCustom, DialogIcon::None, KindCaption(TMsgDlgType::mtCustom), Msg, {TMsgDlgBtn::mbOK});
}

void ShowApplicationError(const std::string& Msg)
{
    // The caption is fixed, whatever the application's title is.
    Present(TMsgDlgType::mtError, DialogIcon::Error, "Application Error", Msg, {TMsgDlgBtn::mbOK});
}

void SetDialogsUnattended(bool Value)
{
    Unattended() = Value;
}

// An answerer that tests false turns the seam off, so Present falls through to its other checks.
void SetDialogAnswerer(TDialogAnswerer NewAnswerer)
{
    Answerer() = std::move(NewAnswerer);
}
