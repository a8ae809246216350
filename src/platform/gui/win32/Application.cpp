// The Win32 twin of the application object: the thread's message queue.
#include "platform/gui/Application.h"

#include "Native.h"

#include "platform/system/ProcessHandles.h"

#include <commctrl.h>

#include <algorithm>
#include <chrono>

struct TApplication::Impl {};

namespace {

void Dispatch(MSG& Message)
{
    if (platform_detail::HandleFormKeys(Message))
        return;
    ::TranslateMessage(&Message);
    ::DispatchMessageA(&Message);
}

} // namespace

TApplication::TApplication(int& argc, char** argv) : TComponent(nullptr), impl_(std::make_unique<Impl>())
{
    for (int i = 0; i < argc; ++i)
        params_.emplace_back(argv[i]);
    // The progress bar's window class.
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_PROGRESS_CLASS | ICC_STANDARD_CLASSES};
    ::InitCommonControlsEx(&controls);
    Application = this;
}

TApplication::~TApplication()
{
    DestroyForms();
    if (Application == this)
        Application = nullptr;
}

void TApplication::Initialize() {}

// Windows shows a window's own caption on its task-bar button: the title is
// what the program's message boxes without a kind are captioned with.
void TApplication::SetTitle(const std::string& Value)
{
    title_ = Value;
}

void TApplication::Run()
{
    if (!mainForm_)
        return;
    terminated_ = false;
    mainForm_->Show();
    MSG message;
    while (!terminated_ && ::GetMessageA(&message, nullptr, 0, 0) > 0)
        Dispatch(message);
    terminated_ = false; // the loop is over; what follows may ask again
}

void TApplication::ProcessMessages()
{
    MSG message;
    while (::PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
        if (message.message == WM_QUIT) {
            // For the loop that waits for it.
            ::PostQuitMessage(static_cast<int>(message.wParam));
            return;
        }
        Dispatch(message);
    }
}

void TApplication::Terminate()
{
    terminated_ = true;
    // Wakes the message loop, which may be waiting for a message.
    ::PostThreadMessageA(::GetCurrentThreadId(), WM_NULL, 0, 0);
}

std::uint32_t MsgWaitForSingleObject(THandle Handle, std::uint32_t Milliseconds)
{
    const std::uint32_t now = WaitForSingleObject(Handle, 0);
    if (now != WAIT_TIMEOUT || Milliseconds == 0)
        return now;
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(Milliseconds);
    const HANDLE handle = platform_win32::AsHandle(Handle);
    // The wait runs its time: closing the main window meanwhile only ends
    // the message loop once control is back in it.
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            return WAIT_TIMEOUT;
        const DWORD result = ::MsgWaitForMultipleObjects(1, &handle, FALSE, static_cast<DWORD>(left), QS_ALLINPUT);
        if (result == WAIT_OBJECT_0)
            return WAIT_OBJECT_0;
        if (result == WAIT_OBJECT_0 + 1) {
            if (Application)
                Application->ProcessMessages();
            continue;
        }
        return result == static_cast<DWORD>(WAIT_TIMEOUT) ? WAIT_TIMEOUT : WAIT_FAILED;
    }
}

void UseNoDisplay() {}
