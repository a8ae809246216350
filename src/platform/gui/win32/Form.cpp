// The Win32 twin of the form: a top-level window of a class of our own, with
// the system's frame, whose outer size is what the system counts.
#include "Native.h"

#include "platform/gui/Application.h"
#include "platform/gui/Controls.h"

#include <algorithm>
#include <string>

namespace platform_detail {

namespace {

constexpr const char* FormClassName = "UpdateHelperForm";

void RegisterFormClass()
{
    static const bool registered = [] {
        WNDCLASSEXA wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = DefWindowProcA; // each window takes its own procedure on creation
        wc.hInstance = ::GetModuleHandleA(nullptr);
        wc.hIcon = ::LoadIconA(nullptr, reinterpret_cast<LPCSTR>(IDI_APPLICATION));
        wc.hCursor = ::LoadCursorA(nullptr, reinterpret_cast<LPCSTR>(IDC_ARROW));
        wc.hbrBackground = ::GetSysColorBrush(COLOR_BTNFACE);
        wc.lpszClassName = FormClassName;
        return ::RegisterClassExA(&wc) != 0;
    }();
    (void)registered;
}

bool IsForm(HWND Window)
{
    char name[64];
    return Window && ::GetClassNameA(Window, name, sizeof name) > 0 && std::string(name) == FormClassName;
}

} // namespace

FormWindow::FormWindow(TForm* Form) : form_(Form)
{
    RegisterFormClass();
    window_ =
        ::CreateWindowExA(WS_EX_CONTROLPARENT, FormClassName, "", WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN, CW_USEDEFAULT,
                          CW_USEDEFAULT, 320, 240, nullptr, nullptr, ::GetModuleHandleA(nullptr), nullptr);
    ::SetWindowLongPtrA(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    ::SetWindowLongPtrA(window_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&Procedure));
}

FormWindow::~FormWindow()
{
    if (window_) {
        ::SetWindowLongPtrA(window_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&DefWindowProcA));
        ::DestroyWindow(window_);
    }
    if (font_)
        ::DeleteObject(font_);
}

void FormWindow::SetFont(HFONT Font)
{
    const HFONT old = font_;
    font_ = Font;
    for (HWND child = ::GetWindow(window_, GW_CHILD); child; child = ::GetWindow(child, GW_HWNDNEXT))
        ::SendMessageA(child, WM_SETFONT, reinterpret_cast<WPARAM>(font_), TRUE);
    if (old)
        ::DeleteObject(old);
}

LRESULT CALLBACK FormWindow::Procedure(HWND Window, UINT Message, WPARAM WParam, LPARAM LParam)
{
    auto* self = reinterpret_cast<FormWindow*>(::GetWindowLongPtrA(Window, GWLP_USERDATA));
    return self ? self->Handle(Message, WParam, LParam) : ::DefWindowProcA(Window, Message, WParam, LParam);
}

void FormWindow::RestoreFocus()
{
    HWND target = lastFocus_;
    if (!target || !::IsChild(window_, target) || !::IsWindowVisible(target) || !::IsWindowEnabled(target))
        target = ::GetNextDlgTabItem(window_, nullptr, FALSE);
    if (target)
        ::SetFocus(target);
}

