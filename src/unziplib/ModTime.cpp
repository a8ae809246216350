#include "unziplib/ModTime.h"

#include <ctime>

#include "unziplib/CentralDirectory.h"

namespace unziplib {

int64_t DosToUnixTime(uint16_t dosDate, uint16_t dosTime)
{
    std::tm tm{};
    tm.tm_year = ((dosDate >> 9) & 0x7F) + 80;
    tm.tm_mon = ((dosDate >> 5) & 0x0F) - 1;
    tm.tm_mday = dosDate & 0x1F;
    tm.tm_hour = (dosTime >> 11) & 0x1F;
    tm.tm_min = (dosTime >> 5) & 0x3F;
    tm.tm_sec = (dosTime & 0x1F) * 2;
    tm.tm_isdst = -1;
    if (tm.tm_mday == 0) // a zero date: the start of the MS-DOS epoch
        tm.tm_mday = 1;
    if (tm.tm_mon < 0)
        tm.tm_mon = 0;
    const std::time_t t = std::mktime(&tm);
    return t == static_cast<std::time_t>(-1) ? 0 : static_cast<int64_t>(t);
}

int64_t MemberModTime(const MemberRecord &member)
{
    if (member.unixModTime)
        return *member.unixModTime;
    return DosToUnixTime(member.dosDate, member.dosTime);
}

} // namespace unziplib
