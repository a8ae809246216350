#include "FormWindow.h"

#include "platform/gui/Application.h"
#include "platform/gui/Controls.h"
#include "platform/gui/qt/Widgets.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFont>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <algorithm>

namespace platform_detail {

const QEvent::Type FormWindow::ActivationRequest = static_cast<QEvent::Type>(QEvent::registerEventType());

FormWindow::FormWindow(TForm* Form) : QWidget(nullptr), form_(Form) {}

bool FormWindow::event(QEvent* e)
{
    if (e->type() == QEvent::WindowActivate) {
        const bool handled = QWidget::event(e);
        // An activation that was still queued when the window closed does not
        // count: a window that is not shown is never the active one.
        if (isVisible())
            form_->Activated();
        return handled;
    }
    if (e->type() == QEvent::Paint) {
        const bool handled = QWidget::event(e);
        form_->FirstPainted();
        return handled;
    }
    if (e->type() == ActivationRequest) {
        if (static_cast<ActivationRequestEvent*>(e)->seen == form_->activations_ && isVisible())
            form_->Activated();
        return true;
    }
    return QWidget::event(e);
}

void FormWindow::closeEvent(QCloseEvent* e)
{
    e->accept();
    form_->ClosedByUser();
}

} // namespace platform_detail

using platform_detail::FormWindow;

TForm::TForm(TComponent* AOwner) : TComponent(AOwner), window_(std::make_unique<FormWindow>(this)) {}

TForm::~TForm()
{
    // The controls' widgets are children of ours and go with it.
    window_.reset();
}

QWidget* platform_detail::NativeAccess::Widget(const TForm& Form)
{
    return Form.window_.get();
}

std::string TForm::Caption() const
{
    return window_->windowTitle().toStdString();
}

void TForm::SetCaption(const std::string& Value)
{
    window_->setWindowTitle(QString::fromStdString(Value));
}

int TForm::Height() const
{
    return ClientHeight() + CaptionAndBorders;
}

void TForm::SetHeight(int Value)
{
    window_->setFixedHeight(std::max(0, Value - CaptionAndBorders));
}

void TForm::SetClientWidth(int Value)
{
    window_->setFixedWidth(Value);
}

int TForm::ClientHeight() const
{
    return window_->height();
}

void TForm::SetFont(const std::string& Family, int PixelSize)
{
    QFont font(QString::fromStdString(Family));
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(PixelSize);
    window_->setFont(font);
}

void TForm::SetFixedSingleBorder()
{
    window_->setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                            Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
}

void TForm::Show()
{
    if (!shownOnce_) {
        shownOnce_ = true;
        // Tab order follows the controls' TabOrder settings.
        const std::vector<TControl*> order = ControlsInTabOrder();
        for (std::size_t i = 1; i < order.size(); ++i)
            QWidget::setTabOrder(WidgetOf(*order[i - 1]), WidgetOf(*order[i]));
        // Where the frame will be, as far as can be told before the desktop
        // has framed the window; FirstPainted puts it right.
        if (const QScreen* screen = QGuiApplication::primaryScreen()) {
            const QRect area = screen->availableGeometry();
            const int outerHeight = window_->height() + CaptionAndBorders;
            window_->move(area.x() + (area.width() - window_->width()) / 2,
                          area.y() + (area.height() - outerHeight) / 2);
        }
        // A desktop may never draw a window (one started minimised, say): the
        // update must not wait for that.
        QTimer::singleShot(FirstPaintWait, window_.get(), [this] { FirstPainted(); });
    }
    window_->show();
    window_->raise();
    window_->activateWindow();
    RequestActivation();
}

void TForm::FirstPainted()
{
    if (painted_)
        return;
    painted_ = true;
    Centre();
    if (activationPending_) {
        activationPending_ = false;
        RequestActivation();
    }
}

// Centres the frame on the screen's free area, now that the desktop's frame
// around the window is known.
void TForm::Centre()
{
    const QScreen* screen = window_->screen() ? window_->screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect area = screen->availableGeometry();
    const QRect frame = window_->frameGeometry();
    const QPoint topLeft(area.x() + (area.width() - frame.width()) / 2,
                         area.y() + (area.height() - frame.height()) / 2);
    // Placed by its client area: a frame position is read differently by
    // different window managers once the frame is there.
    const QRect client = window_->geometry();
    if (frame.topLeft() != topLeft)
        window_->setGeometry(QRect(topLeft + (client.topLeft() - frame.topLeft()), client.size()));
}

bool TForm::Showing() const
{
    return window_->isVisible();
}

void TForm::Close()
{
    window_->close();
}

void TForm::SetActiveControl(TControl* Control)
{
    activeControl_ = Control;
    if (Control) {
        // The style draws the focus mark only once the window's focus has
        // been moved from the keyboard: a control made active is to show it,
        // so the user sees what Return presses.
        window_->setAttribute(Qt::WA_KeyboardFocusChange);
        WidgetOf(*Control)->setFocus(Qt::OtherFocusReason);
        WidgetOf(*Control)->update();
    }
}

void TForm::RequestActivation()
{
    QCoreApplication::postEvent(window_.get(), new platform_detail::ActivationRequestEvent(activations_));
}
