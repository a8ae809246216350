#pragma once
// Private to the Win32 twin of the GUI library: the windows behind forms and
// controls, and the message pump's pieces that they share.

#include "platform/gui/Controls.h"
#include "platform/gui/Form.h"
#include "platform/gui/win32/Windows.h"

struct TControl::Impl {
    HWND window = nullptr;
};

namespace platform_detail {

// Posted to a form to raise its activation event from the message loop, not
// from inside whatever call made the window active. wParam: the number of
// activations raised when it was posted.
constexpr UINT WM_UH_ACTIVATION_REQUEST = WM_APP + 1;
// The form's timer that takes it as drawn when the desktop never draws it.
constexpr UINT_PTR FirstPaintTimer = 1;

// The top-level window of a form.
class FormWindow {
public:
    explicit FormWindow(TForm* Form);
    ~FormWindow();
    FormWindow(const FormWindow&) = delete;
    FormWindow& operator=(const FormWindow&) = delete;

    HWND Window() const { return window_; }
    HFONT Font() const { return font_; }
    // Takes the font over and gives it to every control.
    void SetFont(HFONT Font);

private:
    static LRESULT CALLBACK Procedure(HWND Window, UINT Message, WPARAM WParam, LPARAM LParam);
    LRESULT Handle(UINT Message, WPARAM WParam, LPARAM LParam);
    void RestoreFocus();

    TForm* form_;
    HWND window_ = nullptr;
    HFONT font_ = nullptr;
    HWND lastFocus_ = nullptr; // the control that had the focus when the window was last active
};

// The control a child window belongs to, or null.
TControl* ControlOf(HWND Window);

// The keys of a form that its controls do not handle themselves: Tab and the
// arrow keys between controls, mnemonics, Return on the focused button.
// True when the message was handled so.
bool HandleFormKeys(MSG& Message);

} // namespace platform_detail
