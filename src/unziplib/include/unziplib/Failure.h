// Errors inside the unzip library: one exception type carrying a code of the
// header's error table and a detail text, and the table's texts.
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

#include "archive/UnzipLib.h"

namespace unziplib {

// The table text of an error code ("Internal error" for a code not in it).
std::string_view ErrorText(int32_t code);

class UnzipFailure : public std::exception {
public:
    UnzipFailure(int32_t code, std::string detail);

    int32_t Code() const noexcept { return code_; }
    // "<table text>: <detail>", or the table text alone without a detail.
    const char* what() const noexcept override { return message_.c_str(); }
    // The same whole: a name quoted in the detail may hold a NUL.
    const std::string& Message() const noexcept { return message_; }

private:
    int32_t code_;
    std::string message_;
};

// Throws UnzipFailure with the text of errno appended to the detail.
[[noreturn]] void ThrowSystemFailure(int32_t code, const std::string& detail, int error);
// The same for a write that failed with error: UNZIP_ERR_NO_SPACE when the
// disk or the user's quota is full (ENOSPC, EDQUOT), UNZIP_ERR_WRITE else.
[[noreturn]] void ThrowWriteFailure(const std::string& detail, int error);

// Carries an exception thrown by the caller's callback through the library's
// own handlers untouched; the entry rethrows the original once the library
// has cleaned up. Deliberately not derived from std::exception.
struct CallbackEscape {
    std::exception_ptr error;
};

} // namespace unziplib
