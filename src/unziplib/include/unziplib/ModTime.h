// A member's modification time, in seconds since 1970.
#pragma once

#include <cstdint>
#include <ctime>
#include <limits>
#include <unordered_map>

namespace unziplib {

struct MemberRecord;

// Reads MS-DOS dates and times as local time. The C library looks at the
// time zone file on every conversion, so each hour is converted once and
// the minutes and seconds are added to it, wherever the hour has one
// offset from UTC throughout.
class DosTimeConverter {
public:
    int64_t ToUnixTime(uint16_t dosDate, uint16_t dosTime);

private:
    static constexpr int64_t kNoSingleOffset =
        std::numeric_limits<int64_t>::min();           // convert each time of that hour alone
    std::unordered_map<uint32_t, int64_t> hourStarts_; // by date and hour
};

// The extended-timestamp time when the member has one, else its MS-DOS date
// and time read as local time.
int64_t MemberModTime(const MemberRecord& member, DosTimeConverter& converter);

} // namespace unziplib
