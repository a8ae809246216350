// The form through the application object: heights, the window frame, its
// creation, activation and destruction events, and the message loop.
#include "platform/gui/Form.h"
#include "platform/gui/Application.h"
#include "platform/gui/Controls.h"
#include "platform/gui/Dialogs.h"
#include "platform/system/Components.h"
#include "platform/system/Exceptions.h"
#include "platform/system/ProcessHandles.h"

#include "GuiSupport.h"
#include "platform/gui/qt/Widgets.h"

#include <gtest/gtest.h>

#include <QEvent>
#include <QGuiApplication>
#include <QObject>
#include <QScreen>
#include <QTimer>
#include <QWidget>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <string>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace std::chrono_literals;
using platform_test::DialogDriver;
using platform_test::PumpFor;
using platform_test::PumpUntil;

// What the forms' event handlers saw, in order.
std::vector<std::string> gEvents;

// A form as the program declares one: controls made and events bound in its
// constructor.
class EventForm : public TForm {
public:
    explicit EventForm(TComponent* AOwner) : TForm(AOwner)
    {
        // Outer height 126 with client width 369. The tests below derive the client height from
        // the outer one.
        SetCaption("Application Update");
        SetClientWidth(369);
        SetHeight(126);
        SetFixedSingleBorder();
        button = CreateControl<TButton>();
        button->SetCaption("OK");
        button->SetBounds(8, 100, 75, 25);
        // Each handler captures this. OnCreate also records whether Sender is the form itself and
        // reads the button, so it shows whether the controls exist by then.
        OnCreate = [this](TObject* Sender) {
            gEvents.push_back(std::string("create") + (Sender == this ? "" : " (wrong sender)") + " button " +
                              button->Caption());
        };
        OnActivate = [this](TObject*) {
            ++activations;
            if (onActivate)
                onActivate();
        };
        OnDestroy = [this](TObject*) {
            // The controls are still there, widgets and all.
            const bool controlsAlive = ComponentCount() == 1 && WidgetOf(*button) != nullptr &&
                                       WidgetOf(*button)->parentWidget() == WidgetOf(*this);
            // Name is read here and not in OnCreate, because NewForm assigns it only after
            // CreateForm returns.
            gEvents.push_back("destroy " + Name + " button " + button->Caption() +
                              (controlsAlive ? "" : " (controls gone)"));
        };
    }

    TButton* button = nullptr;
    // Counted on every OnActivate, before the optional onActivate hook runs.
    int activations = 0;
    // A hook each test sets to act on activation. It may be empty.
    std::function<void()> onActivate;
};

class FormTest : public testing::Test {
protected:
    void SetUp() override { gEvents.clear(); }
    void TearDown() override
    {
        // Every form is destroyed so that each test starts with no main form. The dialog answerer
        // is reset so it does not leak into other tests.
        Application->DestroyForms();
        SetDialogAnswerer(nullptr);
    }

    EventForm* NewForm(const std::string& Name = "FormUpdate")
    {
        EventForm* form = nullptr;
        // CreateForm fills in the pointer it is given and runs OnCreate before returning.
        Application->CreateForm(form);
        form->Name = Name;
        return form;
    }
};

// ---- heights and frame ----

struct HeightCase {
    int outer;
    int client;
};

// Gives failure messages a readable name for the case instead of raw bytes.
[[maybe_unused]] void PrintTo(const HeightCase& Case, std::ostream* Out)
{
    *Out << "outer height " << Case.outer;
}

class FormHeights : public FormTest, public testing::WithParamInterface<HeightCase> {};

