// The controls on a real form: progress bar, list box, button, focus; and the
// filter that keeps Qt's own diagnostics off standard error.
#include "platform/gui/Controls.h"
#include "platform/gui/Application.h"
#include "platform/gui/Form.h"
#include "platform/system/Components.h"
#include "platform/system/Lists.h"

#include "GuiSupport.h"
#include "platform/gui/qt/Widgets.h"

#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using platform_test::PumpUntil;

// Each test builds its controls on a fresh form made in SetUp, and TearDown hands all forms back
// to Application->DestroyForms, so no control carries over into the next test.
class ControlsTest : public testing::Test {
protected:
    void SetUp() override
    {
        // CreateForm fills form_ through its argument, and every test below uses form_ without a
        // null check.
        Application->CreateForm(form_);
        // The width leaves room for the controls placed at x = 8 with width 353: 8 + 353 = 361,
        // inside 369.
        form_->SetClientWidth(369);
        form_->SetHeight(293);
    }
    void TearDown() override { Application->DestroyForms(); }

    // Events are pumped until Showing() is true, so that later grabs, focus and visibility checks
    // meet a window on screen. An ASSERT here leaves only ShowForm, not the calling test.
    void ShowForm()
    {
        form_->Show();
        ASSERT_TRUE(PumpUntil([&] { return form_->Showing(); }));
    }

    TForm* form_ = nullptr;
};

// ---- progress bar ----

struct StepCase {
    const char* name;
    int min, max, step, start;
    // One expected Position per StepIt call, in order; the vector's length sets how many steps are
    // taken.
    std::vector<int> afterEachStep;
};

std::ostream& operator<<(std::ostream& os, const StepCase& c)
{
    return os << c.name;
}

// Traced: LargeStepStopsAtMax goes 0, 4, 8, then 12 is held at 10; NegativeStepStopsAtMin goes 10,
// 6, 2, then -2 is held at 0. In the last two cases the sum leaves int's range, so the expected
// INT_MAX and INT_MIN require StepIt to clamp, not wrap.
const StepCase kStepCases[] = {
    {"AsTheProgramSetsItUp", 1, 10, 1, 1, {2, 3, 4}},
    {"StopsAtMax", 1, 3, 1, 1, {2, 3, 3, 3}},
    {"LargeStepStopsAtMax", 0, 10, 4, 0, {4, 8, 10, 10}},
    {"MinEqualsMax", 1, 1, 1, 1, {1, 1}},
    {"NegativeStepStopsAtMin", 0, 10, -4, 10, {6, 2, 0, 0}},
    {"NearTheLargestNumber", 0, INT_MAX, 1000, INT_MAX - 10, {INT_MAX, INT_MAX}},
    {"NearTheSmallestNumber", INT_MIN, 0, -1000, INT_MIN + 10, {INT_MIN, INT_MIN}},
};

class ProgressSteps : public ControlsTest, public testing::WithParamInterface<StepCase> {
protected:
    // The bar as the user sees it: full when Position is at Max.
    static void ExpectShown(const TProgressBar& bar)
    {
        const auto* widget = static_cast<const QProgressBar*>(WidgetOf(bar));
        // With a real range the widget mirrors Min, Max and Position. When Min equals Max the
        // widget's own range must stay non-empty and its value is pinned to one end; in
        // MinEqualsMax, Position 1 >= Max 1, so the value is the widget's maximum.
        if (bar.Min() < bar.Max()) {
            EXPECT_EQ(widget->minimum(), bar.Min());
            EXPECT_EQ(widget->maximum(), bar.Max());
            EXPECT_EQ(widget->value(), bar.Position());
        } else {
            EXPECT_LT(widget->minimum(), widget->maximum()) << "an empty range shows a busy bar";
            EXPECT_EQ(widget->value(), bar.Position() >= bar.Max() ? widget->maximum() : widget->minimum());
        }
    }
};

TEST_P(ProgressSteps, StepItAdvancesByStepWithinMinAndMax)
{
    const StepCase& c = GetParam();
    auto* bar = form_->CreateControl<TProgressBar>();
    // Min and Max come before Position because the defaults are 0 and 100: a start of INT_MAX - 10
    // set first would be clamped to 100 and the ASSERT below would fail.
    bar->SetMin(c.min);
    bar->SetMax(c.max);
    bar->SetStep(c.step);
    bar->SetPosition(c.start);
    ASSERT_EQ(bar->Position(), c.start);
    for (std::size_t i = 0; i < c.afterEachStep.size(); ++i) {
        SCOPED_TRACE("after step " + std::to_string(i + 1));
        bar->StepIt();
        EXPECT_EQ(bar->Position(), c.afterEachStep[i]);
        ExpectShown(*bar);
    }
    EXPECT_EQ(bar->Min(), c.min);
    EXPECT_EQ(bar->Max(), c.max);
    EXPECT_EQ(bar->Step(), c.step);
}

