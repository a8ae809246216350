// The Win32 twin of the controls: the system's own STATIC, BUTTON,
// msctls_progress32 and LISTBOX windows, children of the form's window.
#include "Native.h"

#include "platform/system/Lists.h"

#include <commctrl.h>

#include <algorithm>
#include <string>

namespace {

// Control identifiers above those the dialog manager sends for Return and
// Escape (IDOK, IDCANCEL).
int NextControlId()
{
    static int next = 1000;
    return next++;
}

std::unique_ptr<TControl::Impl> MakeNative(TForm* Parent, const char* ClassName, DWORD Style, DWORD ExStyle = 0)
{
    auto impl = std::make_unique<TControl::Impl>();
    impl->window = ::CreateWindowExA(ExStyle, ClassName, "", WS_CHILD | Style, 0, 0, 0, 0, WindowOf(*Parent),
                                     reinterpret_cast<HMENU>(static_cast<INT_PTR>(NextControlId())),
                                     ::GetModuleHandleA(nullptr), nullptr);
    return impl;
}

std::string WindowText(HWND Window)
{
    std::string text(static_cast<std::size_t>(::GetWindowTextLengthA(Window)) + 1, '\0');
    text.resize(static_cast<std::size_t>(::GetWindowTextA(Window, text.data(), static_cast<int>(text.size()))));
    return text;
}

RECT BoundsInParent(HWND Window)
{
    RECT r{};
    ::GetWindowRect(Window, &r);
    ::MapWindowPoints(HWND_DESKTOP, ::GetParent(Window), reinterpret_cast<POINT*>(&r), 2);
    return r;
}

void SetStyleBits(HWND Window, LONG_PTR Mask, LONG_PTR Bits)
{
    const LONG_PTR style = ::GetWindowLongPtrA(Window, GWL_STYLE);
    ::SetWindowLongPtrA(Window, GWL_STYLE, (style & ~Mask) | Bits);
    ::InvalidateRect(Window, nullptr, TRUE);
}

} // namespace

HWND platform_detail::NativeAccess::Window(const TControl& Control)
{
    return Control.impl_->window;
}