LRESULT FormWindow::Handle(UINT Message, WPARAM WParam, LPARAM LParam)
{
    switch (Message) {
    case WM_ACTIVATE:
        if (LOWORD(WParam) == WA_INACTIVE) {
            if (const HWND focus = ::GetFocus(); focus && ::IsChild(window_, focus))
                lastFocus_ = focus;
        } else {
            // Raised from the message loop: the window may have been made
            // active inside a call (ShowWindow, a dialog's end) that the
            // handler must not run nested in.
            form_->RequestActivation();
        }
        break;
    case WM_SETFOCUS: RestoreFocus(); return 0;
    case WM_GETFONT:
        // Each control asks its form for the font when it is made: the form
        // is given its font before it has any controls.
        return reinterpret_cast<LRESULT>(font_);
    case WM_UH_ACTIVATION_REQUEST:
        if (static_cast<unsigned>(WParam) == form_->activations_ && ::IsWindowVisible(window_))
            form_->Activated();
        return 0;
    case WM_PAINT: {
        const LRESULT result = ::DefWindowProcA(window_, Message, WParam, LParam);
        form_->FirstPainted();
        return result;
    }
    case WM_TIMER:
        if (WParam == FirstPaintTimer) {
            ::KillTimer(window_, FirstPaintTimer);
            form_->FirstPainted();
            return 0;
        }
        break;
    case WM_CLOSE:
        // Hidden, not destroyed: the application object destroys its forms
        // at the end, with their OnDestroy.
        ::ShowWindow(window_, SW_HIDE);
        form_->ClosedByUser();
        return 0;
    case WM_COMMAND:
        if (HIWORD(WParam) == BN_CLICKED && LParam != 0) {
            if (auto* button = dynamic_cast<TButton*>(ControlOf(reinterpret_cast<HWND>(LParam)))) {
                if (button->OnClick)
                    Application->Guarded([button] { button->OnClick(button); });
            }
        }
        return 0;
    case WM_CTLCOLORSTATIC:
        // Labels show the form's own face behind their text.
        ::SetBkMode(reinterpret_cast<HDC>(WParam), TRANSPARENT);
        return reinterpret_cast<LRESULT>(::GetSysColorBrush(COLOR_BTNFACE));
    default: break;
    }
    return ::DefWindowProcA(window_, Message, WParam, LParam);
}

TControl* ControlOf(HWND Window)
{
    if (!Window || !IsForm(::GetParent(Window)))
        return nullptr;
    return reinterpret_cast<TControl*>(::GetWindowLongPtrA(Window, GWLP_USERDATA));
}

bool HandleFormKeys(MSG& Message)
{
    const HWND root = Message.hwnd ? ::GetAncestor(Message.hwnd, GA_ROOT) : nullptr;
    if (!IsForm(root))
        return false;
    // Return presses the focused button, as on the desktops this program
    // came from; the dialog manager would send it to a default button, and a
    // form has none.
    if (Message.message == WM_KEYDOWN && (Message.wParam == VK_RETURN)) {
        const HWND focus = ::GetFocus();
        if (dynamic_cast<TButton*>(ControlOf(focus)) && ::IsWindowEnabled(focus)) {
            ::SendMessageA(focus, BM_CLICK, 0, 0);
            return true;
        }
    }
    return ::IsDialogMessageA(root, &Message) != 0;
}

HWND NativeAccess::Window(const TForm& Form)
{
    return Form.window_->Window();
}

} // namespace platform_detail

using platform_detail::FormWindow;

TForm::TForm(TComponent* AOwner) : TComponent(AOwner), window_(std::make_unique<FormWindow>(this)) {}

TForm::~TForm()
{
    window_.reset();
}

std::string TForm::Caption() const
{
    const HWND window = window_->Window();
    std::string text(static_cast<std::size_t>(::GetWindowTextLengthA(window)) + 1, '\0');
    text.resize(static_cast<std::size_t>(::GetWindowTextA(window, text.data(), static_cast<int>(text.size()))));
    return text;
}

void TForm::SetCaption(const std::string& Value)
{
    ::SetWindowTextA(window_->Window(), Value.c_str());
}

