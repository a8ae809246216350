/*
 * Formats printf-style text in two passes: the first measures it, the second writes it.
 */
#include "platform/system/TextFormat.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

std::string Format(const char* Fmt, ...)
{
    va_list args;
    va_start(args, Fmt);
    va_list copy;
    // The measuring pass uses up its argument list, so it gets a copy and args stays for the
    // write.
    va_copy(copy, args);
    const int n = std::vsnprintf(nullptr, 0, Fmt, copy);
    va_end(copy);
    std::string out;
    // A zero count or a negative error count gives an empty string.
    if (n > 0) {
        std::vector<char> buffer(static_cast<std::size_t>(n) + 1);
        std::vsnprintf(buffer.data(), buffer.size(), Fmt, args);
        out.assign(buffer.data(), static_cast<std::size_t>(n));
    }
    va_end(args);
    return out;
}