TControl::TControl(TComponent* AOwner, TForm* Parent, std::unique_ptr<Impl> Native)
    : TComponent(AOwner),
      impl_(std::move(Native))
{
    const HWND window = impl_->window;
    ::SetWindowLongPtrA(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    if (const HFONT font = reinterpret_cast<HFONT>(::SendMessageA(WindowOf(*Parent), WM_GETFONT, 0, 0)))
        ::SendMessageA(window, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    ::ShowWindow(window, SW_SHOWNA); // shown with its form
}

TControl::~TControl()
{
    // The form's window may have taken the control's with it already.
    const HWND window = impl_->window;
    if (::IsWindow(window) && ::GetWindowLongPtrA(window, GWLP_USERDATA) == reinterpret_cast<LONG_PTR>(this)) {
        ::SetWindowLongPtrA(window, GWLP_USERDATA, 0);
        ::DestroyWindow(window);
    }
}

void TControl::SetBounds(int Left, int Top, int Width, int Height)
{
    ::MoveWindow(impl_->window, Left, Top, Width, Height, TRUE);
}

int TControl::Left() const
{
    return BoundsInParent(impl_->window).left;
}
int TControl::Top() const
{
    return BoundsInParent(impl_->window).top;
}
int TControl::Width() const
{
    const RECT r = BoundsInParent(impl_->window);
    return r.right - r.left;
}
int TControl::Height() const
{
    const RECT r = BoundsInParent(impl_->window);
    return r.bottom - r.top;
}
bool TControl::Enabled() const
{
    return ::IsWindowEnabled(impl_->window) != 0;
}
void TControl::SetEnabled(bool Value)
{
    ::EnableWindow(impl_->window, Value ? TRUE : FALSE);
}
bool TControl::Focused() const
{
    return ::GetFocus() == impl_->window;
}

void TControl::SetVisible(bool Value)
{
    visible_ = Value;
    ::ShowWindow(impl_->window, Value ? SW_SHOWNA : SW_HIDE);
}

// ---- TLabel ----

// Fixed size, top-left aligned, no word wrap until asked; "&" is no mnemonic.
TLabel::TLabel(TComponent* AOwner, TForm* Parent)
    : TControl(AOwner, Parent, MakeNative(Parent, "STATIC", SS_LEFTNOWORDWRAP | SS_NOPREFIX))
{}

std::string TLabel::Caption() const
{
    return WindowText(WindowOf(*this));
}

void TLabel::SetCaption(const std::string& Value)
{
    ::SetWindowTextA(WindowOf(*this), Value.c_str());
}

void TLabel::SetWordWrap(bool Value)
{
    SetStyleBits(WindowOf(*this), SS_TYPEMASK, Value ? SS_LEFT : SS_LEFTNOWORDWRAP);
}

void TLabel::SetEllipsis(bool Value)
{
    SetStyleBits(WindowOf(*this), SS_ELLIPSISMASK, Value ? SS_PATHELLIPSIS : 0);
}

// The form paints every label over its own face (WM_CTLCOLORSTATIC), which is
// what a transparent label shows on it.
void TLabel::SetTransparent(bool /*Value*/) {}

// ---- TButton ----

TButton::TButton(TComponent* AOwner, TForm* Parent)
    : TControl(AOwner, Parent, MakeNative(Parent, "BUTTON", BS_PUSHBUTTON | WS_TABSTOP))
{}

std::string TButton::Caption() const
{
    return WindowText(WindowOf(*this));
}

void TButton::SetCaption(const std::string& Value)
{
    ::SetWindowTextA(WindowOf(*this), Value.c_str());
}

// ---- TProgressBar ----

TProgressBar::TProgressBar(TComponent* AOwner, TForm* Parent)
    : TControl(AOwner, Parent, MakeNative(Parent, PROGRESS_CLASSA, 0))
{
    Sync();
}

void TProgressBar::Sync()
{
    const HWND bar = WindowOf(*this);
    // The control divides by its range: a range of one value shows full at
    // that value and empty below it.
    if (min_ == max_) {
        ::SendMessageA(bar, PBM_SETRANGE32, 0, 1);
        ::SendMessageA(bar, PBM_SETPOS, position_ >= max_ ? 1 : 0, 0);
    } else {
        ::SendMessageA(bar, PBM_SETRANGE32, static_cast<WPARAM>(min_), static_cast<LPARAM>(max_));
        ::SendMessageA(bar, PBM_SETPOS, static_cast<WPARAM>(position_), 0);
    }
}

// ---- TListBox ----

namespace {

class ListBoxStrings : public TStrings {
public:
    explicit ListBoxStrings(HWND List) : list_(List) {}
    int Count() const override { return static_cast<int>(::SendMessageA(list_, LB_GETCOUNT, 0, 0)); }
    std::string Get(int Index) const override
    {
        const LRESULT length = ::SendMessageA(list_, LB_GETTEXTLEN, static_cast<WPARAM>(Index), 0);
        if (length == LB_ERR)
            return {};
        std::string text(static_cast<std::size_t>(length) + 1, '\0');
        const LRESULT got =
            ::SendMessageA(list_, LB_GETTEXT, static_cast<WPARAM>(Index), reinterpret_cast<LPARAM>(text.data()));
        text.resize(got == LB_ERR ? 0 : static_cast<std::size_t>(got));
        return text;
    }
    void Add(const std::string& S) override
    {
        // A sorted list keeps its order as each line comes, ignoring case as
        // the system's sorted list boxes do.
        int index = -1;
        if (sorted) {
            index = 0;
            while (index < Count() && ::lstrcmpiA(Get(index).c_str(), S.c_str()) <= 0)
                ++index;
        }
        ::SendMessageA(list_, LB_INSERTSTRING, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(S.c_str()));
    }
    void Clear() override { ::SendMessageA(list_, LB_RESETCONTENT, 0, 0); }
    bool sorted = false;

private:
    HWND list_;
};

} // namespace

TListBox::TListBox(TComponent* AOwner, TForm* Parent)
    : TControl(
          AOwner, Parent,
          MakeNative(Parent, "LISTBOX", WS_VSCROLL | WS_TABSTOP | LBS_NOINTEGRALHEIGHT | LBS_NOTIFY, WS_EX_CLIENTEDGE)),
      items_(std::make_unique<ListBoxStrings>(WindowOf(*this)))
{}

TListBox::~TListBox() = default;

void TListBox::SetItemHeight(int Value)
{
    ::SendMessageA(WindowOf(*this), LB_SETITEMHEIGHT, 0, MAKELPARAM(Value, 0));
}

void TListBox::SetSorted(bool Value)
{
    static_cast<ListBoxStrings&>(*items_).sorted = Value;
}

// The system's list box draws each line on one row of its item height: a
// longer line runs on past the list's edge, not wrapped.
void TListBox::SetLinesWrapped(bool /*Value*/) {}
