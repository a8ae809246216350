// The application object's parts that are the same on every platform: the
// command line, the forms' end, and the top-level error handler.
#include "platform/gui/Application.h"

#include "platform/gui/Dialogs.h"
#include "platform/system/Exceptions.h"
#include "platform/system/Files.h"

#include <cstdlib>
#include <cxxabi.h>
#include <memory>
#include <typeinfo>

TApplication* Application = nullptr;

std::string TApplication::ParamStr(int Index) const
{
    if (Index < 0 || Index >= static_cast<int>(params_.size()))
        return {};
    return params_[static_cast<std::size_t>(Index)];
}

// Pops from the back, so later forms go before earlier ones, and mainForm_ is cleared before its
// form is freed so it never points at a destroyed form.
void TApplication::DestroyForms()
{
    while (!forms_.empty()) {
        forms_.back()->DoDestroy();
        if (mainForm_ == forms_.back().get())
            mainForm_ = nullptr;
        forms_.pop_back();
    }
}

// The program's own Exception supplies its ClassName. Any other type gets its demangled typeid
// name, or the raw name when demangling fails (status not 0).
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

// Appends a period only where none ends the text: "Disk full" becomes "Disk full.", and an empty
// message becomes ".".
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
    // Only the last path element of argv[0] is kept: "/usr/bin/update-helper" gives
    // "update-helper". The name is "update-helper" when there is no command line at all.
    std::string module = params_.empty() ? std::string("update-helper") : params_.front();
    // On Windows a path's folders end in a backslash or a slash.
    if (const auto slash = module.find_last_of(PathDelim == '/' ? "/" : "/\\"); slash != std::string::npos)
        module.erase(0, slash + 1);
    // Gives, for example, "Exception std::runtime_error in module update-helper.\nDisk full.".
    ShowApplicationError("Exception " + ExceptionClassName(E) + " in module " + module + ".\n" + message);
}
