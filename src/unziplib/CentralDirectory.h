// The archive's table of contents: finds the end of central directory record
// (and its zip64 locator and record), and reads every central directory entry
// with its zip64 and extended-timestamp extra fields.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace unziplib {

class ArchiveFile;

enum class MemberKind { File, Directory, Symlink };

struct MemberRecord {
    size_t index = 0;          // position in the central directory
    std::string name;          // the name bytes as stored
    uint16_t versionMadeBy = 0;
    uint16_t versionNeeded = 0;
    uint16_t flags = 0;
    uint16_t method = 0;
    uint16_t dosTime = 0;
    uint16_t dosDate = 0;
    uint32_t crc32 = 0;
    uint64_t compressedSize = 0;
    uint64_t uncompressedSize = 0;
    uint64_t localHeaderOffset = 0;
    uint32_t diskStart = 0;
    uint32_t externalAttributes = 0;
    std::optional<int64_t> unixModTime; // from the extended-timestamp field

    // True when the entry was made on Unix and carries a Unix mode.
    bool HasUnixMode() const noexcept;
    uint32_t UnixMode() const noexcept { return externalAttributes >> 16; }
    MemberKind Kind() const noexcept;
    bool Encrypted() const noexcept;
    bool HasDataDescriptor() const noexcept { return (flags & 0x0008u) != 0; }
};

struct CentralDirectory {
    uint64_t offset = 0;         // where the first entry starts
    uint64_t end = 0;            // where the end records start
    bool zip64 = false;
    std::vector<MemberRecord> members;
};

// Throws UnzipFailure: UNZIP_ERR_NOT_ZIP when no end record is found,
// UNZIP_ERR_CENTRAL_DIR when the directory is truncated or inconsistent.
CentralDirectory ReadCentralDirectory(const ArchiveFile &archive);

} // namespace unziplib
