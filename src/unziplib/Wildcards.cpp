#include "unziplib/Wildcards.h"

#include <cstddef>

namespace unziplib {

namespace {

// Whether c is in the set that starts at pattern[at] (just after "["); at
// is moved past the closing "]". False with at unchanged when the set is not
// closed: then "[" is an ordinary character.
bool InSet(std::string_view pattern, size_t& at, unsigned char c, bool& closed) noexcept
{
    size_t i = at;
    bool negate = false;
    if (i < pattern.size() && (pattern[i] == '!' || pattern[i] == '^')) {
        negate = true;
        ++i;
    }
    bool found = false;
    bool first = true;
    while (i < pattern.size() && (first || pattern[i] != ']')) {
        first = false;
        unsigned char low = static_cast<unsigned char>(pattern[i]);
        if (low == '\\' && i + 1 < pattern.size())
            low = static_cast<unsigned char>(pattern[++i]);
        ++i;
        unsigned char high = low;
        if (i + 1 < pattern.size() && pattern[i] == '-' && pattern[i + 1] != ']') {
            high = static_cast<unsigned char>(pattern[i + 1]);
            if (high == '\\' && i + 2 < pattern.size()) {
                high = static_cast<unsigned char>(pattern[i + 2]);
                ++i;
            }
            i += 2;
        }
        if (low <= c && c <= high)
            found = true;
    }
    closed = i < pattern.size();
    if (!closed)
        return false;
    at = i + 1;
    return found != negate;
}

} // namespace

bool MatchesWildcards(std::string_view pattern, std::string_view name) noexcept
{
    size_t p = 0, n = 0;
    // The last "*" seen and the name position it was tried at: on a
    // mismatch the star takes one more character.
    size_t starP = std::string_view::npos, starN = 0;
    while (n < name.size()) {
        if (p < pattern.size()) {
            const char c = pattern[p];
            if (c == '*') {
                starP = ++p;
                starN = n;
                continue;
            }
            if (c == '?') {
                ++p;
                ++n;
                continue;
            }
            if (c == '[') {
                size_t at = p + 1;
                bool closed = false;
                const bool in = InSet(pattern, at, static_cast<unsigned char>(name[n]), closed);
                if (closed) {
                    if (in) {
                        p = at;
                        ++n;
                        continue;
                    }
                } else if (name[n] == '[') {
                    ++p;
                    ++n;
                    continue;
                }
            } else {
                char literal = c;
                size_t next = p + 1;
                if (c == '\\') {
                    if (p + 1 == pattern.size())
                        return false; // a backslash with nothing to escape matches nothing
                    literal = pattern[p + 1];
                    next = p + 2;
                }
                if (literal == name[n]) {
                    p = next;
                    ++n;
                    continue;
                }
            }
        }
        if (starP == std::string_view::npos)
            return false;
        p = starP;
        n = ++starN;
    }
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}

} // namespace unziplib
