#pragma once
// The Win32 windows behind the platform layer's forms and controls: for the
// Win32 twin itself and for the tests that drive its real windows. Windows
// only; the shared headers name no Windows type.

#include "platform/gui/Controls.h"
#include "platform/gui/Form.h"
#include "platform/win32/WinApi.h"

namespace platform_detail {

struct NativeAccess {
    static HWND Window(const TControl& Control);
    static HWND Window(const TForm& Form);
};

} // namespace platform_detail

inline HWND WindowOf(const TControl& Control)
{
    return platform_detail::NativeAccess::Window(Control);
}

inline HWND WindowOf(const TForm& Form)
{
    return platform_detail::NativeAccess::Window(Form);
}
