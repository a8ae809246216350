// The modal message dialogs, driven as a user would drive the real QMessageBox
// (keys to the focused widget, mouse clicks, the close box), and the test seam.
#include "platform/gui/Application.h"
#include "platform/gui/Dialogs.h"
#include "platform/system/Exceptions.h"

#include "GuiSupport.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialogButtonBox>
#include <QMessageBox>
#include <QProxyStyle>
#include <QStyleFactory>

#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using platform_test::BoxView;
using platform_test::DialogDriver;
using platform_test::Press;

using B = TMsgDlgBtn;

// Turns buttons into their captions in the given order, the form in which the driver reports what
// the box showed.
std::vector<std::string> Captions(const TMsgDlgButtons& Buttons)
{
    std::vector<std::string> out;
    for (TMsgDlgBtn b : Buttons)
        out.push_back(ButtonCaption(b));
    return out;
}

class DialogTest : public testing::Test {
protected:
    // Clears any answerer a test installed, so later tests get real dialogs again.
    void TearDown() override { SetDialogAnswerer(nullptr); }
};

// ---- kinds, captions, button order and the default button ----

struct KindCase {
    const char* name;
    TMsgDlgType kind;
    TMsgDlgButtons buttons;
    QMessageBox::Icon icon;
    std::string caption;
    TMsgDlgBtn defaultButton;
    // The modal result MessageDlg returns when Return presses the default button.
    int answerOnReturn;
};

// Lets gtest print a case by its name.
std::ostream& operator<<(std::ostream& os, const KindCase& c)
{
    return os << c.name;
}

// The default is not simply the first button: OK wins when present (OkPreferredOverRetry),
// otherwise Retry over Abort, and Yes over No even with No first (ConfirmYesNo); a lone button is
// its own default.
const KindCase kKindCases[] = {
    {"WarningOk", TMsgDlgType::mtWarning, {B::mbOK}, QMessageBox::Warning, "Warning", B::mbOK, mrOk},
    {"ErrorOk", TMsgDlgType::mtError, {B::mbOK}, QMessageBox::Critical, "Error", B::mbOK, mrOk},
    {"WarningAbortRetry",
     TMsgDlgType::mtWarning,
     {B::mbAbort, B::mbRetry},
     QMessageBox::Warning,
     "Warning",
     B::mbRetry,
     mrRetry},
    {"ErrorRetryAbort",
     TMsgDlgType::mtError,
     {B::mbRetry, B::mbAbort},
     QMessageBox::Critical,
     "Error",
     B::mbRetry,
     mrRetry},
    {"OkPreferredOverRetry",
     TMsgDlgType::mtWarning,
     {B::mbAbort, B::mbRetry, B::mbOK},
     QMessageBox::Warning,
     "Warning",
     B::mbOK,
     mrOk},
    {"AbortAlone", TMsgDlgType::mtError, {B::mbAbort}, QMessageBox::Critical, "Error", B::mbAbort, mrAbort},
    {"InformationOk", TMsgDlgType::mtInformation, {B::mbOK}, QMessageBox::Information, "Information", B::mbOK, mrOk},
    {"ConfirmYesNo",
     TMsgDlgType::mtConfirmation,
     {B::mbNo, B::mbYes},
     QMessageBox::Question,
     "Confirm",
     B::mbYes,
     mrYes},
};

class DialogKinds : public DialogTest, public testing::WithParamInterface<KindCase> {};

TEST_P(DialogKinds, ShowIconCaptionButtonsInOrderAndAnswerReturnWithTheDefault)
{
    const KindCase& c = GetParam();
    // The driver acts on the box once it appears; here Return presses whichever button is default.
    DialogDriver driver([](QMessageBox& box) { Press(box, Qt::Key_Return); });
    // The text holds markup and an ampersand; the box must show it exactly as given.
    const std::string text = "Please close <b>Inventory Manager</b> & retry.";
    const int answer = MessageDlg(text, c.kind, c.buttons, 0);

    ASSERT_TRUE(driver.Found()) << "no message box was shown";
    // As its message says, a true Rescued() means Return did not close the box.
    EXPECT_FALSE(driver.Rescued()) << "Return did not close the box";
    // Seen() holds what the box showed: icon, caption, text, button captions in order, and the
    // default and focused buttons.
    const BoxView& seen = driver.Seen();
    EXPECT_EQ(seen.icon, c.icon);
    EXPECT_EQ(seen.caption, c.caption);
    EXPECT_EQ(seen.text, text);
    EXPECT_EQ(seen.buttons, Captions(c.buttons));
    EXPECT_EQ(seen.defaultButton, ButtonCaption(c.defaultButton));
    EXPECT_EQ(seen.focusedButton, ButtonCaption(c.defaultButton)) << "the default button starts with the focus";
    EXPECT_EQ(answer, c.answerOnReturn);
}

