// The INI reader behind GetPrivateProfileString. Section and key names compare
// without regard to case; blanks around names and values are trimmed; one pair
// of enclosing quotes is removed from a value; the first matching key wins;
// lines that begin with ';' are comments; CR LF or LF ends a line; a UTF-8
// byte order mark is skipped.
#include "platform/system/IniReader.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <optional>
#include <sstream>
#include <string_view>

namespace {

std::string_view Trim(std::string_view s)
{
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; };
    while (!s.empty() && blank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && blank(s.back()))
        s.remove_suffix(1);
    return s;
}

bool SameText(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

std::string_view Unquote(std::string_view value)
{
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
        return value.substr(1, value.size() - 2);
    return value;
}

// Reads the file line by line up to the first line for which Visit returns
// true; Visit gets each line that is no comment, trimmed, whether it opens a
// section, and whether it lies in (or opens) Section.
template <class Visitor>
void ForEachLine(std::istream& in, std::string_view section, Visitor&& Visit)
{
    std::string line;
    bool inSection = false;
    bool first = true;
    while (std::getline(in, line)) {
        std::string_view text(line);
        if (first && text.substr(0, 3) == "\xEF\xBB\xBF")
            text.remove_prefix(3);
        first = false;
        text = Trim(text);
        if (text.empty() || text.front() == ';')
            continue;
        bool header = false;
        if (text.front() == '[') {
            const auto close = text.find(']');
            inSection = close != std::string_view::npos && SameText(Trim(text.substr(1, close - 1)), section);
            header = true;
        }
        if (Visit(text, header, inSection))
            return;
    }
}

std::optional<std::string> FindValue(std::istream& in, std::string_view section, std::string_view key)
{
    std::optional<std::string> value;
    ForEachLine(in, section, [&](std::string_view text, bool header, bool inSection) {
        if (header || !inSection)
            return false;
        const auto eq = text.find('=');
        if (eq == std::string_view::npos || !SameText(Trim(text.substr(0, eq)), key))
            return false;
        value = std::string(Unquote(Trim(text.substr(eq + 1))));
        return true;
    });
    return value;
}

} // namespace

std::string GetPrivateProfileString(const std::string& Section, const std::string& Key, const std::string& Default,
                                    std::size_t BufferSize, const std::string& FileName)
{
    std::string value = Default;
    if (!FileName.empty()) {
        std::ifstream in(FileName, std::ios::binary);
        if (in) {
            if (auto found = FindValue(in, Section, Key))
                value = std::move(*found);
        }
    }
    const std::size_t room = BufferSize > 0 ? BufferSize - 1 : 0;
    if (value.size() > room)
        value.resize(room);
    return value;
}

bool IniSectionExists(const std::string& Section, const std::string& FileName)
{
    if (FileName.empty())
        return false;
    std::ifstream in(FileName, std::ios::binary);
    bool found = false;
    ForEachLine(in, Section,
                [&](std::string_view, bool header, bool inSection) { return found = header && inSection; });
    return found;
}