INSTANTIATE_TEST_SUITE_P(Steps, ProgressSteps, testing::ValuesIn(kStepCases),
                         [](const testing::TestParamInfo<StepCase>& p) { return std::string(p.param.name); });

TEST_F(ControlsTest, ProgressPositionStaysWithinMinAndMax)
{
    auto* bar = form_->CreateControl<TProgressBar>();
    EXPECT_EQ(bar->Min(), 0);
    EXPECT_EQ(bar->Max(), 100);
    EXPECT_EQ(bar->Position(), 0);

    bar->SetMin(1);
    EXPECT_EQ(bar->Position(), 1) << "Position follows a rising Min";
    bar->SetMax(10);
    // Out-of-range positions are clamped, not rejected: 50 becomes Max 10 and -5 becomes Min 1.
    bar->SetPosition(50);
    EXPECT_EQ(bar->Position(), 10);
    bar->SetPosition(-5);
    EXPECT_EQ(bar->Position(), 1);
    bar->SetPosition(7);
    // Position 7 with Max lowered to 3 becomes 3; raising Max to 32 afterwards does not bring back
    // 7.
    bar->SetMax(3);
    EXPECT_EQ(bar->Position(), 3) << "Position follows a falling Max";
    bar->SetMax(32);
    EXPECT_EQ(bar->Position(), 3) << "a rising Max leaves Position";
    // The widget must show the clamped value and the new maximum, not only the control's own
    // getters.
    const auto* widget = static_cast<const QProgressBar*>(WidgetOf(*bar));
    EXPECT_EQ(widget->value(), 3);
    EXPECT_EQ(widget->maximum(), 32);
}

// ---- list box ----

TEST_F(ControlsTest, ListBoxShowsTheItemsInOrder)
{
    auto* list = form_->CreateControl<TListBox>();
    TStrings& items = list->Items();
    EXPECT_EQ(items.Count(), 0);
    // A bare folder, an empty string and non-ASCII UTF-8 text must each come back byte for byte
    // from Items and from the widget; the empty line still counts as an item.
    const std::vector<std::string> lines = {"setup/", "setup/app.exe", "", "Größe – ü.txt", "readme.txt"};
    for (const auto& line : lines)
        items.Add(line);

    ASSERT_EQ(items.Count(), static_cast<int>(lines.size()));
    const auto* widget = static_cast<const QListWidget*>(WidgetOf(*list));
    ASSERT_EQ(widget->count(), static_cast<int>(lines.size()));
    for (int i = 0; i < items.Count(); ++i) {
        EXPECT_EQ(items[i], lines[static_cast<std::size_t>(i)]);
        EXPECT_EQ(widget->item(i)->text().toStdString(), lines[static_cast<std::size_t>(i)]);
    }

    // Assign replaces the items with the other list's, here five lines down to two.
    TStringList other{"one", "two"};
    items.Assign(other);
    EXPECT_EQ(items.Count(), 2);
    EXPECT_EQ(items[1], "two");
    // An Assign that cleared first and then copied would read from an already emptied source when
    // given itself.
    items.Assign(items);
    EXPECT_EQ(items.Count(), 2) << "assigning a list to itself emptied it";
    items.Clear();
    EXPECT_EQ(widget->count(), 0);
}