INSTANTIATE_TEST_SUITE_P(Kinds, DialogKinds, testing::ValuesIn(kKindCases),
                         [](const testing::TestParamInfo<KindCase>& p) { return std::string(p.param.name); });

// Desktops lay dialog buttons out by their own conventions (GNOME and macOS
// reverse some roles); the buttons given must keep their order under each.
class ButtonLayoutStyle : public QProxyStyle {
public:
    // Wraps Fusion and overrides only SH_DialogButtonLayout; every other hint comes from Fusion.
    explicit ButtonLayoutStyle(int Layout) : QProxyStyle(QStyleFactory::create("Fusion")), layout_(Layout) {}
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returnData) const override
    {
        if (hint == SH_DialogButtonLayout)
            return layout_;
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }

private:
    int layout_;
};

// Each of five layouts is paired with four button orders, and the box must show the buttons in the
// given order under all of them.
TEST_F(DialogTest, ButtonsKeepTheirOrderUnderEveryDesktopLayout)
{
    const struct {
        const char* name;
        QDialogButtonBox::ButtonLayout layout;
    } layouts[] = {
        {"Windows", QDialogButtonBox::WinLayout},     {"macOS", QDialogButtonBox::MacLayout},
        {"KDE", QDialogButtonBox::KdeLayout},         {"GNOME", QDialogButtonBox::GnomeLayout},
        {"Android", QDialogButtonBox::AndroidLayout},
    };
    // Abort before Retry and the reverse are both here, so a layout that sorts buttons by role
    // breaks at least one.
    const TMsgDlgButtons orders[] = {{B::mbAbort, B::mbRetry},
                                     {B::mbRetry, B::mbAbort},
                                     {B::mbOK, B::mbCancel},
                                     {B::mbAbort, B::mbRetry, B::mbIgnore}};
    for (const auto& l : layouts) {
        // QApplication takes ownership of the style it is given.
        QApplication::setStyle(new ButtonLayoutStyle(l.layout));
        for (const auto& buttons : orders) {
            SCOPED_TRACE(std::string(l.name) + " layout, first button " + ButtonCaption(buttons.front()));
            DialogDriver driver([](QMessageBox& box) { Press(box, Qt::Key_Return); });
            MessageDlg("Order", TMsgDlgType::mtWarning, buttons, 0);
            ASSERT_TRUE(driver.Found());
            EXPECT_EQ(driver.Seen().buttons, Captions(buttons));
        }
    }
    // Restores plain Fusion so the last layout tried does not carry into later tests.
    QApplication::setStyle(QStyleFactory::create("Fusion"));
}

TEST_F(DialogTest, ClickedButtonIsTheAnswer)
{
    const struct {
        TMsgDlgButtons buttons;
        TMsgDlgBtn clicked;
        int answer;
    } cases[] = {
        {{B::mbAbort, B::mbRetry}, B::mbAbort, mrAbort},
        {{B::mbAbort, B::mbRetry}, B::mbRetry, mrRetry},
        {{B::mbOK, B::mbCancel}, B::mbCancel, mrCancel},
        {{B::mbYes, B::mbNo}, B::mbNo, mrNo},
        {{B::mbAbort, B::mbRetry, B::mbIgnore}, B::mbIgnore, mrIgnore},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(ButtonCaption(c.clicked));
        const std::string caption = ButtonCaption(c.clicked);
        // The driver clicks the button whose caption matches, so the answer shows how each button
        // maps to a modal result.
        DialogDriver driver([caption](QMessageBox& box) { platform_test::ClickButton(box, caption); });
        EXPECT_EQ(MessageDlg("Choose", TMsgDlgType::mtWarning, c.buttons, 0), c.answer);
        EXPECT_TRUE(driver.Found());
        EXPECT_FALSE(driver.Rescued());
    }
}

// With {Retry, Abort}, Retry starts focused as the default; Tab moves focus to Abort, and Return
// then chooses the focused button rather than the default, giving mrAbort.
TEST_F(DialogTest, TabMovesTheFocusAndReturnChoosesTheFocusedButton)
{
    DialogDriver driver([](QMessageBox& box) {
        Press(box, Qt::Key_Tab); // from Retry (the default) on to the next button
        Press(box, Qt::Key_Return);
    });
    const int answer = MessageDlg("Choose", TMsgDlgType::mtWarning, {B::mbRetry, B::mbAbort}, 0);
    ASSERT_TRUE(driver.Found());
    EXPECT_EQ(answer, mrAbort);
}

// ---- Escape and the close box ----

struct DismissCase {
    const char* name;
    TMsgDlgButtons buttons;
    bool escapeCloses;
    int answer; // to Escape where it closes the box, else to the follow-up
};

