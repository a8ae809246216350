// The Qt twin of the application object: QApplication's loop and events.
#include "platform/gui/Application.h"
#include "platform/system/Components.h"
#include "platform/system/ProcessHandles.h"

#include <QApplication>
#include <QGuiApplication>
#include <QSocketNotifier>
#include <QTimer>
#include <algorithm>
#include <climits>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

// While the GUI library opens the display: what it said so far, for the
// reason given when it cannot.
std::vector<std::string>* startupMessages = nullptr;

// The reason no window can be opened, in the words of the GUI library's
// first complaint (such as "could not connect to display :1").
std::string NoWindowReason(const std::string& Fatal)
{
    const char* x11 = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    if ((!x11 || !*x11) && (!wayland || !*wayland) && (!platform || !*platform))
        return "no display is set (DISPLAY and WAYLAND_DISPLAY are empty)";
    std::string reason = startupMessages && !startupMessages->empty() ? startupMessages->front() : Fatal;
    if (const auto end = reason.find_first_of(".\n"); end != std::string::npos)
        reason.erase(end);
    while (!reason.empty() && reason.back() == ' ')
        reason.pop_back();
    return reason;
}

// Standard error carries trace records only: the GUI library's own diagnostics
// are dropped unless UPDATE_HELPER_QT_DEBUG asks for them.
void QtMessageFilter(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    static const bool wanted = std::getenv("UPDATE_HELPER_QT_DEBUG") != nullptr;
    const QByteArray text = message.toLocal8Bit();
    if (wanted)
        std::fprintf(stderr, "qt: %s\n", text.constData());
    if (type != QtFatalMsg) {
        if (startupMessages)
            startupMessages->emplace_back(text.constData());
        return;
    }
    if (startupMessages) {
        // No display to open a window on: nothing has been read or touched
        // yet, so the instructions and the archive stay for a later run.
        std::fprintf(stderr,
                     "Update Helper cannot open a window: %s. Nothing was changed; the update can run later, "
                     "with a display.\n",
                     NoWindowReason(text.constData()).c_str());
        std::fflush(stderr);
        std::_Exit(1);
    }
    std::abort();
}

} // namespace

void UseNoDisplay()
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
}

struct TApplication::Impl {
    std::unique_ptr<QApplication> app;
};

TApplication::TApplication(int& argc, char** argv) : TComponent(nullptr), impl_(std::make_unique<Impl>())
{
    qInstallMessageHandler(QtMessageFilter);
    std::vector<std::string> messages;
    startupMessages = &messages;
    impl_->app = std::make_unique<QApplication>(argc, argv);
    startupMessages = nullptr;
    // The GUI library has taken its own options (-style Fusion, -platform
    // ...) out of the command line: the rest is the program's.
    for (int i = 0; i < argc; ++i)
        params_.emplace_back(argv[i]);
    impl_->app->setQuitOnLastWindowClosed(false);
    Application = this;
}

TApplication::~TApplication()
{
    DestroyForms();
    impl_->app.reset();
    qInstallMessageHandler(nullptr);
    if (Application == this)
        Application = nullptr;
}

void TApplication::Initialize() {}

void TApplication::SetTitle(const std::string& Value)
{
    title_ = Value;
    // The desktop knows the program by this name (WM_CLASS, app id).
    QCoreApplication::setApplicationName(QString::fromStdString(Value));
}

void TApplication::Run()
{
    if (!mainForm_)
        return;
    terminated_ = false;
    mainForm_->Show();
    QApplication::exec();
    terminated_ = false; // the loop is over; what follows may ask again
}

void TApplication::ProcessMessages()
{
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

void TApplication::Terminate()
{
    terminated_ = true;
    QCoreApplication::quit();
}

std::uint32_t MsgWaitForSingleObject(THandle Handle, std::uint32_t Milliseconds)
{
    const std::uint32_t now = WaitForSingleObject(Handle, 0);
    if (now != WAIT_TIMEOUT || Milliseconds == 0)
        return now;
    // The handle is a pidfd: it becomes readable when the process ends.
    bool ended = false;
    bool timedOut = false;
    QSocketNotifier notifier(static_cast<qintptr>(Handle), QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, [&] {
        ended = true;
        notifier.setEnabled(false);
    });
    QTimer timer;
    timer.setSingleShot(true);
    timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer, &QTimer::timeout, [&] { timedOut = true; });
    timer.start(static_cast<int>(std::min<std::uint32_t>(Milliseconds, INT_MAX)));
    // Not an event loop of its own: ending the message loop would end that
    // too, and the wait must run its time.
    while (!ended && !timedOut)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    return ended ? WaitForSingleObject(Handle, 0) : WAIT_TIMEOUT;
}
