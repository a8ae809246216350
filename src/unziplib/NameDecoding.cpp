#include "unziplib/NameDecoding.h"

#include <algorithm>
#include <optional>

#include "unziplib/Crc32.h"
#include "unziplib/ExtraFields.h"
#include "unziplib/LittleEndian.h"
#include "unziplib/ZipFormat.h"

namespace unziplib {

namespace {

// The characters of CP437's upper half, 0x80 to 0xFF.
constexpr char16_t kCp437Upper[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE,
    0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6,
    0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA,
    0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502,
    0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514,
    0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550,
    0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C,
    0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320,
    0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

void AppendUtf8(std::string& out, char32_t c)
{
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        // CP437 reaches no further than the Basic Multilingual Plane.
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

std::string Cp437ToUtf8(std::string_view bytes)
{
    std::string out;
    out.reserve(bytes.size());
    for (char c : bytes) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x80)
            out += c;
        else
            AppendUtf8(out, kCp437Upper[u - 0x80]);
    }
    return out;
}

// The name of a Unicode Path field that belongs to this stored name: one
// whose CRC-32 does not match was left by a tool that renamed the member
// without knowing the field, and is ignored, as is one that is not UTF-8.
std::optional<std::string> UnicodePathName(std::string_view storedName, std::span<const uint8_t> extra)
{
    const auto field = FindExtraField(extra, kUnicodePathFieldId);
    if (!field || field->size() <= 5 || (*field)[0] != 1)
        return std::nullopt;
    if (Le32(field->data() + 1) != Crc32(0, storedName.data(), storedName.size()))
        return std::nullopt;
    std::string name(reinterpret_cast<const char*>(field->data() + 5), field->size() - 5);
    if (!IsValidUtf8(name))
        return std::nullopt;
    return name;
}

bool IsShiftJisLead(unsigned char u) noexcept
{
    return (u >= 0x81 && u <= 0x9F) || (u >= 0xE0 && u <= 0xFC);
}

bool IsShiftJisTrail(unsigned char u) noexcept
{
    return u >= 0x40 && u <= 0xFC && u != 0x7F;
}

// True when the bytes read as Shift-JIS from first to last and every 0x5C
// among them is the second byte of a double-byte character. A name that
// cannot be read so keeps every 0x5C a backslash.
bool BackslashesAreShiftJisTrailBytes(std::string_view name) noexcept
{
    for (size_t i = 0; i < name.size();) {
        const auto u = static_cast<unsigned char>(name[i]);
        if (u < 0x80) {
            if (u == 0x5C)
                return false;
            ++i;
        } else if (u >= 0xA1 && u <= 0xDF) { // half-width katakana
            ++i;
        } else if (IsShiftJisLead(u) && i + 1 < name.size() &&
                   IsShiftJisTrail(static_cast<unsigned char>(name[i + 1]))) {
            i += 2;
        } else {
            return false;
        }
    }
    return true;
}

} // namespace

bool IsDosFamilyHost(uint16_t versionMadeBy) noexcept
{
    const unsigned host = versionMadeBy >> 8;
    return host == 0 || host == 10 || host == 11 || host == 14;
}

size_t Utf8SequenceAt(std::string_view text, size_t at, char32_t& c) noexcept
{
    const auto u = static_cast<unsigned char>(text[at]);
    if (u < 0x80) {
        c = u;
        return 1;
    }
    size_t length = 0;
    char32_t least = 0;
    if ((u & 0xE0) == 0xC0) {
        length = 2, c = u & 0x1F, least = 0x80;
    } else if ((u & 0xF0) == 0xE0) {
        length = 3, c = u & 0x0F, least = 0x800;
    } else if ((u & 0xF8) == 0xF0) {
        length = 4, c = u & 0x07, least = 0x10000;
    } else {
        return 0;
    }
    if (text.size() - at < length)
        return 0;
    for (size_t k = 1; k < length; ++k) {
        const auto next = static_cast<unsigned char>(text[at + k]);
        if ((next & 0xC0) != 0x80)
            return 0;
        c = (c << 6) | (next & 0x3F);
    }
    if (c < least || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
        return 0;
    return length;
}

bool IsValidUtf8(std::string_view text) noexcept
{
    for (size_t i = 0; i < text.size();) {
        char32_t c = 0;
        const size_t length = Utf8SequenceAt(text, i, c);
        if (length == 0)
            return false;
        i += length;
    }
    return true;
}

DecodedName DecodeMemberName(std::string_view storedName, uint16_t flags, uint16_t versionMadeBy,
                             std::span<const uint8_t> extra)
{
    const bool dosFamily = IsDosFamilyHost(versionMadeBy);
    DecodedName decoded;
    bool keptBytes = false;
    if ((flags & kFlagUtf8Name) != 0) {
        decoded.text = storedName;
        if (!IsValidUtf8(decoded.text))
            decoded.problem = "the name is marked as UTF-8 but is not valid UTF-8";
    } else if (std::optional<std::string> unicode = UnicodePathName(storedName, extra)) {
        decoded.text = std::move(*unicode);
    } else if (dosFamily) {
        // Java's jar and ZipOutputStream before Java 7 and GNU fastjar write
        // UTF-8 without the flag as "MS-DOS": bytes that read as UTF-8 are
        // UTF-8 (CP437 names almost never do: their letters above 0x7F would
        // have to pair as lead and continuation bytes).
        decoded.text = IsValidUtf8(storedName) ? std::string(storedName) : Cp437ToUtf8(storedName);
    } else {
        decoded.text = storedName;
        keptBytes = true;
    }
    if (decoded.text.find('\\') == std::string::npos)
        return decoded;
    if (dosFamily) {
        std::replace(decoded.text.begin(), decoded.text.end(), '\\', '/');
    } else if (!(keptBytes && !IsValidUtf8(decoded.text) && BackslashesAreShiftJisTrailBytes(decoded.text))) {
        if (decoded.problem == nullptr)
            decoded.problem = "backslash in the name";
    }
    return decoded;
}

} // namespace unziplib