std::ostream& operator<<(std::ostream& os, const DismissCase& c)
{
    return os << c.name;
}

// Where Escape is ignored, the box is then answered with Return.
const DismissCase kEscapeCases[] = {
    {"OkAloneIgnoresEscape", {B::mbOK}, false, mrOk},
    {"AbortRetryIgnoresEscape", {B::mbAbort, B::mbRetry}, false, mrRetry},
    {"AbortAloneIgnoresEscape", {B::mbAbort}, false, mrAbort},
    {"OkCancelHonoursEscape", {B::mbOK, B::mbCancel}, true, mrCancel},
    {"CancelFirstHonoursEscape", {B::mbCancel, B::mbRetry}, true, mrCancel},
};

class DialogEscape : public DialogTest, public testing::WithParamInterface<DismissCase> {};

TEST_P(DialogEscape, EscapeClosesTheBoxOnlyThroughACancelButton)
{
    const DismissCase& c = GetParam();
    // checked tells whether the delayed check ran at all; openAfterEscape is what it saw.
    bool openAfterEscape = false;
    bool checked = false;
    DialogDriver driver([&](QMessageBox& box) {
        Press(box, Qt::Key_Escape);
        // Qt lets Escape click a lone button a little later; give it time.
        DialogDriver::After(box, 400ms, [&](QMessageBox& stillThere) {
            checked = true;
            openAfterEscape = stillThere.isVisible();
            // A box still open is answered with Return, so MessageDlg returns and its answer can
            // be compared.
            if (openAfterEscape)
                Press(stillThere, Qt::Key_Return);
        });
    });
    const int answer = MessageDlg("Escape?", TMsgDlgType::mtWarning, c.buttons, 0);

    ASSERT_TRUE(driver.Found());
    EXPECT_FALSE(driver.Rescued());
    // Where Escape closes the box it must not be seen open at the check; where it does not, the
    // check must have run and found it open, and Return's default gives the answer (Retry for
    // Abort and Retry).
    if (c.escapeCloses) {
        EXPECT_FALSE(checked && openAfterEscape) << "Escape left the box open";
    } else {
        EXPECT_TRUE(checked && openAfterEscape) << "Escape closed a box without a Cancel button";
    }
    EXPECT_EQ(answer, c.answer);
}

INSTANTIATE_TEST_SUITE_P(Buttons, DialogEscape, testing::ValuesIn(kEscapeCases),
                         [](const testing::TestParamInfo<DismissCase>& p) { return std::string(p.param.name); });

TEST_F(DialogTest, CloseBoxAnswersNoButton)
{
    // The close box answers mrNone for every set here, even a lone OK or an OK and Cancel pair
    // that has a Cancel to map to.
    const TMsgDlgButtons cases[] = {{B::mbOK}, {B::mbAbort, B::mbRetry}, {B::mbOK, B::mbCancel}, {B::mbRetry}};
    for (const auto& buttons : cases) {
        SCOPED_TRACE(Captions(buttons).front());
        // box.close() stands for the window's close box.
        DialogDriver driver([](QMessageBox& box) { box.close(); });
        EXPECT_EQ(MessageDlg("Close me", TMsgDlgType::mtError, buttons, 0), mrNone);
        EXPECT_TRUE(driver.Found());
        EXPECT_FALSE(driver.Rescued()) << "the close box did not close the box";
    }
}

// ---- the plain message box and the error box ----

TEST_F(DialogTest, PlainMessageBoxHasNoIconAndTheApplicationTitle)
{
    DialogDriver driver([](QMessageBox& box) { Press(box, Qt::Key_Return); });
    ShowMessage("Usage: update-helper <instructions file>");
    ASSERT_TRUE(driver.Found());
    EXPECT_FALSE(driver.Rescued());
    const BoxView& seen = driver.Seen();
    EXPECT_EQ(seen.icon, QMessageBox::NoIcon);
    EXPECT_EQ(seen.caption, Application->Title());
    // Two checks on the caption: it follows Application->Title(), and that title is this test
    // program's.
    EXPECT_EQ(seen.caption, "Platform Test");
    EXPECT_EQ(seen.text, "Usage: update-helper <instructions file>");
    EXPECT_EQ(seen.buttons, std::vector<std::string>{"OK"});
}

TEST_F(DialogTest, ApplicationErrorBox)
{
    DialogDriver driver([](QMessageBox& box) { Press(box, Qt::Key_Return); });
    // The text is shown as given, line break included.
    ShowApplicationError("Exception EFOpenError in module x.\nCannot open file y.");
    ASSERT_TRUE(driver.Found());
    EXPECT_FALSE(driver.Rescued());
    const BoxView& seen = driver.Seen();
    EXPECT_EQ(seen.icon, QMessageBox::Critical);
    EXPECT_EQ(seen.caption, "Application Error");
    EXPECT_EQ(seen.text, "Exception EFOpenError in module x.\nCannot open file y.");
    EXPECT_EQ(seen.buttons, std::vector<std::string>{"OK"});
}

