// Fuzzes the decoding and checking of member names: any stored name bytes,
// flags, host and extra field. What the library would write must never be
// absolute, hold a ".." part or a NUL, and a name it takes as UTF-8 must be
// UTF-8; from MS-DOS, NTFS and VFAT hosts no backslash survives.
#include "unziplib/Failure.h"
#include "unziplib/MemberNames.h"
#include "unziplib/NameDecoding.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace {

uint16_t Take16(const std::uint8_t*& data, std::size_t& size)
{
    uint16_t value = 0;
    for (int i = 0; i < 2 && size > 0; ++i, ++data, --size)
        value = static_cast<uint16_t>(value | (*data << (8 * i)));
    return value;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size)
{
    const uint16_t flags = Take16(Data, Size);
    const uint16_t madeBy = Take16(Data, Size);
    const std::size_t nameSize = std::min<std::size_t>(Take16(Data, Size), Size);
    const std::string_view stored(reinterpret_cast<const char*>(Data), nameSize);
    const std::span<const std::uint8_t> extra(Data + nameSize, Size - nameSize);

    const unziplib::DecodedName decoded = unziplib::DecodeMemberName(stored, flags, madeBy, extra);
    if (unziplib::IsDosFamilyHost(madeBy) && decoded.text.find('\\') != std::string::npos)
        __builtin_trap(); // a backslash from a DOS-family host is a separator
    if (decoded.problem != nullptr)
        return 0;
    if ((flags & 0x0800) != 0 && !unziplib::IsValidUtf8(decoded.text))
        __builtin_trap(); // a name marked UTF-8 is taken only when it is
    if (decoded.text.find('\\') != std::string::npos && unziplib::IsValidUtf8(decoded.text))
        __builtin_trap(); // only a Shift-JIS trail byte may be 0x5C
    try {
        const unziplib::PathParts parts = unziplib::SplitMemberName(decoded.text);
        for (const std::string& part : parts)
            if (part.empty() || part == "." || part == ".." || part.find('/') != std::string::npos ||
                part.find('\0') != std::string::npos)
                __builtin_trap();
        const std::string& first = parts.front();
        if (first.size() >= 2 && first[1] == ':' &&
            ((first[0] >= 'A' && first[0] <= 'Z') || (first[0] >= 'a' && first[0] <= 'z')))
            __builtin_trap(); // a drive letter
    } catch (const unziplib::UnzipFailure&) {
        // A name the library refuses.
    }
    return 0;
}
