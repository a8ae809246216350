// How a member's stored name becomes the name the library writes, for the
// library and for anyone who shows the archive's members (the archive
// component's member list): plain byte work with no system dependency.
//
//  - With the UTF-8 flag (general purpose bit 11) the name is UTF-8, and
//    must be valid UTF-8.
//  - Otherwise a valid Unicode Path extra field (0x7075, version 1, its
//    CRC-32 matching the stored name, valid UTF-8) gives the name.
//  - Otherwise a name from a DOS-family host (MS-DOS, NTFS as Windows XP's
//    compressed folders write it (11), Windows NTFS, VFAT: made-by 0, 10,
//    11, 14) is UTF-8 when its bytes are valid UTF-8 (writers such as
//    fastjar and old jar store UTF-8 without the flag), and CP437 converted
//    to UTF-8 otherwise; from any other host the stored bytes are kept as
//    they are.
//  - From a DOS-family host a backslash separates parts and
//    becomes "/". From other hosts a backslash refuses the name, except a
//    0x5C byte that is the second byte of a Shift-JIS double-byte character
//    in a kept name that is not UTF-8 and is Shift-JIS throughout: that byte
//    is part of a character, not a separator.
//
// The result is the name before the safety checks of the extraction (no
// absolute path, drive letter, "..", control character): those take the
// decoded name.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace unziplib {

struct DecodedName {
    std::string text;              // "/" between parts
    const char* problem = nullptr; // why the name cannot be used, or null
};

// storedName: the name bytes of the central directory entry; flags, the
// entry's general purpose flags; versionMadeBy, its "version made by" (host
// in the upper byte); extra, its extra field bytes.
DecodedName DecodeMemberName(std::string_view storedName, uint16_t flags, uint16_t versionMadeBy,
                             std::span<const uint8_t> extra);

// True for the hosts whose names use CP437 and backslash separators:
// MS-DOS (0), Windows NTFS (10), NTFS as Windows XP's compressed folders
// write it (11: NTFS in Info-ZIP's numbering, MVS in PKWARE's) and VFAT
// (14).
bool IsDosFamilyHost(uint16_t versionMadeBy) noexcept;

// Well-formed UTF-8: no overlong forms, surrogates or values past U+10FFFF.
bool IsValidUtf8(std::string_view text) noexcept;

// The length of the well-formed UTF-8 sequence at text[at] (at < size),
// its character in c; 0 when the bytes there are no such sequence.
size_t Utf8SequenceAt(std::string_view text, size_t at, char32_t& c) noexcept;

} // namespace unziplib
