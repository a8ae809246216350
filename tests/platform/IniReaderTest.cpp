// The INI reader (GetPrivateProfileString, TIniFile) and the whole-number rules
// of StrToIntDef and TIniFile::ReadInteger, against real files.
#include "platform/system/IniReader.h"
#include "platform/system/Files.h"
#include "platform/system/IniFile.h"
#include "platform/system/WholeNumbers.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <climits>
#include <optional>
#include <string>
#include <unistd.h>

namespace {

using testsupport::TempDir;
using testsupport::WriteFile;

// Passed as the default in every read, so a row can tell a found empty value ("k=") apart from a
// miss, which gives back this exact text.
const std::string kDefault = "<default>";

// One row of the INI table: the file to write, the section and key asked for, and the text that
// both readers must return.
struct IniCase {
    const char* name;
    // An engaged empty string still writes a zero-length file, as the EmptyFile row checks; only
    // std::nullopt leaves the file out.
    std::optional<std::string> content; // no file at all when empty
    std::string section;
    std::string key;
    std::string expected;
};

// Lets gtest print a row by its name in failure messages and test lists instead of dumping its
// fields.
std::ostream& operator<<(std::ostream& os, const IniCase& c)
{
    return os << c.name;
}

// kLong2047 is exactly the length that is kept; kLong3000 is 2047 'b' then 953 'c', so a value cut
// at 2047 holds only 'b', and any 'c' in the result shows a cut somewhere else.
const std::string kLong2047(2047, 'a');
const std::string kLong3000 = std::string(2047, 'b') + std::string(953, 'c');

// Each row runs through both GetPrivateProfileString and TIniFile::ReadString, so the two must
// agree on every rule here: names match whole and ignore case, values keep case, blanks are
// trimmed, one matching pair of quotes is removed, the first match wins, ';' lines are comments,
// CRLF and a missing final line end are accepted, values stop at 2047 characters, and any miss
// gives the default.
const IniCase kIniCases[] = {
    {"PlainValue", "[UpdateInfo]\nName=Inventory Manager\n", "UpdateInfo", "Name", "Inventory Manager"},
    {"SectionNameIgnoresCase", "[UpdateInfo]\nName=x\n", "UPDATEINFO", "Name", "x"},
    {"KeyNameIgnoresCase", "[UpdateInfo]\nName=x\n", "UpdateInfo", "nAME", "x"},
    {"ValueKeepsItsCase", "[s]\nk=MiXeD\n", "s", "k", "MiXeD"},
    {"BlanksAroundKeyAndValueTrimmed", "[s]\n   k \t=  \t v w \t \n", "s", "k", "v w"},
    {"BlanksAroundSectionNameTrimmed", "  [ s ]  \nk=v\n", "s", "k", "v"},
    {"EmptyValueIsNotTheDefault", "[s]\nk=\n", "s", "k", ""},
    {"EqualsSignInValueKept", "[s]\nk=a=b\n", "s", "k", "a=b"},
    {"DoubleQuotesRemoved", "[s]\nk=\"quoted value\"\n", "s", "k", "quoted value"},
    {"SingleQuotesRemoved", "[s]\nk='quoted value'\n", "s", "k", "quoted value"},
    {"BlanksInsideQuotesKept", "[s]\nk=\"  padded  \"\n", "s", "k", "  padded  "},
    {"OnlyOnePairOfQuotesRemoved", "[s]\nk=\"\"twice\"\"\n", "s", "k", "\"twice\""},
    {"EmptyQuotesGiveEmptyText", "[s]\nk=\"\"\n", "s", "k", ""},
    {"UnmatchedQuotesKept", "[s]\nk=\"open'\n", "s", "k", "\"open'"},
    {"LoneQuoteKept", "[s]\nk=\"\n", "s", "k", "\""},
    {"QuoteOnlyAtStartKept", "[s]\nk=\"abc\n", "s", "k", "\"abc"},
    {"FirstMatchingKeyWins", "[s]\nk=first\nK=second\nk=third\n", "s", "k", "first"},
    {"KeyOfAnotherSectionIgnored", "[a]\nk=in a\n[b]\nk=in b\n", "b", "k", "in b"},
    {"KeyBeforeAnySectionIgnored", "k=outside\n[s]\nother=1\n", "s", "k", kDefault},
    {"SectionEndsAtNextHeader", "[s]\nother=1\n[t]\nk=in t\n", "s", "k", kDefault},
    {"CrLfLineEnds", "[s]\r\nk=v\r\nnext=w\r\n", "s", "k", "v"},
    {"CrLfAfterQuotedValue", "[s]\r\nk=\"v\"\r\n", "s", "k", "v"},
    {"NoLineEndAtEndOfFile", "[s]\nk=last", "s", "k", "last"},
    {"ByteOrderMarkSkipped", "\xEF\xBB\xBF[s]\nk=v\n", "s", "k", "v"},
    {"ByteOrderMarkBeforeCrLfFile", "\xEF\xBB\xBF[s]\r\nk=v\r\n", "s", "k", "v"},
    {"CommentLineIgnored", "[s]\n;k=commented\nk=real\n", "s", "k", "real"},
    {"IndentedCommentLineIgnored", "[s]\n   ;k=commented\n", "s", "k", kDefault},
    {"CommentedSectionIgnored", ";[s]\nk=v\n", "s", "k", kDefault},
    {"BlankLinesIgnored", "\n\n[s]\n\n   \nk=v\n", "s", "k", "v"},
    {"LineWithoutEqualsIgnored", "[s]\nk\nk=v\n", "s", "k", "v"},
    {"ValueOf2047CharactersKept", "[s]\nk=" + kLong2047 + "\n", "s", "k", kLong2047},
    {"ValueCutAt2047Characters", "[s]\nk=" + kLong3000 + "\n", "s", "k", std::string(2047, 'b')},
    {"LongLineBeforeKeyDoesNotHideIt", "[s]\nfill=" + kLong3000 + "\nk=v\n", "s", "k", "v"},
    {"MissingFile", std::nullopt, "s", "k", kDefault},
    {"EmptyFile", "", "s", "k", kDefault},
    {"MissingSection", "[other]\nk=v\n", "s", "k", kDefault},
    {"MissingKey", "[s]\nother=v\n", "s", "k", kDefault},
    {"KeyNameMustMatchWhole", "[s]\nkey=v\n", "s", "k", kDefault},
    {"SectionNameMustMatchWhole", "[section]\nk=v\n", "s", "k", kDefault},
};

// Value-parameterised fixture: each kIniCases row becomes one instance of the test below.
class IniReaderTable : public testing::TestWithParam<IniCase> {};

TEST_P(IniReaderTable, ReadsTheValueTheRulesGive)
{
    const IniCase& c = GetParam();
    // A fresh scratch folder per row, so no file from one row is seen by another.
    TempDir dir;
    const std::string path = dir / "update.ini";
    // Rows without content leave update.ini absent, which drives the missing-file path.
    if (c.content)
        WriteFile(path, *c.content);

    // The same section, key and default go through the function and the class, and both must give
    // the row's text.
    EXPECT_EQ(GetPrivateProfileString(c.section, c.key, kDefault, INI_BUFFER_SIZE, path), c.expected);
    EXPECT_EQ(TIniFile(path).ReadString(c.section, c.key, kDefault), c.expected);
}

// The generator uses each row's name as the test's suffix, so names must be unique and made of
// letters and digits only, as gtest requires.
INSTANTIATE_TEST_SUITE_P(Rules, IniReaderTable, testing::ValuesIn(kIniCases),
                         [](const testing::TestParamInfo<IniCase>& p) { return std::string(p.param.name); });

// The size counts one place for the terminator, so size 4 leaves three characters: "abcdef" gives
// "abc", size 1 gives "", and a default that is used is cut the same way, "defaults" to "def".
TEST(IniReader, BufferSizeBoundsTheResultAndTheDefault)
{
    TempDir dir;
    const std::string path = dir / "small.ini";
    WriteFile(path, "[s]\nk=abcdef\n");
    EXPECT_EQ(GetPrivateProfileString("s", "k", "", 4, path), "abc");
    EXPECT_EQ(GetPrivateProfileString("s", "k", "", 1, path), "");
    EXPECT_EQ(GetPrivateProfileString("s", "missing", "defaults", 4, path), "def");
}

// The working folder is changed only for the one read and put back before the check, so a failing
// expectation does not leave the process in the scratch folder; the ASSERTs stop the test if
// either change fails.
TEST(IniReader, NameWithoutFolderIsTakenAgainstTheCurrentFolder)
{
    TempDir dir;
    WriteFile(dir / "local.ini", "[s]\nk=here\n");
    const std::string before = GetCurrentDir();
    ASSERT_TRUE(SetCurrentDirectory(dir.Path().string()));
    const std::string value = GetPrivateProfileString("s", "k", kDefault, INI_BUFFER_SIZE, "local.ini");
    ASSERT_TRUE(SetCurrentDirectory(before));
    EXPECT_EQ(value, "here");
}

// Both a folder given in place of a file and an empty path must give the default rather than any
// text.
TEST(IniReader, FolderInPlaceOfTheFileGivesTheDefault)
{
    TempDir dir;
    EXPECT_EQ(GetPrivateProfileString("s", "k", kDefault, INI_BUFFER_SIZE, dir.Path().string()), kDefault);
    EXPECT_EQ(GetPrivateProfileString("s", "k", kDefault, INI_BUFFER_SIZE, ""), kDefault);
}

// ---- whole numbers ----

struct NumberCase {
    // Handed to StrToIntDef unchanged, blanks and all.
    const char* text;
    std::int32_t expected; // kDefaultNumber where the text is no number
};

// No row of the table parses to this value, so getting it can only mean the text was rejected.
constexpr std::int32_t kDefaultNumber = 99;

// Quotes around the text make leading and trailing blanks visible in failure output.
std::ostream& operator<<(std::ostream& os, const NumberCase& c)
{
    return os << '"' << c.text << '"';
}

// Rules the table expects: leading blanks are allowed but trailing or inner ones reject; one sign
// may lead; 0x, 0X, $, x or X mark hex, and without them "1A4" is rejected; decimal must fit a
// signed 32-bit value, so "2147483648" fails; hex takes up to eight significant digits and wraps
// into that range, so "$80000000" is INT32_MIN and "$FFFFFFFF" is -1, while leading zeros do not
// count, so "$0000000000FF" is 255.
const NumberCase kNumberCases[] = {
    {"420", 420},
    {"0", 0},
    {"-0", 0},
    {"00012", 12},
    {"0x1A4", 420},
    {"0X1a4", 420},
    {"$1A4", 420},
    {"$1a4", 420},
    {"x1A4", 420},
    {"X1A4", 420},
    {"-5", -5},
    {"+7", 7},
    {" 12", 12},
    {"   -3", -3},
    {"12 ", kDefaultNumber},
    {"1 2", kDefaultNumber},
    {"+ 5", kDefaultNumber},
    {"abc", kDefaultNumber},
    {"1A4", kDefaultNumber},
    {"12abc", kDefaultNumber},
    {"", kDefaultNumber},
    {" ", kDefaultNumber},
    {"-", kDefaultNumber},
    {"+", kDefaultNumber},
    {"$", kDefaultNumber},
    {"x", kDefaultNumber},
    {"0x", kDefaultNumber},
    {"$G", kDefaultNumber},
    {"2147483647", INT32_MAX},
    {"-2147483648", INT32_MIN},
    {"2147483648", kDefaultNumber},
    {"-2147483649", kDefaultNumber},
    {"4294967296", kDefaultNumber},
    {"99999999999999999999", kDefaultNumber},
    {"$7FFFFFFF", INT32_MAX},
    {"$80000000", INT32_MIN},
    {"$FFFFFFFF", -1},
    {"0xFFFFFFFF", -1},
    {"$100000000", kDefaultNumber},
    {"$0000000000FF", 255},
};

class StrToIntDefTable : public testing::TestWithParam<NumberCase> {};

TEST_P(StrToIntDefTable, ReadsTheNumberOrGivesTheDefault)
{
    EXPECT_EQ(StrToIntDef(GetParam().text, kDefaultNumber), GetParam().expected);
}

// No name generator, so instances are numbered and printed through the operator<< above.
INSTANTIATE_TEST_SUITE_P(Rules, StrToIntDefTable, testing::ValuesIn(kNumberCases));

// ReadInteger reads the value as the INI reader gives it: trimmed and unquoted.
struct IniNumberCase {
    const char* line; // the line under [UpdateInfo]
    // kDefaultNumber where the line gives no number or no Instance key.
    std::int32_t expected;
};

std::ostream& operator<<(std::ostream& os, const IniNumberCase& c)
{
    return os << '"' << c.line << '"';
}

// The same rules as for StrToIntDef, seen through a file: blanks outside quotes are trimmed by the
// reader, while those kept inside quotes meet StrToIntDef's rule that only leading blanks are
// allowed; "0x-5" shows that a sign after the prefix rejects; the last row has no Instance key and
// must give the default.
const IniNumberCase kIniNumberCases[] = {
    {"Instance=388", 388},
    {"Instance=0x1A4", 420},
    {"Instance=0X1a4", 420},
    {"Instance=$1A4", 420},
    {"Instance=x1A4", 420},
    {"Instance=-5", -5},
    {"Instance=+7", 7},
    {"Instance=   12   ", 12},            // the reader trims
    {"Instance=\" 12\"", 12},             // leading blank inside quotes: allowed
    {"Instance=\"12 \"", kDefaultNumber}, // trailing blank inside quotes: not a number
    {"Instance=abc", kDefaultNumber},
    {"Instance=", kDefaultNumber},
    {"Instance=0x", kDefaultNumber},
    {"Instance=0x-5", kDefaultNumber},
    {"Instance=0xFFFFFFFF", -1},
    {"Instance=0x100000000", kDefaultNumber},
    {"Instance=$FFFFFFFF", -1},
    {"Instance=2147483647", INT32_MAX},
    {"Instance=-2147483648", INT32_MIN},
    {"Instance=2147483648", kDefaultNumber},
    {"Instance=4294967296", kDefaultNumber},
    {"Other=5", kDefaultNumber},
};

class ReadIntegerTable : public testing::TestWithParam<IniNumberCase> {};

TEST_P(ReadIntegerTable, ReadsTheNumberOrGivesTheDefault)
{
    TempDir dir;
    const std::string path = dir / "update.ini";
    // CRLF line ends, so the value passes through the reader's CR handling before it is parsed; a
    // CR left on the value would turn every number into the default.
    WriteFile(path, std::string("[UpdateInfo]\r\n") + GetParam().line + "\r\n");
    EXPECT_EQ(TIniFile(path).ReadInteger("UpdateInfo", "Instance", kDefaultNumber), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Rules, ReadIntegerTable, testing::ValuesIn(kIniNumberCases));

TEST(ReadInteger, MissingFileGivesTheDefault)
{
    TempDir dir;
    EXPECT_EQ(TIniFile(dir / "absent.ini").ReadInteger("UpdateInfo", "Instance", 0), 0);
    // Two different defaults, 0 and -7, show that the result is the default passed in and not a
    // fixed fallback.
    EXPECT_EQ(TIniFile(dir / "absent.ini").ReadInteger("UpdateInfo", "Instance", -7), -7);
}

} // namespace
