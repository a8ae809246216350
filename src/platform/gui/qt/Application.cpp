#include "platform/gui/Dialogs.h"
#include "platform/system/Exceptions.h"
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
#include <cxxabi.h>
#include <memory>
#include <typeinfo>

TApplication* Application = nullptr;

namespace {

// Standard error carries trace records only: the GUI library's own diagnostics
// are dropped unless UPDATE_HELPER_QT_DEBUG asks for them.
void QtMessageFilter(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    static const bool wanted = std::getenv("UPDATE_HELPER_QT_DEBUG") != nullptr;
    if (wanted) {
        const QByteArray text = message.toLocal8Bit();
        std::fprintf(stderr, "qt: %s\n", text.constData());
    }
    if (type == QtFatalMsg)
        std::abort();
}

} // namespace

struct TApplication::Impl {
    std::unique_ptr<QApplication> app;
};

TApplication::TApplication(int& argc, char** argv) : TComponent(nullptr), impl_(std::make_unique<Impl>())
{
    for (int i = 0; i < argc; ++i)
        params_.emplace_back(argv[i]);
    qInstallMessageHandler(QtMessageFilter);
    impl_->app = std::make_unique<QApplication>(argc, argv);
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

std::string TApplication::ParamStr(int Index) const
{
    if (Index < 0 || Index >= static_cast<int>(params_.size()))
        return {};
    return params_[static_cast<std::size_t>(Index)];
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

void TApplication::DestroyForms()
{
    while (!forms_.empty()) {
        forms_.back()->DoDestroy();
        if (mainForm_ == forms_.back().get())
            mainForm_ = nullptr;
        forms_.pop_back();
    }
}

std::string ExceptionClassName(const std::exception& E)
{
    if (const auto* own = dynamic_cast<const Exception*>(&E))
        return own->ClassName();
    int status = 0;
    std::unique_ptr<char, decltype(&std::free)> name(abi::__cxa_demangle(typeid(E).name(), nullptr, nullptr, &status),
                                                     &std::free);
    return status == 0 && name ? name.get() : typeid(E).name();
}

namespace {

std::string WithClosingPeriod(std::string Message)
{
    if (Message.empty() || Message.back() != '.')
        Message += '.';
    return Message;
}

} // namespace

void TApplication::HandleException(const std::exception& E)
{
    MessageDlg(WithClosingPeriod(E.what()), TMsgDlgType::mtError, {TMsgDlgBtn::mbOK}, 0);
}

void TApplication::ShowException(const std::exception& E)
{
    const std::string message = WithClosingPeriod(E.what());
    std::string module = params_.empty() ? std::string("update-helper") : params_.front();
    if (const auto slash = module.rfind('/'); slash != std::string::npos)
        module.erase(0, slash + 1);
    ShowApplicationError("Exception " + ExceptionClassName(E) + " in module " + module + ".\n" + message);
}
