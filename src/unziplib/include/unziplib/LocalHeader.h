// Checks a member's local header against its central directory entry.
#pragma once

#include <cstdint>

namespace unziplib {

class ArchiveFile;
struct MemberRecord;

// Returns the offset of the member's data. Throws UnzipFailure
// (UNZIP_ERR_LOCAL_HEADER) when the local header is missing, or its name
// (its separators taken by the host's rule), method, encryption, CRC-32 or
// sizes disagree with the central entry.
// dataInFront, the bytes in front of the archive added to the member's
// offset, is named in the message when there is no local header.
uint64_t CheckLocalHeader(const ArchiveFile& archive, const MemberRecord& member, uint64_t dataInFront);

} // namespace unziplib
