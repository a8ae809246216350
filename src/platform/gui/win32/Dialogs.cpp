// The Win32 twin of the message dialogs: a dialog of the system's dialog
// manager, laid out here as the system's message boxes are (icon, text, a row
// of buttons), since MessageBox itself cannot give buttons in any order
// (Abort and Retry alone, say) or answer its close box with no button.
#include "platform/gui/Dialogs.h"

#include "../DialogSupport.h"
#include "Native.h"
#include "platform/gui/Application.h"

#include <algorithm>
#include <string>
#include <vector>

namespace {

using platform_detail::DialogIcon;

constexpr int Margin = 12;
constexpr int IconSize = 32;
constexpr int ButtonWidth = 75;
constexpr int ButtonHeight = 23;
constexpr int ButtonGap = 8;
constexpr int MinTextWidth = 120;
constexpr int MaxTextWidth = 480;
constexpr int TextId = 100;

const char* IconResource(DialogIcon Icon)
{
    switch (Icon) {
    case DialogIcon::Warning: return reinterpret_cast<const char*>(IDI_WARNING);
    case DialogIcon::Error: return reinterpret_cast<const char*>(IDI_ERROR);
    case DialogIcon::Information: return reinterpret_cast<const char*>(IDI_INFORMATION);
    case DialogIcon::Question: return reinterpret_cast<const char*>(IDI_QUESTION);
    case DialogIcon::None: break;
    }
    return nullptr;
}

// A dialog template with no controls: the dialog manager's window with its
// frame, caption, close box and font ("MS Shell Dlg", 8 points); the
// controls are made when it starts.
std::vector<WORD> DialogTemplate()
{
    std::vector<WORD> words(sizeof(DLGTEMPLATE) / sizeof(WORD), 0);
    auto* dialog = reinterpret_cast<DLGTEMPLATE*>(words.data());
    dialog->style = DS_MODALFRAME | DS_SETFONT | WS_POPUP | WS_CAPTION | WS_SYSMENU;
    words.push_back(0); // no menu
    words.push_back(0); // the dialog manager's class
    words.push_back(0); // no title yet
    words.push_back(8); // points
    for (const char c : std::string("MS Shell Dlg"))
        words.push_back(static_cast<WORD>(c));
    words.push_back(0);
    return words;
}

class MessageDialog {
public:
    MessageDialog(DialogIcon Icon, const std::string& Caption, const std::string& Text, const TMsgDlgButtons& Buttons)
        : icon_(Icon),
          caption_(Caption),
          text_(Text),
          buttons_(Buttons)
    {}

    int Ask();

private:
    static INT_PTR CALLBACK Procedure(HWND Dialog, UINT Message, WPARAM WParam, LPARAM LParam);
    void Build();
    void End(int Answer)
    {
        answer_ = Answer;
        done_ = true;
    }
    bool HasButton(TMsgDlgBtn Button) const
    {
        return std::find(buttons_.begin(), buttons_.end(), Button) != buttons_.end();
    }
    void CopyToClipboard() const;

