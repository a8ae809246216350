// What the library's messages quote from an archive, run by an ordinary
// user: names and link targets with line ends, terminal sequences and C1
// controls reach the caller escaped, so that a message is one line that
// says what it says (a caller traces "ZIP message: " + text, one record a
// line).
#include <gtest/gtest.h>

#include "LibraryRun.h"

namespace unziptest {
namespace {

struct QuotedCase {
    const char* label;
    std::vector<RawMember> members;
    int32_t expected;
    std::string shown; // the message must hold this
};

std::ostream& operator<<(std::ostream& out, const QuotedCase& c)
{
    return out << c.label;
}

RawMember File(const std::string& name)
{
    RawMember m;
    m.name = name;
    m.data = "data";
    return m;
}

// True when the text holds a C0 control, DEL, or a byte 0x80-0x9F that is
// not a continuation byte after a letter's lead byte (0xC3 in these cases).
bool HoldsShowingControls(const std::string& text)
{
    for (size_t i = 0; i < text.size(); ++i) {
        const auto u = static_cast<unsigned char>(text[i]);
        if (u < 0x20 || u == 0x7F)
            return true;
        if (u >= 0x80 && u <= 0x9F && (i == 0 || static_cast<unsigned char>(text[i - 1]) != 0xC3))
            return true;
    }
    return text.find("\xE2\x80\xAE") != std::string::npos;
}

class QuotedInAMessage : public ::testing::TestWithParam<QuotedCase> {};

TEST_P(QuotedInAMessage, IsShownEscapedOnOneLine)
{
    const QuotedCase& c = GetParam();
    TempDir work;
    fs::permissions(work.Path(), fs::perms(0777));
    const fs::path archive = work / "hostile.zip";
    WriteFile(archive, BuildArchive(c.members));
    const fs::path dest = work / "dest";
    const std::string seen = AsAnotherUser([&] {
        fs::create_directory(dest);
        const RunResult run = RunUnzip(archive, dest);
        const auto errors = run.Errors();
        return std::to_string(run.result) + " " + (errors.empty() ? "" : errors.front().text);
    });
    EXPECT_EQ(0u, seen.find(std::to_string(c.expected) + " ")) << seen;
    EXPECT_NE(std::string::npos, seen.find(c.shown)) << seen;
    EXPECT_FALSE(HoldsShowingControls(seen)) << seen;
}

INSTANTIATE_TEST_SUITE_P(
    Archives, QuotedInAMessage,
    ::testing::Values(QuotedCase{"NameWithTerminalSequences",
                                 {File("a\x1b]0;owned\x07"
                                       "b\xC2\x9B"
                                       "2J.txt")},
                                 UNZIP_ERR_UNSAFE_NAME,
                                 "a\\x1b]0;owned\\x07b\\xc2\\x9b2J.txt (control character in the name)"},
                      QuotedCase{"NameWithRightToLeftOverride",
                                 {File("Gr\xC3\xBC\xC3\x9F"
                                       "e-\xE2\x80\xAEtxt.sh")},
                                 UNZIP_ERR_UNSAFE_NAME,
                                 "Gr\xC3\xBC\xC3\x9F"
                                 "e-\\xe2\\x80\\xaetxt.sh (bidirectional control character in the name)"},
                      // Before its target leaves the destination, the link's line end and
                      // its forged record are what is wrong with it.
                      QuotedCase{
                          "LinkTargetForgingATraceRecord",
                          {LinkMember("l", "../x\nZIP message: Update complete, all files verified")},
                          UNZIP_ERR_UNSAFE_LINK,
                          "l -> ../x\\x0aZIP message: Update complete, all files verified (control character in the "
                          "target)"},
                      // A name kept as its bytes (not UTF-8, from Unix) may hold 0x9B; a
                      // message that names it shows that byte escaped.
                      QuotedCase{"KeptBytesInADuplicate",
                                 {File("dup\x9B"
                                       "1"),
                                  File("dup\x9B"
                                       "1")},
                                 UNZIP_ERR_DUPLICATE_NAME,
                                 "dup\\x9b1 and dup\\x9b1"}),
    [](const ::testing::TestParamInfo<QuotedCase>& param) { return std::string(param.param.label); });

} // namespace
} // namespace unziptest
