/*
 * Checks member names taken from an archive and turns them into path parts for extraction.
 * SplitMemberName is the gate: it refuses empty, overlong, control-bearing, absolute, //server,
 * drive-letter, ".." and reserved names by throwing an UnzipFailure through RefuseUnsafeName. Any
 * other name comes back split on '/', with empty and "." parts dropped. SplitTarget does the
 * splitting, and JoinParts puts a leading run of the parts back together with '/'.
 */
#include "unziplib/MemberNames.h"

#include "unziplib/Failure.h"
#include "unziplib/ReservedNames.h"
#include "unziplib/ShownText.h"

namespace unziplib {

namespace {

bool IsAsciiLetter(char c) noexcept
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

} // namespace

// The most of a name a message quotes.
constexpr size_t kShownNameBytes = 200;

void RefuseUnsafeName(std::string_view name, const char* why)
{
    // The name as it is, cut before a character (never inside one of UTF-8's
    // sequences) when it is long: the message shows its controls escaped
    // (Reporter).
    std::string_view quoted = name;
    if (name.size() > kShownNameBytes) {
        size_t cut = kShownNameBytes;
        // Backs off over UTF-8 continuation bytes (10xxxxxx) so the cut falls before a character's
        // first byte. For example, if byte 200 continues a sequence that starts at 199, the quote
        // keeps 199 bytes.
        while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80)
            --cut;
        quoted = name.substr(0, cut);
    }
    std::string shown(quoted);
    // A shortened quote also states the length of the whole name.
    if (quoted.size() != name.size())
        shown += "... (" + std::to_string(name.size()) + " bytes)";
    throw UnzipFailure(UNZIP_ERR_UNSAFE_NAME, shown + " (" + why + ")");
}

PathParts SplitMemberName(std::string_view name)
{
    if (name.empty())
        RefuseUnsafeName(name, "empty name");
    if (name.size() >= kMaxNameBytes)
        RefuseUnsafeName(name, "name too long");
    switch (FirstShowingHazard(name)) {
    case ShowingHazard::Control: RefuseUnsafeName(name, "control character in the name");
    case ShowingHazard::Bidirectional: RefuseUnsafeName(name, "bidirectional control character in the name");
    case ShowingHazard::None: break;
    }
    // The same archive means the same tree wherever it is extracted: what
    // would be absolute on Windows is refused here too.
    if (name.size() >= 2 && name[0] == '/' && name[1] == '/' && (name.size() == 2 || name[2] != '/'))
        RefuseUnsafeName(name, "a //server prefix");
    // Also catches three or more leading slashes, which the //server test above lets through.
    if (name.front() == '/')
        RefuseUnsafeName(name, "absolute path");
    PathParts parts;
    // Only '/' separates parts here, so a backslash stays inside a part. Empty and "." parts are
    // dropped, so "a//./b" gives {"a", "b"}.
    for (std::string_view part : SplitTarget(name)) {
        if (part.empty() || part == ".")
            continue;
        if (part == "..")
            RefuseUnsafeName(name, "\"..\" in the path");
        if (part.size() > kMaxPartBytes)
            RefuseUnsafeName(name, "a part of the name is too long");
        if (IsReservedName(part))
            RefuseUnsafeName(name, "a name beginning with \".unziplib-\" is the library's own");
        parts.emplace_back(part);
    }
    if (parts.empty())
        RefuseUnsafeName(name, "the name has no parts");
    const std::string& first = parts.front();
    // Checked on the first part only. "C:/x" and "c:file" are refused, while "dir/C:x" is not.
    if (first.size() >= 2 && IsAsciiLetter(first[0]) && first[1] == ':')
        RefuseUnsafeName(name, "a drive letter");
    return parts;
}

std::string JoinParts(const PathParts& parts, size_t count)
{
    std::string out;
    // A count past the last part stops there. With {"a", "b"}, count 5 gives "a/b" and count 0
    // gives "".
    for (size_t i = 0; i < count && i < parts.size(); ++i) {
        if (i != 0)
            out += '/';
        out += parts[i];
    }
    return out;
}

std::vector<std::string_view> SplitTarget(std::string_view target)
{
    std::vector<std::string_view> parts;
    if (target.empty())
        return parts;
    size_t start = 0;
    for (;;) {
        // Every slash ends a part, so a trailing slash yields a final empty part. "a/b/" gives
        // {"a", "b", ""}, and "/" gives two empty parts.
        const size_t slash = target.find('/', start);
        if (slash == std::string_view::npos) {
            parts.push_back(target.substr(start));
            return parts;
        }
        parts.push_back(target.substr(start, slash - start));
        start = slash + 1;
    }
}

} // namespace unziplib
