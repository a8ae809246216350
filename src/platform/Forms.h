#pragma once

#include "platform/Classes.h"
#include "platform/KernelServices.h"

#include <exception>
#include <memory>
#include <string>
#include <vector>

class QWidget;
class TForm;

namespace platform_detail {
class FormWidget;
}

// A control on a form. Positions and sizes are pixels at 96 dpi, left and top
// within the form's client area.
class TControl : public TComponent {
public:
    TControl(TComponent* AOwner, TForm* Parent, QWidget* Widget);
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

    QWidget* Widget() const;

private:
    struct Impl;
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

class TListBox : public TControl {
public:
    explicit TListBox(TComponent* AOwner, TForm* Parent);
    ~TListBox() override;
    // The lines shown, in order.
    TStrings& Items() { return *items_; }
    void SetItemHeight(int Value);
    void SetSorted(bool Value);

private:
    std::unique_ptr<TStrings> items_;
};

// A top-level window of fixed size. Its outer height counts a caption and
// borders of CaptionAndBorders pixels above its client height.
class TForm : public TComponent {
public:
    static constexpr int CaptionAndBorders = 27;
    // How long the first activation waits for the window to be drawn.
    static constexpr int FirstPaintWait = 2000;

    explicit TForm(TComponent* AOwner);
    ~TForm() override;

    std::string Caption() const;
    void SetCaption(const std::string& Value);
    int Height() const;
    void SetHeight(int Value);
    int ClientWidth() const;
    void SetClientWidth(int Value);
    int ClientHeight() const;
    void SetFont(const std::string& Family, int PixelSize);
    // Single fixed border, system menu and minimise, no maximise.
    void SetFixedSingleBorder();

    void Show();
    bool Showing() const;
    // Closes the window; closing the main form ends the message loop.
    void Close();

    TControl* ActiveControl() const { return activeControl_; }
    void SetActiveControl(TControl* Control);

    // Raised after the form and its controls exist and have their settings.
    TNotifyEvent OnCreate;
    // Raised each time the window becomes active, and at the latest once it
    // has first been shown.
    TNotifyEvent OnActivate;
    // Raised when the form is destroyed, before its controls are.
    TNotifyEvent OnDestroy;

    template <class T>
    T* CreateControl()
    {
        return CreateOwned<T>(this);
    }

    // Called by the application object.
    void DoCreate();
    void DoDestroy();
    // Asks for an activation event once messages are next processed, unless a
    // real one comes first.
    void RequestActivation();

    QWidget* Widget() const;

private:
    friend class platform_detail::FormWidget;
    void Activated();
    void ClosedByUser();
    // The window has been drawn on the screen for the first time (or is
    // taken as drawn when the desktop never shows it).
    void FirstPainted();
    void Centre();

    std::unique_ptr<platform_detail::FormWidget> widget_;
    TControl* activeControl_ = nullptr;
    bool destroyed_ = false;
    bool shownOnce_ = false;
    bool painted_ = false;
    bool activationPending_ = false; // an activation came before the first paint
    unsigned activations_ = 0;
};

// The application object: owns the forms, runs the message loop, and reports
// an error that reaches the top level.
class TApplication : public TComponent {
public:
    // The command line is taken as given, before the GUI library sees it.
    TApplication(int& argc, char** argv);
    ~TApplication() override;

    void Initialize();
    std::string Title() const { return title_; }
    void SetTitle(const std::string& Value);

    // Creates a form owned by the application; the first one becomes the main
    // form. The form's OnCreate runs before this returns.
    template <class T>
    void CreateForm(T*& Reference)
    {
        auto form = std::make_unique<T>(this);
        T* raw = form.get();
        forms_.push_back(std::move(form));
        if (!mainForm_)
            mainForm_ = raw;
        Reference = raw;
        raw->DoCreate();
    }
    TForm* MainForm() const { return mainForm_; }

    // Shows the main form and processes messages until it is closed.
    void Run();
    // Processes every pending window message, then returns.
    void ProcessMessages();
    // Ends the message loop once control is back in it; until then modal
    // dialogs are not shown and answer mrNone.
    void Terminate();
    bool Terminated() const { return terminated_; }
    // The top-level error handler's box: the error's class and message.
    void ShowException(const std::exception& E);
    // An error that leaves an event handler while the message loop runs: its
    // message is shown and the loop goes on.
    void HandleException(const std::exception& E);
    // Runs an event handler so that no error leaves it into the GUI library.
    template <class F>
    void Guarded(F&& Handler)
    {
        try {
            Handler();
        } catch (const std::exception& E) {
            HandleException(E);
        }
    }
    // Destroys the forms, last created first; each form's OnDestroy runs.
    void DestroyForms();

    int ParamCount() const { return static_cast<int>(params_.size()) - 1; }
    std::string ParamStr(int Index) const;

private:
    std::vector<std::string> params_;
    std::string title_;
    bool terminated_ = false;
    std::vector<std::unique_ptr<TForm>> forms_;
    TForm* mainForm_ = nullptr;
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

extern TApplication* Application;

// As WaitForSingleObject, but the application's window messages are
// processed while it waits, so that its windows stay painted and answer.
// Closing the main window meanwhile does not cut the wait short.
std::uint32_t MsgWaitForSingleObject(THandle Handle, std::uint32_t Milliseconds);

// The class name of an exception as the error box shows it.
std::string ExceptionClassName(const std::exception& E);
