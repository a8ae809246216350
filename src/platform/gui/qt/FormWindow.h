#pragma once
// Private to the platform layer: the Qt window behind a TForm.

#include "platform/gui/Form.h"

#include <QEvent>
#include <QWidget>

namespace platform_detail {

class FormWindow : public QWidget {
public:
    explicit FormWindow(TForm* Form);

    // A posted event that asks for an activation event unless a real one came
    // since it was posted.
    static const QEvent::Type ActivationRequest;

protected:
    bool event(QEvent* e) override;
    void closeEvent(QCloseEvent* e) override;

private:
    TForm* form_;
};

class ActivationRequestEvent : public QEvent {
public:
    explicit ActivationRequestEvent(unsigned Seen) : QEvent(FormWindow::ActivationRequest), seen(Seen) {}
    unsigned seen;
};

} // namespace platform_detail
