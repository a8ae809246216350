// The checks that run before anything is written: each member on its own
// (name, encryption, method, local header, link target), the members against
// each other (overlapping data, duplicate names, paths through non-folders),
// and where symbolic links lead.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "unziplib/CentralDirectory.h"
#include "unziplib/MemberNames.h"

namespace unziplib {

class ArchiveFile;

struct CheckedMember {
    const MemberRecord* record = nullptr;
    MemberKind kind = MemberKind::File;
    PathParts parts; // the normalised name
    uint64_t dataOffset = 0;
    uint64_t decoderMemory = 0; // what decoding its data takes at most
    std::string linkTarget;     // symbolic links only
};

// The longest link target accepted.
constexpr size_t kMaxLinkTarget = 4095;

// Checks every member and the archive as a whole; throws UnzipFailure with
// the first problem found.
std::vector<CheckedMember> CheckArchive(const ArchiveFile& archive, const CentralDirectory& directory);

// One entry of a set of paths that will exist together in the destination.
struct OutputEntry {
    const CheckedMember* member = nullptr;
    PathParts parts; // where the member lands, relative to the destination
};

// Checks a set of outputs: no two at one path (UNZIP_ERR_DUPLICATE_NAME), no
// path through a non-folder of the set (UNZIP_ERR_NAME_CONFLICT), and every
// link target relative and inside the destination, following the set's own
// links and the links already in the destination (UNZIP_ERR_UNSAFE_LINK).
// rootFd is the destination folder.
void CheckOutputs(const std::vector<OutputEntry>& outputs, int rootFd);

} // namespace unziplib
