// Matching a member name against a wildcard pattern: the shell's
// wildcards as fnmatch reads them without flags ("*" and "?" match any
// character, "/" included; "[...]" a set or range, "[!...]" or "[^...]" its
// complement; "\" takes the next character literally, and a "\" at the end
// matches nothing). Linux asks fnmatch
// itself; this matcher serves where the C library has none (Windows), and the
// tests hold it to fnmatch.
#pragma once

#include <string_view>

namespace unziplib {

bool MatchesWildcards(std::string_view pattern, std::string_view name) noexcept;

} // namespace unziplib