TEST_P(FormHeights, OuterHeightGivesAClientHeight27PixelsSmaller)
{
    EventForm* form = NewForm();
    // 126 gives 99 and 293 gives 266, both 27 less. Height must still report the outer value
    // afterwards.
    form->SetHeight(GetParam().outer);
    EXPECT_EQ(form->ClientHeight(), GetParam().client);
    EXPECT_EQ(form->Height(), GetParam().outer);

    form->Show();
    ASSERT_TRUE(PumpUntil([&] { return form->Showing(); }));
    PumpFor(50ms);
    // The shown Qt widget is sized to the client height, not the outer one.
    EXPECT_EQ(WidgetOf(*form)->height(), GetParam().client) << "the shown window changed its size";
    EXPECT_EQ(form->Height(), GetParam().outer);
}

INSTANTIATE_TEST_SUITE_P(Heights, FormHeights, testing::Values(HeightCase{126, 99}, HeightCase{293, 266}),
                         [](const testing::TestParamInfo<HeightCase>& p) {
                             // Produces case names such as Outer126.
                             return "Outer" + std::to_string(p.param.outer);
                         });

TEST_F(FormTest, HeightChangesWhileShown)
{
    EventForm* form = NewForm();
    form->Show();
    ASSERT_TRUE(PumpUntil([&] { return form->Showing(); }));
    // A height set while the form is shown reaches the widget: 293 gives 266, and 126 gives 99.
    form->SetHeight(293);
    PumpFor(50ms);
    EXPECT_EQ(WidgetOf(*form)->height(), 266);
    form->SetHeight(126);
    PumpFor(50ms);
    EXPECT_EQ(WidgetOf(*form)->height(), 99);
}

TEST_F(FormTest, WindowIsFixedCentredAndCannotBeMaximised)
{
    EventForm* form = NewForm();
    form->SetHeight(293);
    form->Show();
    ASSERT_TRUE(PumpUntil([&] { return form->Showing(); }));
    QWidget* w = WidgetOf(*form);
    EXPECT_EQ(w->windowTitle().toStdString(), "Application Update");
    // Equal minimum and maximum sizes mean the window cannot be resized.
    EXPECT_EQ(w->minimumSize(), w->maximumSize()) << "the window can be resized";
    EXPECT_EQ(w->width(), 369);
    EXPECT_FALSE(w->windowFlags() & Qt::WindowMaximizeButtonHint);
    EXPECT_TRUE(w->windowFlags() & Qt::WindowMinimizeButtonHint);
    EXPECT_TRUE(w->windowFlags() & Qt::WindowCloseButtonHint);

    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    const QPoint centre = w->frameGeometry().center();
    // Horizontal centring is allowed 2 pixels of rounding.
    EXPECT_LE(std::abs(centre.x() - area.center().x()), 2);
    // The caption band counts into the outer height.
    EXPECT_LE(std::abs(centre.y() - area.center().y()), TForm::CaptionAndBorders);
}

// ---- creation and destruction ----

TEST_F(FormTest, CreateFormRunsOnCreateAndDestroyFormsRunsOnDestroyWhileTheControlsExist)
{
    EventForm* first = nullptr;
    Application->CreateForm(first);
    // OnCreate must already have run when CreateForm returns.
    ASSERT_EQ(gEvents, (std::vector<std::string>{"create button OK"})) << "OnCreate ran outside CreateForm";
    EXPECT_EQ(Application->MainForm(), first) << "the first form becomes the main form";
    first->Name = "first";

    EventForm* second = NewForm("second");
    EXPECT_EQ(Application->MainForm(), first);
    EXPECT_EQ(gEvents.size(), 2u);
    second->button->SetCaption("Run");

    gEvents.clear();
    Application->DestroyForms();
    // Forms are destroyed newest first. Each OnDestroy still sees its button with its current
    // caption, and the main form is cleared afterwards.
    EXPECT_EQ(gEvents, (std::vector<std::string>{"destroy second button Run", "destroy first button OK"}));
    EXPECT_EQ(Application->MainForm(), nullptr);
    // A second DestroyForms finds nothing left and runs no handler.
    Application->DestroyForms();
    EXPECT_EQ(gEvents.size(), 2u) << "OnDestroy ran twice";
}

