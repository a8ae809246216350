/*
 * Turns error codes into text and throws them as UnzipFailure, adding the system's error text to
 * system failures and reporting a full disk or quota as no space.
 */
#include "unziplib/Failure.h"

#include <cerrno>

#include "unziplib/FileSystem.h"

namespace unziplib {

std::string_view ErrorText(int32_t code)
{
    // A code outside the table gets the text of UNZIP_ERR_INTERNAL.
    switch (code) {
#define UNZIP_ERROR_CASE(name, value, text)                                                                            \
    case value: return text;
        UNZIP_ERROR_TABLE(UNZIP_ERROR_CASE)
#undef UNZIP_ERROR_CASE
    default: return ErrorText(UNZIP_ERR_INTERNAL);
    }
}

UnzipFailure::UnzipFailure(int32_t code, std::string detail) : code_(code), message_(ErrorText(code))
{
    // An empty detail leaves just the code's text; otherwise the message reads "text: detail".
    if (!detail.empty()) {
        message_ += ": ";
        message_ += detail;
    }
}

void ThrowSystemFailure(int32_t code, const std::string& detail, int error)
{
    throw UnzipFailure(code, detail + " (" + fs::ErrorText(error) + ")");
}

void ThrowWriteFailure(const std::string& detail, int error)
{
#ifdef EDQUOT
    const bool full = error == ENOSPC || error == EDQUOT;
#else
    const bool full = error == ENOSPC; // no quotas on this system
#endif
    ThrowSystemFailure(full ? UNZIP_ERR_NO_SPACE : UNZIP_ERR_WRITE, detail, error);
}

} // namespace unziplib
