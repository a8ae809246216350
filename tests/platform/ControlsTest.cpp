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

class ControlsTest : public testing::Test {
protected:
    void SetUp() override
    {
        Application->CreateForm(form_);
        form_->SetClientWidth(369);
        form_->SetHeight(293);
    }
    void TearDown() override { Application->DestroyForms(); }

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
    std::vector<int> afterEachStep;
};

std::ostream& operator<<(std::ostream& os, const StepCase& c)
{
    return os << c.name;
}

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
    bar->SetPosition(50);
    EXPECT_EQ(bar->Position(), 10);
    bar->SetPosition(-5);
    EXPECT_EQ(bar->Position(), 1);
    bar->SetPosition(7);
    bar->SetMax(3);
    EXPECT_EQ(bar->Position(), 3) << "Position follows a falling Max";
    bar->SetMax(32);
    EXPECT_EQ(bar->Position(), 3) << "a rising Max leaves Position";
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

    TStringList other{"one", "two"};
    items.Assign(other);
    EXPECT_EQ(items.Count(), 2);
    EXPECT_EQ(items[1], "two");
    items.Assign(items);
    EXPECT_EQ(items.Count(), 2) << "assigning a list to itself emptied it";
    items.Clear();
    EXPECT_EQ(widget->count(), 0);
}

// ---- button ----

TEST_F(ControlsTest, ButtonClicksReachOnClickOnlyWhileEnabled)
{
    auto* button = form_->CreateControl<TButton>();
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
    ASSERT_TRUE(PumpUntil([&] { return WidgetOf(*form_)->isActiveWindow(); })) << "the window never became active";
    form_->SetActiveControl(second);
    EXPECT_EQ(form_->ActiveControl(), second);
    EXPECT_TRUE(PumpUntil([&] { return second->Focused(); }));
    EXPECT_FALSE(first->Focused());
}

TEST_F(ControlsTest, TabKeyFollowsTheControlsTabOrder)
{
    TButton* buttons[3];
    const int tabOrder[3] = {2, 0, 1};
    for (int i = 0; i < 3; ++i) {
        buttons[i] = form_->CreateControl<TButton>();
        buttons[i]->SetBounds(8 + 90 * i, 240, 75, 25);
        buttons[i]->SetTabOrder(tabOrder[i]);
    }
    ShowForm();
    // The cycle of focusable widgets, read from the first by tab order.
    std::vector<QWidget*> cycle;
    for (QWidget* w = WidgetOf(*form_)->nextInFocusChain(); w != WidgetOf(*form_); w = w->nextInFocusChain())
        if (w->focusPolicy() & Qt::TabFocus)
            cycle.push_back(w);
    const auto first = std::find(cycle.begin(), cycle.end(), WidgetOf(*buttons[1]));
    ASSERT_NE(first, cycle.end());
    std::rotate(cycle.begin(), first, cycle.end());
    EXPECT_EQ(cycle, (std::vector<QWidget*>{WidgetOf(*buttons[1]), WidgetOf(*buttons[2]), WidgetOf(*buttons[0])}));
}

// ---- Qt's own diagnostics ----

TEST(QtDiagnostics, StayOffStandardError)
{
    if (std::getenv("UPDATE_HELPER_QT_DEBUG"))
        GTEST_SKIP() << "Qt diagnostics were asked for";
    std::string text;
    {
        testsupport::StderrCapture capture;
        qWarning("a warning of Qt's");
        qCritical("a critical message of Qt's");
        qDebug("a debug message of Qt's");
        text = capture.Text();
    }
    EXPECT_EQ(text, "");
}

} // namespace
