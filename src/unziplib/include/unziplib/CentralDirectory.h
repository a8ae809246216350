// The archive's table of contents: finds the end of central directory record
// (and its zip64 locator and record) as real tools leave it, and reads every
// central directory entry with its zip64 and extended-timestamp extra fields
// and its decoded name.
//
// The end record is looked for in the last 64 KiB and 22 bytes of the file:
// bytes after it (padding, junk, a comment length that disagrees with the
// bytes there) are passed over. Of the records found, the last one that
// leads to a central directory ending just where the end records begin is
// taken, unless it lies inside the comment of an earlier such record. Where
// that directory starts later than the end record says, the archive has data
// in front of it (a self-extracting stub, a script put before it) with its
// offsets not adjusted: the difference is added to every offset, and
// everything is checked as before.
//
// An entry count of 0xFFFF needs a zip64 record only where one is there;
// without one the directory's own extent decides, and the count must agree
// with it modulo 65,536 (archives of 65,535 or more members written without
// zip64).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "unziplib/ZipFormat.h"

namespace unziplib {

class ArchiveFile;

enum class MemberKind { File, Directory, Symlink };

struct MemberRecord {
    size_t index = 0;                  // position in the central directory
    std::string storedName;            // the name bytes as stored
    std::string name;                  // the decoded name (NameDecoding.h), written and shown
    const char* nameProblem = nullptr; // why the decoded name cannot be used, or null
    uint16_t versionMadeBy = 0;
    uint16_t versionNeeded = 0;
    uint16_t flags = 0;
    uint16_t method = 0;
    uint16_t dosTime = 0;
    uint16_t dosDate = 0;
    uint32_t crc32 = 0;
    uint64_t compressedSize = 0;
    uint64_t uncompressedSize = 0;
    uint64_t localHeaderOffset = 0; // where the local header is in the file (data in front included)
    uint32_t diskStart = 0;
    uint32_t externalAttributes = 0;
    std::optional<int64_t> unixModTime; // from the extended-timestamp field

    // True when the entry was made on Unix and carries a Unix mode.
    bool HasUnixMode() const noexcept;
    uint32_t UnixMode() const noexcept { return externalAttributes >> 16; }
    MemberKind Kind() const noexcept;
    bool Encrypted() const noexcept;
    bool HasDataDescriptor() const noexcept { return (flags & kFlagDataDescriptor) != 0; }
};

struct CentralDirectory {
    uint64_t offset = 0;      // where the first entry starts in the file
    uint64_t end = 0;         // where the end records start
    uint64_t dataInFront = 0; // bytes before the archive that its offsets do not count
    bool zip64 = false;
    std::vector<MemberRecord> members;
};

// Throws UnzipFailure: UNZIP_ERR_NOT_ZIP when no end record is found,
// UNZIP_ERR_CENTRAL_DIR when the directory is truncated or inconsistent,
// UNZIP_ERR_ENCRYPTED when the directory itself is encrypted. Names that
// cannot be used do not throw here: their records carry nameProblem.
// With maxMembers, an archive of more members is refused as soon as that
// is known, before its entries are read (UnzipFailure(code, "the archive
// holds N members: " + why), N the count the end record gives or, past
// its 16 bits, the first that is too many).
struct MemberLimit {
    uint64_t count = UINT64_MAX;
    int32_t code = 0;
    std::string why;
};
CentralDirectory ReadCentralDirectory(const ArchiveFile& archive, const MemberLimit& limit = {});

} // namespace unziplib
