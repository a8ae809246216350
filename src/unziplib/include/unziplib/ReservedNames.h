// The names the library keeps for its own entries in a destination: the
// staging and backup folders (with the journal inside the staging folder),
// the lock, and whatever it adds later. All of them begin with
// kReservedPrefix, and no member may use such a name at any depth: an
// archive that could write one could plant a journal for the next run to
// act on, or stand in the way of the library's own entries.
#pragma once

#include <string_view>

namespace unziplib {

inline constexpr std::string_view kReservedPrefix = ".unziplib-";

// True for a name part that begins with kReservedPrefix, in any case of its
// letters (on Windows the cases name one entry).
constexpr bool IsReservedName(std::string_view part) noexcept
{
    if (part.size() < kReservedPrefix.size())
        return false;
    for (size_t i = 0; i < kReservedPrefix.size(); ++i) {
        char c = part[i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c != kReservedPrefix[i])
            return false;
    }
    return true;
}

} // namespace unziplib