// ---- activation ----

struct ActivationCase {
    const char* name;
    bool windowSystemActivates; // false: a desktop that will not activate the window
};
UH_CASE_PRINTED_AS(ActivationCase, name)

// Keeps the window system's activation events from a window, as a desktop
// does that will not focus a program started in the background.
class SwallowActivation : public QObject {
public:
    // Returning true swallows only WindowActivate. Every other event passes on.
    bool eventFilter(QObject*, QEvent* e) override { return e->type() == QEvent::WindowActivate; }
};

class FormActivation : public FormTest, public testing::WithParamInterface<ActivationCase> {
protected:
    EventForm* ShownForm()
    {
        EventForm* form = NewForm();
        // The filter goes on before the window is shown. In the swallowing case, OnActivate must
        // therefore still fire without the window system's activation event.
        if (!GetParam().windowSystemActivates)
            WidgetOf(*form)->installEventFilter(&swallow_);
        PumpFor(50ms);
        // A 50 ms pump with the form hidden must not activate it.
        EXPECT_EQ(form->activations, 0) << "activated before it was shown";
        form->Show();
        EXPECT_TRUE(PumpUntil([&] { return form->activations > 0; })) << "no activation after the window was shown";
        return form;
    }

    SwallowActivation swallow_;
};

TEST_P(FormActivation, FiresOnceTheWindowIsShown)
{
    EventForm* form = ShownForm();
    EXPECT_GE(form->activations, 1);
}

TEST_P(FormActivation, FiresAgainAfterAModalDialogCloses)
{
    EventForm* form = ShownForm();
    PumpFor(100ms);
    const int before = form->activations;

    // The driver presses Return on the message box once it appears, and the test expects Retry as
    // the result.
    DialogDriver driver([](QMessageBox& box) { platform_test::Press(box, Qt::Key_Return); });
    EXPECT_EQ(MessageDlg("Please close the application", TMsgDlgType::mtWarning,
                         {TMsgDlgBtn::mbAbort, TMsgDlgBtn::mbRetry}, 0),
              mrRetry);
    ASSERT_TRUE(driver.Found());
    // The form must be activated again once the modal dialog closes.
    EXPECT_TRUE(PumpUntil([&] { return form->activations > before; })) << "no activation after the dialog closed";
}

INSTANTIATE_TEST_SUITE_P(Desktops, FormActivation,
                         testing::Values(ActivationCase{"WindowSystemActivates", true},
                                         ActivationCase{"WindowSystemDoesNot", false}),
                         [](const testing::TestParamInfo<ActivationCase>& p) { return std::string(p.param.name); });

// ---- the message loop ----

// Ends a message loop that runs too long, and says so.
class LoopGuard {
public:
    // A single-shot 10-second timer calls Terminate if Run has not ended by then. Fired tells a
    // forced end from a normal one.
    LoopGuard()
    {
        timer_.setSingleShot(true);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            fired_ = true;
            Application->Terminate();
        });
        timer_.start(10s);
    }
    bool Fired() const { return fired_; }

private:
    QTimer timer_;
    bool fired_ = false;
};

TEST_F(FormTest, RunShowsTheMainFormAndEndsWhenItCloses)
{
    EventForm* form = NewForm();
    bool alwaysShown = true;
    // Closing the main form from its activation handler should end Run. alwaysShown turns false if
    // any activation reaches a window that is not shown.
    form->onActivate = [form, &alwaysShown] {
        alwaysShown = alwaysShown && form->Showing();
        form->Close();
    };
    LoopGuard guard;
    Application->Run();
    EXPECT_FALSE(guard.Fired()) << "closing the main form did not end the message loop";
    EXPECT_GE(form->activations, 1);
    // Activation events still queued when the window closed must not reach it.
    platform_test::PumpFor(100ms);
    EXPECT_TRUE(alwaysShown) << "a window that was not shown was activated";
    EXPECT_FALSE(form->Showing());
}

