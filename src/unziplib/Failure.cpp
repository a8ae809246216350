#include "unziplib/Failure.h"

#include <cstring>

namespace unziplib {

std::string_view ErrorText(int32_t code)
{
    switch (code) {
#define UNZIP_ERROR_CASE(name, value, text) \
    case value:                             \
        return text;
        UNZIP_ERROR_TABLE(UNZIP_ERROR_CASE)
#undef UNZIP_ERROR_CASE
    default:
        return ErrorText(UNZIP_ERR_INTERNAL);
    }
}

UnzipFailure::UnzipFailure(int32_t code, std::string detail)
    : code_(code), detail_(std::move(detail)), message_(ErrorText(code))
{
    if (!detail_.empty()) {
        message_ += ": ";
        message_ += detail_;
    }
}

void ThrowSystemFailure(int32_t code, const std::string &detail, int error)
{
    throw UnzipFailure(code, detail + " (" + std::strerror(error) + ")");
}

} // namespace unziplib
