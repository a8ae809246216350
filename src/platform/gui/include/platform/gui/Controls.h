#pragma once
// The controls on a form: labels, push buttons, a progress bar, a list box.

#include "platform/system/Components.h"
#include "platform/system/Lists.h"

#include <memory>
#include <string>

class TForm;

namespace platform_detail {
// The platform twin's own access to the native windows behind forms and
// controls (and that of the tests of the twin). Defined by each twin.
struct NativeAccess;
} // namespace platform_detail

// A control on a form. Positions and sizes are pixels at 96 dpi, left and top
// within the form's client area.
class TControl : public TComponent {
public:
    // What the platform's twin keeps of the control: its native control (a Qt
    // widget, a Win32 window). Defined by each twin, which makes it for each
    // kind of control.
    struct Impl;
    TControl(TComponent* AOwner, TForm* Parent, std::unique_ptr<Impl> Native);
    ~TControl() override;

    void SetBounds(int Left, int Top, int Width, int Height);
    int Left() const;
    int Top() const;
    int Width() const;
    int Height() const;
    bool Enabled() const;
    void SetEnabled(bool Value);
    // The control's own visibility setting, whether or not its form is shown.
    bool Visible() const { return visible_; }
    void SetVisible(bool Value);
    int TabOrder() const { return tabOrder_; }
    void SetTabOrder(int Value) { tabOrder_ = Value; }
    bool Focused() const;

private:
    friend struct platform_detail::NativeAccess;
    std::unique_ptr<Impl> impl_;
    bool visible_ = true;
    int tabOrder_ = -1;
};

// A text on a form; fixed size, top-left aligned.
class TLabel : public TControl {
public:
    explicit TLabel(TComponent* AOwner, TForm* Parent);
    std::string Caption() const;
    void SetCaption(const std::string& Value);
    void SetWordWrap(bool Value);
    void SetTransparent(bool Value);
    // A caption too long for the label is shown shortened in its middle,
    // with an ellipsis, instead of cut off at the label's edge; Caption()
    // stays the whole text.
    void SetEllipsis(bool Value);
};

class TButton : public TControl {
public:
    explicit TButton(TComponent* AOwner, TForm* Parent);
    std::string Caption() const;
    void SetCaption(const std::string& Value);
    // Raises OnClick as a click by the user would.
    void Click();
    TNotifyEvent OnClick;
};

// A progress bar from Min to Max. Position stays within them; StepIt advances
// it by Step and stops at Max.
class TProgressBar : public TControl {
public:
    explicit TProgressBar(TComponent* AOwner, TForm* Parent);
    int Min() const { return min_; }
    int Max() const { return max_; }
    int Position() const { return position_; }
    int Step() const { return step_; }
    void SetMin(int Value);
    void SetMax(int Value);
    void SetPosition(int Value);
    void SetStep(int Value) { step_ = Value; }
    void StepIt();

private:
    void Sync();
    int min_ = 0;
    int max_ = 100;
    int position_ = 0;
    int step_ = 10;
};

// A list of lines. The user may select lines and copy them (Ctrl+C: the
// selected lines, or every line when none is selected).
class TListBox : public TControl {
public:
    explicit TListBox(TComponent* AOwner, TForm* Parent);
    ~TListBox() override;
    // The lines shown, in order.
    TStrings& Items() { return *items_; }
    void SetItemHeight(int Value);
    void SetSorted(bool Value);
    // Lines longer than the list is wide are wrapped, each shown whole,
    // instead of shortened in their middle with an ellipsis. For lines
    // added after the call.
    void SetLinesWrapped(bool Value);

private:
    std::unique_ptr<TStrings> items_;
};
