/*
 * Converts a member's MS-DOS date and time, read as local time, to seconds since 1970, using the
 * member's extended-timestamp time when it has one. DosTimeConverter caches, for each date and
 * hour, the Unix time of that hour's start when the whole hour has one offset, so later times in
 * that hour are found by addition instead of another call to mktime.
 */
#include "unziplib/ModTime.h"

#include <ctime>

#include "unziplib/CentralDirectory.h"

namespace unziplib {

namespace {

int64_t LocalToUnixTime(uint16_t dosDate, int hour, int minute, int second)
{
    std::tm tm{};
    tm.tm_year = ((dosDate >> 9) & 0x7F) + 80;
    tm.tm_mon = ((dosDate >> 5) & 0x0F) - 1;
    tm.tm_mday = dosDate & 0x1F;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    tm.tm_isdst = -1;
    if (tm.tm_mday == 0) // a zero date: the start of the MS-DOS epoch
        tm.tm_mday = 1;
    if (tm.tm_mon < 0)
        tm.tm_mon = 0;
    const std::time_t t = std::mktime(&tm);
    // mktime's failure value -1 becomes 0, which the single-offset test in ToUnixTime also treats
    // as a failed conversion.
    return t == static_cast<std::time_t>(-1) ? 0 : static_cast<int64_t>(t);
}

} // namespace

int64_t DosTimeConverter::ToUnixTime(uint16_t dosDate, uint16_t dosTime)
{
    const int hour = (dosTime >> 11) & 0x1F;
    const int minute = (dosTime >> 5) & 0x3F;
    const int second = (dosTime & 0x1F) * 2;
    if (minute > 59 || second > 59) // out of range: the C library's own normalising decides
        return LocalToUnixTime(dosDate, hour, minute, second);
    // The date fills the bits above the lowest five and the hour, at most 31, fills those five, so
    // each date and hour pair gets its own key.
    const uint32_t key = (static_cast<uint32_t>(dosDate) << 5) | static_cast<uint32_t>(hour);
    auto found = hourStarts_.find(key);
    if (found == hourStarts_.end()) {
        const int64_t start = LocalToUnixTime(dosDate, hour, 0, 0);
        const int64_t end = LocalToUnixTime(dosDate, hour, 59, 58);
        // A change of offset within the hour shows as a gap other than 59:58.
        const bool single = start != 0 && end - start == 59 * 60 + 58;
        found = hourStarts_.emplace(key, single ? start : kNoSingleOffset).first;
    }
    if (found->second == kNoSingleOffset)
        return LocalToUnixTime(dosDate, hour, minute, second);
    // For 14:30:14 in a single-offset hour, the result is the hour's start plus 30 * 60 + 14 =
    // 1814 seconds.
    return found->second + minute * 60 + second;
}

int64_t MemberModTime(const MemberRecord& member, DosTimeConverter& converter)
{
    if (member.unixModTime)
        return *member.unixModTime;
    return converter.ToUnixTime(member.dosDate, member.dosTime);
}

} // namespace unziplib