TEST_F(FormTest, ClosingAnotherFormLeavesTheLoopRunning)
{
    EventForm* main = NewForm("main");
    EventForm* other = NewForm("other");
    other->Show();
    ASSERT_TRUE(PumpUntil([&] { return other->Showing(); }));
    bool mainStillShown = false;
    // Only the first activation acts. It closes the other form, then after 100 ms records whether
    // main is still shown and closes main to end the loop.
    main->onActivate = [&] {
        if (main->activations == 1) {
            other->Close();
            QTimer::singleShot(100ms, [&] {
                mainStillShown = main->Showing();
                main->Close();
            });
        }
    };
    LoopGuard guard;
    Application->Run();
    EXPECT_FALSE(guard.Fired());
    EXPECT_TRUE(mainStillShown) << "closing a form that is not the main form ended the loop";
    EXPECT_FALSE(other->Showing());
}

TEST_F(FormTest, ErrorLeavingAnActivationHandlerIsShownAndTheLoopGoesOn)
{
    std::vector<TDialogRecord> asked;
    // Dialogs are answered here instead of on screen. Each one is recorded and answered with mrOk.
    SetDialogAnswerer([&](const TDialogRecord& r) {
        asked.push_back(r);
        return mrOk;
    });
    EventForm* form = NewForm();
    form->onActivate = [form] {
        if (form->activations == 1) {
            // The close is queued before the throw, so the loop ends after the error dialog has
            // been answered.
            QTimer::singleShot(0, [form] { form->Close(); });
            throw EStreamError("Error 2 reading Zip file");
        }
    };
    LoopGuard guard;
    Application->Run();
    EXPECT_FALSE(guard.Fired());
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].Kind, TMsgDlgType::mtError);
    // The text shown gains a closing full stop that the exception's message lacks.
    EXPECT_EQ(asked[0].Text, "Error 2 reading Zip file.");
}

// ---- waiting on a process with the messages processed ----

// A child that runs until it is killed, with a pidfd on it.
struct RunningChild {
    RunningChild()
    {
        // The child waits in pause until a signal kills it. The parent opens a pidfd on it through
        // a raw syscall.
        pid = fork();
        if (pid == 0) {
            pause();
            _exit(0);
        }
        pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    }
    ~RunningChild()
    {
        // The child is killed and reaped, and the pidfd closed, even when a check failed.
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        close(pidfd);
    }
    pid_t pid = -1;
    int pidfd = -1;
};

TEST_F(FormTest, MsgWaitProcessesMessagesAndGivesTheWaitsResults)
{
    RunningChild child;
    ASSERT_GE(child.pidfd, 0);
    // The pidfd is the handle that MsgWaitForSingleObject waits on.
    const THandle handle = static_cast<THandle>(child.pidfd);

    bool timerRan = false;
    QTimer::singleShot(20, [&] { timerRan = true; });
    // The 300 ms wait times out while the child runs. The 20 ms timer firing during it shows
    // messages are processed.
    EXPECT_EQ(MsgWaitForSingleObject(handle, 300), WAIT_TIMEOUT);
    EXPECT_TRUE(timerRan) << "no messages were processed during the wait";

    // The process ends during the wait: the wait ends with it.
    QTimer::singleShot(50, [&] { kill(child.pid, SIGKILL); });
    // The kill queued for 50 ms runs inside the wait, which then reports the process as signalled.
    EXPECT_EQ(MsgWaitForSingleObject(handle, 30000), WAIT_OBJECT_0);
    EXPECT_EQ(MsgWaitForSingleObject(handle, 30000), WAIT_OBJECT_0) << "an ended process stays ended";

    // stderr's descriptor is not a process handle, so the wait fails.
    EXPECT_EQ(MsgWaitForSingleObject(static_cast<THandle>(STDERR_FILENO), 30000), WAIT_FAILED) << "not a process";
}

} // namespace