namespace {

RECT WindowRect(HWND Window)
{
    RECT r{};
    ::GetWindowRect(Window, &r);
    return r;
}

RECT ClientRect(HWND Window)
{
    RECT r{};
    ::GetClientRect(Window, &r);
    return r;
}

// The outer size of a window whose client area has the given size.
SIZE OuterSize(HWND Window, int ClientWidth, int ClientHeight)
{
    RECT r{0, 0, ClientWidth, ClientHeight};
    ::AdjustWindowRectEx(&r, static_cast<DWORD>(::GetWindowLongPtrA(Window, GWL_STYLE)), FALSE,
                         static_cast<DWORD>(::GetWindowLongPtrA(Window, GWL_EXSTYLE)));
    return SIZE{r.right - r.left, r.bottom - r.top};
}

void Resize(HWND Window, int Width, int Height, UINT Flags = 0)
{
    ::SetWindowPos(Window, nullptr, 0, 0, std::max(0, Width), std::max(0, Height),
                   SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE | Flags);
}

} // namespace

int TForm::Height() const
{
    const RECT r = WindowRect(window_->Window());
    return r.bottom - r.top;
}

void TForm::SetHeight(int Value)
{
    const RECT r = WindowRect(window_->Window());
    Resize(window_->Window(), r.right - r.left, Value);
}

void TForm::SetClientWidth(int Value)
{
    const HWND window = window_->Window();
    const RECT r = WindowRect(window);
    Resize(window, OuterSize(window, Value, 0).cx, r.bottom - r.top);
}

int TForm::ClientHeight() const
{
    return ClientRect(window_->Window()).bottom;
}

void TForm::SetFont(const std::string& Family, int PixelSize)
{
    // A negative height asks for the character height in pixels.
    window_->SetFont(::CreateFontA(-PixelSize, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                                   OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH | FF_SWISS,
                                   Family.c_str()));
}

void TForm::SetFixedSingleBorder()
{
    const HWND window = window_->Window();
    const RECT client = ClientRect(window);
    ::SetWindowLongPtrA(window, GWL_STYLE, WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_CLIPCHILDREN);
    const SIZE outer = OuterSize(window, client.right, client.bottom);
    Resize(window, outer.cx, outer.cy, SWP_FRAMECHANGED);
}

void TForm::Show()
{
    const HWND window = window_->Window();
    if (!shownOnce_) {
        shownOnce_ = true;
        // Tab and the dialog manager go through the controls in the order of
        // the windows: the order of their TabOrder settings.
        HWND after = HWND_TOP;
        for (TControl* control : ControlsInTabOrder()) {
            const HWND child = WindowOf(*control);
            ::SetWindowPos(child, after, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
            after = child;
        }
        Centre();
        // A desktop may never draw a window (one started minimised, say): the
        // update must not wait for that.
        ::SetTimer(window, platform_detail::FirstPaintTimer, FirstPaintWait, nullptr);
    }
    ::ShowWindow(window, SW_SHOW);
    ::SetForegroundWindow(window);
    RequestActivation();
}

void TForm::FirstPainted()
{
    if (painted_)
        return;
    painted_ = true;
    ::KillTimer(window_->Window(), platform_detail::FirstPaintTimer);
    if (activationPending_) {
        activationPending_ = false;
        RequestActivation();
    }
}

// Centres the window, frame and all, on the desktop's free area.
void TForm::Centre()
{
    RECT area{};
    ::SystemParametersInfoA(SPI_GETWORKAREA, 0, &area, 0);
    const RECT r = WindowRect(window_->Window());
    const int width = r.right - r.left;
    const int height = r.bottom - r.top;
    ::SetWindowPos(window_->Window(), nullptr, area.left + (area.right - area.left - width) / 2,
                   area.top + (area.bottom - area.top - height) / 2, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

bool TForm::Showing() const
{
    return ::IsWindowVisible(window_->Window()) != 0;
}

void TForm::Close()
{
    ::SendMessageA(window_->Window(), WM_CLOSE, 0, 0);
}

void TForm::SetActiveControl(TControl* Control)
{
    activeControl_ = Control;
    if (Control)
        ::SetFocus(WindowOf(*Control));
}

void TForm::RequestActivation()
{
    ::PostMessageA(window_->Window(), platform_detail::WM_UH_ACTIVATION_REQUEST, activations_, 0);
}
