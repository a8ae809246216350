// A member's modification time, in seconds since 1970.
#pragma once

#include <cstdint>

namespace unziplib {

struct MemberRecord;

// The extended-timestamp time when the member has one, else its MS-DOS date
// and time read as local time.
int64_t MemberModTime(const MemberRecord &member);

int64_t DosToUnixTime(uint16_t dosDate, uint16_t dosTime);

} // namespace unziplib
