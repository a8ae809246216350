#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>

// What an archive's central directory says of its members, looked up by the
// offset of each member's local header. The member list walks the local
// headers, but a header written before its member's data was known (a
// streamed member, with the sizes in a data descriptor behind the data) or
// one that holds zip64 sizes leaves the sizes to the central directory; and
// only the central directory tells how the library reads a member's name
// (the host that made it, say).
//
// Empty when the archive has no central directory that the unzip library
// would accept: the walk then has only the local headers to go by.
class CentralDirectoryIndex {
public:
    explicit CentralDirectoryIndex(const std::string& ArchivePath);

    // The offset of the first local header: the bytes in front of it are not
    // part of the archive (a self-extracting stub, for instance).
    std::uint64_t FirstLocalHeader() const { return firstLocalHeader_; }
    // What the central directory says of the member whose local header
    // starts at Offset: its sizes (zip64 included) and its name as the library
    // writes it (decoded from CP437, a Unicode Path field and so on).
    struct Member {
        std::uint64_t compressedSize = 0;
        std::uint64_t uncompressedSize = 0;
        std::string storedName; // the name bytes as stored
        std::string name;       // as the library writes it
    };
    const Member* At(std::uint64_t Offset) const;

private:
    std::uint64_t firstLocalHeader_ = 0;
    std::unordered_map<std::uint64_t, Member> members_;
};
