#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>

// What an archive's central directory says of its members, looked up by the
// offset of each member's local header. The member list walks the local
// headers, but a header written before its member's data was known (a
// streamed member, with the sizes in a data descriptor behind the data) or
// one that holds zip64 sizes leaves the sizes to the central directory.
//
// Empty when the archive has no central directory that the unzip library
// would accept: the walk then has only the local headers to go by.
class CentralDirectoryIndex {
public:
    explicit CentralDirectoryIndex(const std::string& ArchivePath);

    // The offset of the first local header: the bytes in front of it are not
    // part of the archive (a self-extracting stub, for instance).
    std::uint64_t FirstLocalHeader() const { return firstLocalHeader_; }
    // The compressed size of the member whose local header starts at Offset.
    std::optional<std::uint64_t> CompressedSizeAt(std::uint64_t Offset) const;

private:
    std::uint64_t firstLocalHeader_ = 0;
    std::unordered_map<std::uint64_t, std::uint64_t> compressedSizes_;
};
