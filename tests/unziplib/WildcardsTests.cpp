// The library's own wildcard matcher (used where the C library has no
// fnmatch, as on Windows) against fnmatch itself: a pattern of member names
// selects the same members on every system.
#include <gtest/gtest.h>

#include <fnmatch.h>

#include <string>

#include "unziplib/Wildcards.h"

namespace {

// Each label becomes the test's name through the naming lambda below, so labels must be unique and
// use only letters, digits and underscores.
struct WildcardCase {
    const char* label;
    const char* pattern;
    const char* name;
};

// Googletest finds this printer by argument-dependent lookup and uses it in failure output, so a
// failing case shows its pattern and name rather than raw struct bytes.
void PrintTo(const WildcardCase& c, std::ostream* out)
{
    *out << c.label << " (\"" << c.pattern << "\" against \"" << c.name << "\")";
}

class Wildcards : public ::testing::TestWithParam<WildcardCase> {};

TEST_P(Wildcards, MatchLikeFnmatch)
{
    const WildcardCase& c = GetParam();
    // Flags of 0 mean no FNM_PATHNAME, FNM_PERIOD or FNM_NOESCAPE: '*' and '?' cross '/', a
    // leading dot is matched and a backslash escapes. StarCrossesFolders, QuestionMarkMatchesSlash
    // and LeadingDotMatchedByStar rely on this.
    const bool expected = ::fnmatch(c.pattern, c.name, 0) == 0;
    EXPECT_EQ(unziplib::MatchesWildcards(c.pattern, c.name), expected);
}

// No case states its expected answer; fnmatch gives it at run time, so a case needs only a pattern
// and a name.
const WildcardCase kCases[] = {
    {"Literal", "bin/app", "bin/app"},
    {"LiteralDiffers", "bin/app", "bin/apq"},
    {"StarCrossesFolders", "*.dll", "lib/x/UNZIPLIB.dll"},
    {"StarMatchesNothing", "a*b", "ab"},
    {"StarBacktracks", "a*b*c", "aXbYbZc"},
    {"StarsBacktrackAndFail", "a*b*c", "aXbYbZ"},
    {"TrailingStars", "doc/**", "doc/"},
    {"QuestionMarkOneCharacter", "v?.txt", "v1.txt"},
    {"QuestionMarkNotNothing", "v?.txt", "v.txt"},
    {"QuestionMarkMatchesSlash", "a?b", "a/b"},
    {"SetMember", "file[0-9].txt", "file7.txt"},
    {"SetNonMember", "file[0-9].txt", "fileA.txt"},
    {"SetNegatedWithBang", "[!a]x", "bx"},
    {"SetNegatedWithCaret", "[^a]x", "ax"},
    {"SetWithClosingBracketFirst", "[]a]", "]"},
    {"SetUnclosedIsLiteral", "a[b", "a[b"},
    {"SetUnclosedDoesNotMatchOther", "a[b", "ab"},
    {"SetRangeEndingInDash", "[a-]", "-"},
    {"EscapedStar", "a\\*", "a*"},
    {"EscapedStarIsNoWildcard", "a\\*", "ab"},
    {"TrailingBackslash", "a\\", "a\\"},
    {"LeadingDotMatchedByStar", "*", ".hidden"},
    {"CaseMatters", "README", "readme"},
    {"EightBitBytes", "caf\xc3\xa9*", "caf\xc3\xa9s.txt"},
    {"EmptyPatternEmptyName", "", ""},
    {"EmptyPatternName", "", "a"},
};

INSTANTIATE_TEST_SUITE_P(Table, Wildcards, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<WildcardCase>& p) { return p.param.label; });

} // namespace