    DialogIcon icon_;
    std::string caption_;
    std::string text_;
    TMsgDlgButtons buttons_;
    HWND dialog_ = nullptr;
    bool done_ = false;
    int answer_ = mrNone;
};

INT_PTR CALLBACK MessageDialog::Procedure(HWND Dialog, UINT Message, WPARAM WParam, LPARAM LParam)
{
    if (Message == WM_INITDIALOG) {
        auto* self = reinterpret_cast<MessageDialog*>(LParam);
        ::SetWindowLongPtrA(Dialog, DWLP_USER, LParam);
        self->dialog_ = Dialog;
        self->Build();
        return FALSE; // Build gave the default button the focus
    }
    auto* self = reinterpret_cast<MessageDialog*>(::GetWindowLongPtrA(Dialog, DWLP_USER));
    if (!self)
        return FALSE;
    switch (Message) {
    case WM_COMMAND: {
        const int id = LOWORD(WParam);
        // Escape arrives as IDCANCEL. As with the system's message boxes it
        // answers Cancel where there is one, OK where OK is the only button,
        // and nothing otherwise (Abort and Retry must be chosen).
        if (id == IDCANCEL && !self->HasButton(TMsgDlgBtn::mbCancel)) {
            if (self->buttons_ == TMsgDlgButtons{TMsgDlgBtn::mbOK})
                self->End(platform_detail::ResultOf(TMsgDlgBtn::mbOK));
            return TRUE;
        }
        for (TMsgDlgBtn b : self->buttons_) {
            if (platform_detail::ResultOf(b) == id) {
                self->End(id);
                break;
            }
        }
        return TRUE;
    }
    case WM_CLOSE:
        // The title-bar close box and the system menu's Close: no button.
        self->End(mrNone);
        return TRUE;
    default: return FALSE;
    }
}

void MessageDialog::Build()
{
    ::SetWindowTextA(dialog_, caption_.c_str());
    const HFONT font = reinterpret_cast<HFONT>(::SendMessageA(dialog_, WM_GETFONT, 0, 0));
    const HINSTANCE instance = ::GetModuleHandleA(nullptr);

    // The text's size, wrapped at a width that suits a message box.
    RECT textRect{0, 0, MaxTextWidth, 0};
    {
        const HDC dc = ::GetDC(dialog_);
        const HGDIOBJ old = ::SelectObject(dc, font);
        ::DrawTextA(dc, text_.c_str(), static_cast<int>(text_.size()), &textRect,
                    DT_CALCRECT | DT_WORDBREAK | DT_NOPREFIX | DT_EXPANDTABS);
        ::SelectObject(dc, old);
        ::ReleaseDC(dialog_, dc);
    }
    const int textWidth = std::max<int>(MinTextWidth, textRect.right);
    const int textHeight = std::max<int>(textRect.bottom, icon_ == DialogIcon::None ? 0 : IconSize);
    const int textLeft = Margin + (icon_ == DialogIcon::None ? 0 : IconSize + Margin);
    const int buttonCount = static_cast<int>(buttons_.size());
    const int rowWidth = buttonCount * ButtonWidth + (buttonCount - 1) * ButtonGap;
    const int clientWidth = std::max(textLeft + textWidth + Margin, rowWidth + 2 * Margin);
    const int buttonsTop = Margin + textHeight + Margin;
    const int clientHeight = buttonsTop + ButtonHeight + Margin;

    if (const char* resource = IconResource(icon_)) {
        const HWND icon = ::CreateWindowExA(0, "STATIC", "", WS_CHILD | WS_VISIBLE | SS_ICON, Margin, Margin, IconSize,
                                            IconSize, dialog_, nullptr, instance, nullptr);
        ::SendMessageA(icon, STM_SETICON, reinterpret_cast<WPARAM>(::LoadIconA(nullptr, resource)), 0);
    }
    const HWND text = ::CreateWindowExA(0, "STATIC", text_.c_str(), WS_CHILD | WS_VISIBLE | SS_LEFT | SS_NOPREFIX,
                                        textLeft, Margin, textWidth, textHeight, dialog_,
                                        reinterpret_cast<HMENU>(static_cast<INT_PTR>(TextId)), instance, nullptr);
    ::SendMessageA(text, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);

    // The buttons in the order given, centred below the text.
    const TMsgDlgBtn preferred = platform_detail::DefaultButton(buttons_);
    HWND focus = nullptr;
    int left = (clientWidth - rowWidth) / 2;
    for (TMsgDlgBtn b : buttons_) {
        const int id = platform_detail::ResultOf(b);
        const DWORD style = WS_CHILD | WS_VISIBLE | WS_TABSTOP | (b == preferred ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON);
        const HWND button =
            ::CreateWindowExA(0, "BUTTON", ButtonCaption(b).c_str(), style, left, buttonsTop, ButtonWidth, ButtonHeight,
                              dialog_, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), instance, nullptr);
        ::SendMessageA(button, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
        if (b == preferred) {
            ::SendMessageA(dialog_, DM_SETDEFID, static_cast<WPARAM>(id), 0);
            focus = button;
        }
        left += ButtonWidth + ButtonGap;
    }

    // Sized for its client area, centred on the window it belongs to (or the
    // desktop's free area).
    RECT outer{0, 0, clientWidth, clientHeight};
    ::AdjustWindowRectEx(&outer, static_cast<DWORD>(::GetWindowLongPtrA(dialog_, GWL_STYLE)), FALSE,
                         static_cast<DWORD>(::GetWindowLongPtrA(dialog_, GWL_EXSTYLE)));
    const int width = outer.right - outer.left;
    const int height = outer.bottom - outer.top;
    RECT area{};
    if (const HWND owner = ::GetWindow(dialog_, GW_OWNER); owner && ::IsWindowVisible(owner))
        ::GetWindowRect(owner, &area);
    else
        ::SystemParametersInfoA(SPI_GETWORKAREA, 0, &area, 0);
    ::SetWindowPos(dialog_, nullptr, area.left + (area.right - area.left - width) / 2,
                   area.top + (area.bottom - area.top - height) / 2, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
    if (focus)
        ::SetFocus(focus);
}

// Ctrl+C copies the whole dialog as text, as the system's message boxes do.
void MessageDialog::CopyToClipboard() const
{
    const std::string lines = platform_detail::DialogAsText(caption_, text_, buttons_);
    std::string text;
    for (const char c : lines) {
        if (c == '\n')
            text += '\r';
        text += c;
    }
    if (!::OpenClipboard(dialog_))
        return;
    ::EmptyClipboard();
    if (const HGLOBAL memory = ::GlobalAlloc(GMEM_MOVEABLE, text.size() + 1)) {
        if (void* p = ::GlobalLock(memory)) {
            std::copy(text.c_str(), text.c_str() + text.size() + 1, static_cast<char*>(p));
            ::GlobalUnlock(memory);
            if (!::SetClipboardData(CF_TEXT, memory))
                ::GlobalFree(memory);
        } else {
            ::GlobalFree(memory);
        }
    }
    ::CloseClipboard();
}

int MessageDialog::Ask()
{
    // Modal to the program's window when it is shown: that window takes no
    // input meanwhile and is active again afterwards.
    HWND owner = nullptr;
    if (Application && Application->MainForm() && Application->MainForm()->Showing())
        owner = WindowOf(*Application->MainForm());
    const std::vector<WORD> dialogTemplate = DialogTemplate();
    const HWND dialog = ::CreateDialogIndirectParamA(::GetModuleHandleA(nullptr),
                                                     reinterpret_cast<const DLGTEMPLATE*>(dialogTemplate.data()), owner,
                                                     &Procedure, reinterpret_cast<LPARAM>(this));
    if (!dialog)
        return mrNone;
    if (owner)
        ::EnableWindow(owner, FALSE);
    ::ShowWindow(dialog, SW_SHOW);
    ::SetForegroundWindow(dialog);

    bool quit = false;
    int quitCode = 0;
    MSG message;
    while (!done_) {
        const BOOL got = ::GetMessageA(&message, nullptr, 0, 0);
        if (got <= 0) {
            // A quit message ends the dialog unanswered; the loop it was
            // meant for gets it again.
            quit = got == 0;
            quitCode = static_cast<int>(message.wParam);
            break;
        }
        const bool ours = message.hwnd == dialog || ::IsChild(dialog, message.hwnd);
        if (ours && message.message == WM_CHAR && message.wParam == 3) { // Ctrl+C
            CopyToClipboard();
            continue;
        }
        if (ours && ::IsDialogMessageA(dialog, &message))
            continue;
        if (!ours && platform_detail::HandleFormKeys(message))
            continue;
        ::TranslateMessage(&message);
        ::DispatchMessageA(&message);
    }
    // The owner is enabled before the dialog goes, so that it becomes the
    // active window again (and raises its activation event).
    if (owner)
        ::EnableWindow(owner, TRUE);
    ::DestroyWindow(dialog);
    if (quit)
        ::PostQuitMessage(quitCode);
    return answer_;
}

} // namespace

int platform_detail::ShowNativeDialog(DialogIcon Icon, const std::string& Caption, const std::string& Text,
                                      const TMsgDlgButtons& Buttons)
{
    MessageDialog dialog(Icon, Caption, Text, Buttons);
    return dialog.Ask();
}
