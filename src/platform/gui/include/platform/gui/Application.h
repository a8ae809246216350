#pragma once
// The application object: the forms, the message loop, the top-level error
// handler; and waiting on a process with the messages processed.

#include "platform/gui/Form.h"
#include "platform/system/Components.h"
#include "platform/system/ProcessHandles.h"

#include <exception>
#include <memory>
#include <string>
#include <vector>

// The application object: owns the forms, runs the message loop, and reports
// an error that reaches the top level.
class TApplication : public TComponent {
public:
    // The command line is the program's own arguments: the GUI library's
    // options (such as -style) are not counted. Where no window can be
    // opened the program says why on standard error and ends with exit
    // code 1, before anything is read or changed.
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

// Called before the application object is made: the program shows no window
// in this run and needs no display (on Linux the GUI runs on Qt's offscreen
// platform; on Windows a window that is never shown needs nothing more).
void UseNoDisplay();

// As WaitForSingleObject, but the application's window messages are
// processed while it waits, so that its windows stay painted and answer.
// Closing the main window meanwhile does not cut the wait short.
std::uint32_t MsgWaitForSingleObject(THandle Handle, std::uint32_t Milliseconds);

// The class name of an exception as the error box shows it.
std::string ExceptionClassName(const std::exception& E);
