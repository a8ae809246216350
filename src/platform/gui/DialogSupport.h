#pragma once
// Private to the GUI twins: what the message dialogs of every platform share,
// and the one piece each twin brings, the dialog on its screen.

#include "platform/gui/Dialogs.h"

#include <string>
#include <vector>

namespace platform_detail {

enum class DialogIcon { None, Warning, Error, Information, Question };

// The button chosen as the dialog's answer.
int ResultOf(TMsgDlgBtn Button);
// The button that Return chooses: OK if given, else Yes, else Retry.
TMsgDlgBtn DefaultButton(const TMsgDlgButtons& Buttons);
// What Ctrl+C copies from a message dialog: the caption, the text and the
// button captions (without their mnemonic marks) between rules, one per line.
std::string DialogAsText(const std::string& Caption, const std::string& Text, const TMsgDlgButtons& Buttons);

// Shows a modal message dialog on the screen and gives the answer: the
// buttons in the order given, the default button, Escape only through a
// Cancel button, mrNone from the title-bar close box. The window under it is
// active again afterwards and hears of it. The twin's own.
int ShowNativeDialog(DialogIcon Icon, const std::string& Caption, const std::string& Text,
                     const TMsgDlgButtons& Buttons);

} // namespace platform_detail
