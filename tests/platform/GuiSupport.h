#pragma once
// Helpers for the tests that drive real Qt widgets under the offscreen
// platform: pumping messages with a bound, and answering a real message box
// from inside its own modal loop.

#include "platform/gui/Application.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace platform_test {

// Processes window messages until Done holds or Limit has passed.
template <class Done>
bool PumpUntil(Done&& done, std::chrono::milliseconds Limit = std::chrono::seconds(10))
{
    return testsupport::PollUntil(
        std::forward<Done>(done),
        [] {
            Application->ProcessMessages();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        },
        Limit);
}

// Processes window messages for a while.
inline void PumpFor(std::chrono::milliseconds Duration)
{
    PumpUntil([] { return false; }, Duration);
}

// What a message box shows.
struct BoxView {
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    std::string caption;
    std::string text;
    std::vector<std::string> buttons; // left to right
    std::string defaultButton;
    std::string focusedButton;
};

inline std::vector<QAbstractButton*> ButtonsLeftToRight(QMessageBox& Box)
{
    std::vector<QAbstractButton*> buttons;
    for (QAbstractButton* b : Box.buttons())
        if (b->isVisible())
            buttons.push_back(b);
    std::sort(buttons.begin(), buttons.end(), [&Box](QAbstractButton* a, QAbstractButton* b) {
        return a->mapTo(&Box, QPoint(0, 0)).x() < b->mapTo(&Box, QPoint(0, 0)).x();
    });
    return buttons;
}

inline BoxView View(QMessageBox& Box)
{
    BoxView view;
    view.icon = Box.icon();
    view.caption = Box.windowTitle().toStdString();
    view.text = Box.text().toStdString();
    for (QAbstractButton* b : ButtonsLeftToRight(Box))
        view.buttons.push_back(b->text().toStdString());
    if (QPushButton* d = Box.defaultButton())
        view.defaultButton = d->text().toStdString();
    if (auto* f = qobject_cast<QAbstractButton*>(Box.focusWidget()))
        view.focusedButton = f->text().toStdString();
    return view;
}

// A key press as the user's keyboard gives it: to the widget with the focus.
inline void Press(QMessageBox& Box, Qt::Key Key)
{
    QWidget* target = Box.focusWidget() ? Box.focusWidget() : &Box;
    QTest::keyClick(target, Key);
}

inline void ClickButton(QMessageBox& Box, const std::string& Caption)
{
    for (QAbstractButton* b : Box.buttons())
        if (b->text().toStdString() == Caption) {
            QTest::mouseClick(b, Qt::LeftButton);
            return;
        }
    ADD_FAILURE() << "no button " << Caption;
}

// Waits, from inside the modal loop of the next message box, for that box to
// appear, and hands it to Step. A box still open five seconds after Step is
// closed, and Rescued() says so.
class DialogDriver {
public:
    using Step = std::function<void(QMessageBox&)>;

    explicit DialogDriver(Step S) : step_(std::move(S))
    {
        timer_.setInterval(10);
        QObject::connect(&timer_, &QTimer::timeout, [this] { Poll(); });
        timer_.start();
    }
    DialogDriver(const DialogDriver&) = delete;
    DialogDriver& operator=(const DialogDriver&) = delete;

    bool Found() const { return found_; }
    bool Rescued() const { return rescued_; }
    const BoxView& Seen() const { return seen_; }

    // Runs Then on the box after Delay, if the box is still there; Then is
    // told whether the box was still shown.
    static void After(QMessageBox& Box, std::chrono::milliseconds Delay, std::function<void(QMessageBox&)> Then)
    {
        QPointer<QMessageBox> guard(&Box);
        QTimer::singleShot(Delay, &Box, [guard, Then = std::move(Then)] {
            if (guard)
                Then(*guard);
        });
    }

private:
    void Poll()
    {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible()) {
            if (++polls_ > 1000)
                timer_.stop();
            return;
        }
        timer_.stop();
        found_ = true;
        seen_ = View(*box);
        step_(*box);
        QPointer<QMessageBox> guard(box);
        QTimer::singleShot(std::chrono::seconds(5), box, [this, guard] {
            if (guard && guard->isVisible()) {
                rescued_ = true;
                guard->done(0);
            }
        });
    }

    Step step_;
    QTimer timer_;
    int polls_ = 0;
    bool found_ = false;
    bool rescued_ = false;
    BoxView seen_;
};

} // namespace platform_test
