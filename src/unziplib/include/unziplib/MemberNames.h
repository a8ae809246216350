// Member names: the checks that make a decoded name (NameDecoding.h) safe
// to extract, and its normalised form (components without empty or "."
// parts).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace unziplib {

using PathParts = std::vector<std::string>;

// The longest name and name part the library writes, in bytes: Linux's
// limits, kept on every system so that an archive means the same there.
inline constexpr size_t kMaxNameBytes = 4096; // PATH_MAX, its NUL included
inline constexpr size_t kMaxPartBytes = 255;  // NAME_MAX

// Splits a decoded name into its normalised parts; throws UnzipFailure
// (UNZIP_ERR_UNSAFE_NAME) for an empty or absolute name, one that would be
// absolute on Windows (a drive letter, a //server prefix), a ".." part, a
// NUL or other control character (C0, DEL, C1), a bidirectional control
// character (ShownText.h), an over-long part, or a part that names one of the
// library's own entries (ReservedNames.h). Backslashes were
// dealt with by the decoding.
PathParts SplitMemberName(std::string_view name);

// Throws UnzipFailure(UNZIP_ERR_UNSAFE_NAME) naming the member and why.
[[noreturn]] void RefuseUnsafeName(std::string_view name, const char* why);

// "a/b/c" from {"a", "b", "c"}; the first count parts only when given.
std::string JoinParts(const PathParts& parts, size_t count);
inline std::string JoinParts(const PathParts& parts)
{
    return JoinParts(parts, parts.size());
}

// Splits a link target by "/", keeping every part (the caller reads "." and
// ".."); an empty result for an empty target.
std::vector<std::string_view> SplitTarget(std::string_view target);

} // namespace unziplib
