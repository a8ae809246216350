/*
 * Finds and escapes characters that could disturb how text is shown: C0 controls, DEL, C1
 * controls, and bidirectional embedding and isolate controls. Text is decoded with Utf8SequenceAt,
 * and bytes that do not form UTF-8 are stepped over one at a time. ShownText writes each hazardous
 * character's bytes as \xhh escapes. It stops before any unit that would push the output past
 * limit, so an escape is never cut in half.
 */
#include "unziplib/ShownText.h"

#include <algorithm>

#include "unziplib/NameDecoding.h"

namespace unziplib {

namespace {

bool IsBidirectionalControl(char32_t c) noexcept
{
    return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

ShowingHazard HazardOf(char32_t c) noexcept
{
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F))
        return ShowingHazard::Control;
    if (IsBidirectionalControl(c))
        return ShowingHazard::Bidirectional;
    return ShowingHazard::None;
}

void AppendEscaped(std::string& out, std::string_view bytes)
{
    static constexpr char kHex[] = "0123456789abcdef";
    for (char b : bytes) {
        const auto u = static_cast<unsigned char>(b);
        out += "\\x";
        out += kHex[u >> 4];
        out += kHex[u & 0x0F];
    }
}

} // namespace

ShowingHazard FirstShowingHazard(std::string_view text) noexcept
{
    for (size_t i = 0; i < text.size();) {
        char32_t c = 0;
        const size_t length = Utf8SequenceAt(text, i, c);
        if (length == 0) {
            ++i; // not UTF-8: a byte of some other encoding
            continue;
        }
        if (const ShowingHazard hazard = HazardOf(c); hazard != ShowingHazard::None)
            return hazard;
        i += length;
    }
    return ShowingHazard::None;
}

std::string ShownText(std::string_view text, size_t limit)
{
    std::string out;
    out.reserve(std::min(text.size(), limit));
    std::string unit;
    for (size_t i = 0; i < text.size();) {
        char32_t c = 0;
        size_t length = Utf8SequenceAt(text, i, c);
        const std::string_view bytes = text.substr(i, length == 0 ? 1 : length);
        unit.clear();
        const auto first = static_cast<unsigned char>(bytes.front());
        // A byte that is not UTF-8 is escaped only in the 0x80–0x9F range, where a single-byte
        // encoding would read it as a C1 control. Other such bytes pass through unchanged.
        const bool hazard = length == 0 ? (first >= 0x80 && first <= 0x9F) : HazardOf(c) != ShowingHazard::None;
        if (hazard)
            AppendEscaped(unit, bytes);
        else
            unit = bytes;
        // With limit 5 and text "ab\n", "ab" fits, but "\x0a" would make 6 bytes, so only "ab" is
        // returned.
        if (out.size() + unit.size() > limit)
            break;
        out += unit;
        i += bytes.size();
    }
    return out;
}

} // namespace unziplib