// Lines too long for the list: in a plain list shortened in their middle,
// so that names differing only at their end stay told apart; in a wrapped
// list shown whole over as many rows as they need. Ctrl+C copies them.
TEST_F(ControlsTest, ListBoxLinesTooLongAreShortenedInTheMiddleOrWrappedWhole)
{
    ShowForm();
    auto* plain = form_->CreateControl<TListBox>();
    plain->SetBounds(8, 8, 353, 60);
    plain->SetItemHeight(13);
    // Both names share a long prefix and differ only just before ".ini"; cutting off their end
    // would leave two identical rows, so differing images show the end stays in view.
    const std::string folder = "application/resources/translations/by-region/western-europe/";
    plain->Items().Add(folder + "settings-en.ini");
    plain->Items().Add(folder + "settings-de.ini");
    auto* widget = static_cast<QListWidget*>(WidgetOf(*plain));
    const QImage first = widget->viewport()->grab(widget->visualItemRect(widget->item(0))).toImage();
    const QImage second = widget->viewport()->grab(widget->visualItemRect(widget->item(1))).toImage();
    EXPECT_NE(first, second) << "the two lines look the same";

    auto* wrapped = form_->CreateControl<TListBox>();
    wrapped->SetBounds(8, 80, 353, 129);
    wrapped->SetItemHeight(13);
    // In wrapped mode the item height of 13 is not a cap: the long reason must get at least two
    // text lines.
    wrapped->SetLinesWrapped(true);
    const std::string reason = "You cannot write to /opt/inventory: it belongs to root; an administrator must "
                               "update it, or install it in a folder of your own.";
    wrapped->Items().Add(reason);
    wrapped->Items().Add("second");
    auto* list = static_cast<QListWidget*>(WidgetOf(*wrapped));
    ASSERT_TRUE(PumpUntil([&] { return list->visualItemRect(list->item(0)).height() > 0; }));
    const int lineHeight = list->fontMetrics().height();
    EXPECT_GE(list->visualItemRect(list->item(0)).height(), 2 * lineHeight) << "the reason is not wrapped";
    // "second" fits one line, so its row stays under two line heights: wrapping sizes each item on
    // its own.
    EXPECT_LT(list->visualItemRect(list->item(1)).height(), 2 * lineHeight);

    // Ctrl+C with nothing selected copies every line joined by "\n"; once a row is selected, only
    // that row is copied.
    list->setFocus();
    QTest::keyClick(list, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), reason + "\nsecond") << "nothing selected: all";
    list->item(1)->setSelected(true);
    QTest::keyClick(list, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), "second");
}

// A caption too long for its label is shortened in its middle with an
// ellipsis, so its end (a size, say) stays in view; the caption is whole.
TEST_F(ControlsTest, LabelWithEllipsisShortensALongCaptionInItsMiddle)
{
    ShowForm();
    auto* label = form_->CreateControl<TLabel>();
    // 353 pixels is far narrower than a caption of over a hundred characters, so it must be
    // shortened.
    label->SetBounds(8, 56, 353, 13);
    label->SetEllipsis(true);
    const std::string caption = "Extracting application/resources/translations/by-region/western-europe/"
                                "settings-for-every-language.ini (123456 bytes)";
    label->SetCaption(caption);
    const auto* widget = static_cast<const QLabel*>(WidgetOf(*label));
    const QString shown = widget->text();
    // U+2026 is the one-character ellipsis; both ends of the caption must survive around it, and
    // the result must fit the label's width.
    EXPECT_TRUE(shown.contains(QChar(0x2026))) << shown.toStdString();
    EXPECT_TRUE(shown.startsWith("Extracting ")) << shown.toStdString();
    EXPECT_TRUE(shown.endsWith("(123456 bytes)")) << shown.toStdString();
    EXPECT_LE(widget->fontMetrics().horizontalAdvance(shown), widget->width());
    EXPECT_EQ(label->Caption(), caption);
    label->SetCaption("short.txt (3 bytes)");
    EXPECT_EQ(widget->text().toStdString(), "short.txt (3 bytes)");
}

// ---- button ----

TEST_F(ControlsTest, ButtonClicksReachOnClickOnlyWhileEnabled)
{
    auto* button = form_->CreateControl<TButton>();
    // The '&' stays in the widget text; in Qt it marks the next letter as the keyboard mnemonic.
    button->SetCaption("&Run");
    button->SetBounds(100, 240, 75, 25);
    int clicks = 0;
    TObject* sender = nullptr;
    button->OnClick = [&](TObject* s) {
        ++clicks;
        sender = s;
    };
    ShowForm();
    auto* widget = static_cast<QPushButton*>(WidgetOf(*button));
    EXPECT_EQ(widget->text().toStdString(), "&Run");

    // A programmatic Click and a real mouse click through QTest must both reach OnClick, with the
    // button itself as sender.
    button->Click();
    EXPECT_EQ(clicks, 1);
    EXPECT_EQ(sender, button);
    QTest::mouseClick(widget, Qt::LeftButton);
    EXPECT_EQ(clicks, 2) << "a mouse click did not reach OnClick";

    button->SetEnabled(false);
    EXPECT_FALSE(button->Enabled());
    button->Click();
    QTest::mouseClick(widget, Qt::LeftButton);
    EXPECT_EQ(clicks, 2) << "a disabled button was clicked";

    button->SetEnabled(true);
    button->SetVisible(false);
    EXPECT_FALSE(button->Visible());
    EXPECT_FALSE(widget->isVisible());
    button->SetVisible(true);
    EXPECT_TRUE(widget->isVisible());
}

