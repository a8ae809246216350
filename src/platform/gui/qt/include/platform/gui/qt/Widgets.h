#pragma once
// The Qt widgets behind the platform layer's forms and controls: for the Qt
// twin itself and for the tests that drive its real widgets. Linux only; the
// shared headers name no Qt type.

#include "platform/gui/Controls.h"
#include "platform/gui/Form.h"

class QWidget;

namespace platform_detail {

struct NativeAccess {
    static QWidget* Widget(const TControl& Control);
    static QWidget* Widget(const TForm& Form);
};

} // namespace platform_detail

inline QWidget* WidgetOf(const TControl& Control)
{
    return platform_detail::NativeAccess::Widget(Control);
}

inline QWidget* WidgetOf(const TForm& Form)
{
    return platform_detail::NativeAccess::Widget(Form);
}