// ---- the test seam ----

TEST_F(DialogTest, AnswererRecordsEachDialogAndAnswersIt)
{
    std::vector<TDialogRecord> asked;
    bool shown = false;
    // Answers Abort to the first dialog and OK to later ones, and notes whether any modal widget
    // exists while it runs.
    SetDialogAnswerer([&](const TDialogRecord& r) {
        asked.push_back(r);
        shown = shown || QApplication::activeModalWidget() != nullptr;
        return asked.size() == 1 ? mrAbort : mrOk;
    });

    // MessageDlg returns whatever the answerer gives, here mrAbort from its first call.
    EXPECT_EQ(MessageDlg("Close it", TMsgDlgType::mtWarning, {B::mbAbort, B::mbRetry}, 0), mrAbort);
    ShowMessage("plain");
    ShowApplicationError("failed");
    // No modal widget appeared, so the answerer replaces showing the box rather than running
    // beside it.
    EXPECT_FALSE(shown) << "a dialog was shown while the answerer was installed";

    ASSERT_EQ(asked.size(), 3u);
    // Warning and error records carry an icon; the plain message's record has none.
    EXPECT_EQ(asked[0].Kind, TMsgDlgType::mtWarning);
    EXPECT_EQ(asked[0].Caption, "Warning");
    EXPECT_EQ(asked[0].Text, "Close it");
    EXPECT_EQ(asked[0].Buttons, (TMsgDlgButtons{B::mbAbort, B::mbRetry}));
    EXPECT_TRUE(asked[0].HasIcon);

    EXPECT_EQ(asked[1].Caption, "Platform Test");
    EXPECT_EQ(asked[1].Text, "plain");
    EXPECT_EQ(asked[1].Buttons, TMsgDlgButtons{B::mbOK});
    EXPECT_FALSE(asked[1].HasIcon);

    EXPECT_EQ(asked[2].Kind, TMsgDlgType::mtError);
    EXPECT_EQ(asked[2].Caption, "Application Error");
    EXPECT_EQ(asked[2].Text, "failed");
    EXPECT_TRUE(asked[2].HasIcon);

    // Without the answerer, dialogs are real again.
    SetDialogAnswerer(nullptr);
    // With the answerer removed, a real box appears again and the driver has to answer it.
    DialogDriver driver([](QMessageBox& box) { Press(box, Qt::Key_Return); });
    EXPECT_EQ(MessageDlg("real", TMsgDlgType::mtError, {B::mbOK}, 0), mrOk);
    EXPECT_TRUE(driver.Found());
}

// The answerer records the error boxes ShowException raises without showing them.
TEST_F(DialogTest, TopLevelErrorBoxNamesTheClassAndEndsTheMessageWithAPeriod)
{
    std::vector<TDialogRecord> asked;
    SetDialogAnswerer([&](const TDialogRecord& r) {
        asked.push_back(r);
        return mrOk;
    });
    // The module name is the program path after its last '/'; with no '/', rfind gives npos and
    // npos + 1 wraps to 0, keeping the whole string.
    const std::string module = [] {
        std::string m = Application->ParamStr(0);
        return m.substr(m.rfind('/') + 1);
    }();

    // One message lacks a final period, one ends in one, and one is empty.
    Application->ShowException(EFOpenError("Cannot open file /tmp/a.zip"));
    Application->ShowException(EStreamError("Error 1 reading Zip File."));
    Application->ShowException(std::runtime_error(""));

    // One record per ShowException call, in call order.
    ASSERT_EQ(asked.size(), 3u);
    for (const auto& r : asked) {
        EXPECT_EQ(r.Caption, "Application Error");
        EXPECT_EQ(r.Kind, TMsgDlgType::mtError);
        EXPECT_EQ(r.Buttons, TMsgDlgButtons{B::mbOK});
    }
    // Traced: "Cannot open file /tmp/a.zip" gains a period; "Error 1 reading Zip File." already
    // ends in one and is left alone; an empty message becomes just ".". The first line names the
    // exception's class, std:: prefix included.
    EXPECT_EQ(asked[0].Text, "Exception EFOpenError in module " + module + ".\nCannot open file /tmp/a.zip.");
    EXPECT_EQ(asked[1].Text, "Exception EStreamError in module " + module + ".\nError 1 reading Zip File.");
    EXPECT_EQ(asked[2].Text, "Exception std::runtime_error in module " + module + ".\n.");
}

} // namespace