TEST_F(ControlsTest, ActiveControlGetsTheFocus)
{
    auto* first = form_->CreateControl<TButton>();
    auto* second = form_->CreateControl<TButton>();
    first->SetBounds(8, 240, 75, 25);
    second->SetBounds(100, 240, 75, 25);
    ShowForm();
    // Qt gives keyboard focus only inside the active window, so activation comes before asking for
    // focus.
    ASSERT_TRUE(PumpUntil([&] { return WidgetOf(*form_)->isActiveWindow(); })) << "the window never became active";
    form_->SetActiveControl(second);
    EXPECT_EQ(form_->ActiveControl(), second);
    EXPECT_TRUE(PumpUntil([&] { return second->Focused(); }));
    EXPECT_FALSE(first->Focused());
}

// The control made active shows that it has the focus (a focus mark), so a
// user sees which button Return presses: it looks different focused.
TEST_F(ControlsTest, ActiveControlShowsItsFocusMark)
{
    auto* first = form_->CreateControl<TButton>();
    auto* second = form_->CreateControl<TButton>();
    // Both buttons carry the same caption, so their images can differ only through the focus mark.
    first->SetCaption("OK");
    second->SetCaption("OK");
    first->SetBounds(8, 240, 75, 25);
    second->SetBounds(100, 240, 75, 25);
    ShowForm();
    ASSERT_TRUE(PumpUntil([&] { return WidgetOf(*form_)->isActiveWindow(); })) << "the window never became active";
    form_->SetActiveControl(first);
    ASSERT_TRUE(PumpUntil([&] { return first->Focused(); }));
    const QImage focused = WidgetOf(*first)->grab().toImage();
    const QImage unfocused = WidgetOf(*second)->grab().toImage();
    EXPECT_NE(focused, unfocused) << "the focused button looks like the other";
}

TEST_F(ControlsTest, TabKeyFollowsTheControlsTabOrder)
{
    TButton* buttons[3];
    // Tab order {2, 0, 1} puts buttons[1] first, then buttons[2], then buttons[0], unlike their
    // creation order.
    const int tabOrder[3] = {2, 0, 1};
    for (int i = 0; i < 3; ++i) {
        buttons[i] = form_->CreateControl<TButton>();
        buttons[i]->SetBounds(8 + 90 * i, 240, 75, 25);
        buttons[i]->SetTabOrder(tabOrder[i]);
    }
    ShowForm();
    // The cycle of focusable widgets, read from the first by tab order.
    std::vector<QWidget*> cycle;
    // Walks Qt's focus chain from the form round back to it, keeping only widgets that accept Tab
    // focus.
    for (QWidget* w = WidgetOf(*form_)->nextInFocusChain(); w != WidgetOf(*form_); w = w->nextInFocusChain())
        if (w->focusPolicy() & Qt::TabFocus)
            cycle.push_back(w);
    const auto first = std::find(cycle.begin(), cycle.end(), WidgetOf(*buttons[1]));
    ASSERT_NE(first, cycle.end());
    // The walk starts at whatever follows the form, so the cycle is rotated to begin at the
    // tab-order-0 button before comparing.
    std::rotate(cycle.begin(), first, cycle.end());
    EXPECT_EQ(cycle, (std::vector<QWidget*>{WidgetOf(*buttons[1]), WidgetOf(*buttons[2]), WidgetOf(*buttons[0])}));
}

// ---- Qt's own diagnostics ----

TEST(QtDiagnostics, StayOffStandardError)
{
    // The skip message reads this variable as a request for Qt's diagnostics, under which an empty
    // standard error is not expected.
    if (std::getenv("UPDATE_HELPER_QT_DEBUG"))
        GTEST_SKIP() << "Qt diagnostics were asked for";
    std::string text;
    {
        // The capture lives in its own block and its text is read inside it, so capturing ends
        // before the comparison.
        testsupport::StderrCapture capture;
        qWarning("a warning of Qt's");
        qCritical("a critical message of Qt's");
        qDebug("a debug message of Qt's");
        text = capture.Text();
    }
    EXPECT_EQ(text, "");
}

} // namespace
