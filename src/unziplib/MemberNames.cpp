#include "unziplib/MemberNames.h"

#include <limits.h>

#include "unziplib/Failure.h"

namespace unziplib {

namespace {

[[noreturn]] void Unsafe(std::string_view name, const char *why)
{
    std::string shown;
    for (char c : name) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F)
            shown += '?';
        else
            shown += c;
    }
    throw UnzipFailure(UNZIP_ERR_UNSAFE_NAME, shown + " (" + why + ")");
}

} // namespace

PathParts SplitMemberName(std::string_view name)
{
    if (name.empty())
        Unsafe(name, "empty name");
    if (name.size() >= PATH_MAX)
        Unsafe(name, "name too long");
    for (char c : name) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F)
            Unsafe(name, "control character in the name");
        if (c == '\\')
            Unsafe(name, "backslash in the name");
    }
    if (name.front() == '/')
        Unsafe(name, "absolute path");
    PathParts parts;
    for (std::string_view part : SplitTarget(name)) {
        if (part.empty() || part == ".")
            continue;
        if (part == "..")
            Unsafe(name, "\"..\" in the path");
        if (part.size() > NAME_MAX)
            Unsafe(name, "a part of the name is too long");
        parts.emplace_back(part);
    }
    if (parts.empty())
        Unsafe(name, "the name has no parts");
    return parts;
}

std::string JoinParts(const PathParts &parts, size_t count)
{
    std::string out;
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
