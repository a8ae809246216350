// Parts of the library's core that need no system of their own, on Linux
// and under Wine alike: the commit's journal when it is torn or names a way
// out of the destination, and the decoding and checking of member names byte
// by byte.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "unziplib/Crc32.h"
#include "unziplib/Failure.h"
#include "unziplib/Journal.h"
#include "unziplib/MemberNames.h"
#include "unziplib/NameDecoding.h"
#include "unziplib/ShownText.h"

namespace {

unziplib::Journal SampleJournal()
{
    using unziplib::StepKind;
    unziplib::Journal journal;
    journal.backupFolder = ".unziplib-backup-0123456789abcdef";
    journal.steps = {{StepKind::Replace, 0, {"a.txt"}},
                     {StepKind::Add, 7, {"sub", "a name with blanks\nand a line end"}},
                     {StepKind::Folder, 12, {"new"}},
                     {StepKind::Replace, 123456789, {"sub", "deeper", "link"}}};
    journal.readOnly = {{{"ro"}, 0555}, {{"sub", "deeper"}, 0500}};
    return journal;
}

TEST(Journal, ReadsBackWhatItWrote)
{
    unziplib::Journal journal = SampleJournal();
    EXPECT_EQ(unziplib::DecodeJournal(unziplib::EncodeJournal(journal)), journal);
    journal.backupFolder.clear(); // nothing replaced
    EXPECT_EQ(unziplib::DecodeJournal(unziplib::EncodeJournal(journal)), journal);
    journal.readOnly.clear(); // no read-only folder
    EXPECT_EQ(0u, unziplib::EncodeJournal(journal).find("unziplib journal 2\n"));
    EXPECT_EQ(unziplib::DecodeJournal(unziplib::EncodeJournal(journal)), journal);
    EXPECT_EQ(unziplib::DecodeJournal(unziplib::EncodeJournal({})), unziplib::Journal{});
}

// What a kill or a power cut can leave of it, and any damage, is no journal.
TEST(Journal, EveryCutAndEveryChangedBitIsNoJournal)
{
    const std::string text = unziplib::EncodeJournal(SampleJournal());
    for (size_t length = 0; length < text.size(); ++length)
        ASSERT_FALSE(unziplib::DecodeJournal(text.substr(0, length))) << "cut to " << length;
    ASSERT_FALSE(unziplib::DecodeJournal(text + "\n"));
    for (size_t i = 0; i < text.size(); ++i)
        for (int bit = 0; bit < 8; ++bit) {
            std::string changed = text;
            changed[i] = static_cast<char>(changed[i] ^ (1 << bit));
            ASSERT_FALSE(unziplib::DecodeJournal(changed)) << "byte " << i << " bit " << bit;
        }
}

struct UnsafeJournalCase {
    const char* label;
    std::string backupFolder;  // when given, in place of the right one
    unziplib::PathParts parts; // else a step's path
};

std::ostream& operator<<(std::ostream& out, const UnsafeJournalCase& c)
{
    return out << c.label;
}

class UnsafeJournal : public ::testing::TestWithParam<UnsafeJournalCase> {};

// A whole journal, its checksum right, that would have recovery touch
// something outside the destination or outside the library's own folders.
TEST_P(UnsafeJournal, IsNoJournal)
{
    unziplib::Journal journal = SampleJournal();
    if (GetParam().backupFolder.empty())
        journal.steps[1].parts = GetParam().parts;
    else
        journal.backupFolder = GetParam().backupFolder;
    EXPECT_FALSE(unziplib::DecodeJournal(unziplib::EncodeJournal(journal)));
}

INSTANTIATE_TEST_SUITE_P(
    Journals, UnsafeJournal,
    ::testing::Values(UnsafeJournalCase{"ParentPart", "", {"sub", "..", "..", "x"}},
                      UnsafeJournalCase{"Absolute", "", {"", "etc", "passwd"}},
                      UnsafeJournalCase{"EmptyPart", "", {"a", "", "b"}},
                      UnsafeJournalCase{"DotPart", "", {"a", ".", "b"}}, UnsafeJournalCase{"NoPath", "", {}},
                      UnsafeJournalCase{"NulInAName", "", {std::string("x\0y", 3)}},
                      UnsafeJournalCase{"BackupFolderOutside", "../.unziplib-backup-0123456789abcdef", {}},
                      UnsafeJournalCase{"BackupFolderNotOurs", "sub", {}}),
    [](const ::testing::TestParamInfo<UnsafeJournalCase>& p) { return std::string(p.param.label); });
// A Unicode Path extra field for the stored name: version, CRC-32 of the
// stored name, the UTF-8 name.
std::string UnicodePathField(const std::string& stored, const std::string& name, uint8_t version = 1,
                             std::optional<uint32_t> crc = std::nullopt)
{
    std::string body(1, static_cast<char>(version));
    const uint32_t sum = crc.value_or(unziplib::Crc32(0, stored.data(), stored.size()));
    for (int i = 0; i < 4; ++i)
        body += static_cast<char>((sum >> (8 * i)) & 0xFF);
    body += name;
    std::string field = "\x75\x70";
    field += static_cast<char>(body.size() & 0xFF);
    field += static_cast<char>(body.size() >> 8);
    return field + body;
}

constexpr uint16_t kUnix = 0x031E;
constexpr uint16_t kMsDos = 0x0014;
constexpr uint16_t kNtfs = 0x0A14;
constexpr uint16_t kVfat = 0x0E14;
constexpr uint16_t kUtf8 = 0x0800;

struct NameCase {
    const char* label;
    std::string stored;
    uint16_t flags;
    uint16_t madeBy;
    std::string extra;
    std::string expected;          // the decoded name
    const char* problem = nullptr; // a fragment of the reason it is refused
};

const std::vector<NameCase>& NameCases()
{
    static const std::vector<NameCase> cases = {
        {"Utf8Flag", "caf\xC3\xA9/\xE6\x97\xA5.txt", kUtf8, kUnix, "", "caf\xC3\xA9/\xE6\x97\xA5.txt"},
        {"Utf8FlagOverlong", "a\xC0\xAF", kUtf8, kUnix, "", "a\xC0\xAF", "not valid UTF-8"},
        {"Utf8FlagSurrogate", "\xED\xA0\x80", kUtf8, kUnix, "", "\xED\xA0\x80", "not valid UTF-8"},
        {"Utf8FlagPastTheLastCharacter", "\xF4\x90\x80\x80", kUtf8, kUnix, "", "\xF4\x90\x80\x80", "not valid UTF-8"},
        {"Utf8FlagCutCharacter", "ab\xE2\x82", kUtf8, kUnix, "", "ab\xE2\x82", "not valid UTF-8"},
        {"Utf8FlagFourBytes", "\xF0\x9F\x98\x80", kUtf8, kUnix, "", "\xF0\x9F\x98\x80"},
        {"Utf8FlagFromMsDosBackslash", "dir\\x", kUtf8, kMsDos, "", "dir/x"},
        {"Cp437FromMsDos",
         "caf\x82\\\x9A"
         "ber",
         0, kMsDos, "",
         "caf\xC3\xA9/\xC3\x9C"
         "ber"},
        {"Cp437FromNtfs", "\xC4\xC5", 0, kNtfs, "", "\xE2\x94\x80\xE2\x94\xBC"},
        {"Cp437FromVfat", "\xE1", 0, kVfat, "", "\xC3\x9F"},
        {"BytesKeptFromUnix", "caf\xE9", 0, kUnix, "", "caf\xE9"},
        {"BytesKeptFromOs2Hpfs", "caf\x82", 0, 0x0614, "", "caf\x82"},
        // Info-ZIP's number for NTFS (APPNOTE's MVS), which Windows XP's
        // compressed folders write: a DOS host, as Python takes it.
        {"Cp437FromHost11", "a\x82", 0, 0x0B14, "", "a\xC3\xA9"},
        {"BackslashFromHost11", "d\\x", 0, 0x0B14, "", "d/x"},
        // UTF-8 without the flag from "MS-DOS", as fastjar and old jar
        // write it, is UTF-8; CP437 bytes that are no UTF-8 stay CP437.
        {"Utf8WithoutFlagFromMsDos", "\xC3\xA4\xC3\xB6\xC3\xBC.txt", 0, kMsDos, "", "\xC3\xA4\xC3\xB6\xC3\xBC.txt"},
        {"Utf8WithoutFlagFromNtfsBackslash", "d\\\xE6\x97\xA5", 0, kNtfs, "", "d/\xE6\x97\xA5"},
        {"Cp437OfTheSameLetters", "\x84\x94\x81.txt", 0, kMsDos, "", "\xC3\xA4\xC3\xB6\xC3\xBC.txt"},
        {"Cp437WithALeadAndContinuationPairLater", "\x84\xC3\xA9", 0, kMsDos, "", "\xC3\xA4\xE2\x94\x9C\xE2\x8C\x90"},
        {"UnicodePathField", "caf\x82", 0, kMsDos, UnicodePathField("caf\x82", "caf\xC3\xA9!"), "caf\xC3\xA9!"},
        {"UnicodePathFieldStaleCrc", "caf\x82", 0, kMsDos, UnicodePathField("old", "other"), "caf\xC3\xA9"},
        {"UnicodePathFieldOtherVersion", "caf\x82", 0, kMsDos, UnicodePathField("caf\x82", "other", 2), "caf\xC3\xA9"},
        {"UnicodePathFieldNotUtf8", "caf\x82", 0, kMsDos, UnicodePathField("caf\x82", "o\xFF"), "caf\xC3\xA9"},
        {"UnicodePathFieldEmpty", "caf\x82", 0, kMsDos, UnicodePathField("caf\x82", ""), "caf\xC3\xA9"},
        {"UnicodePathFieldAfterAnother", "x", 0, kUnix,
         std::string("\x55\x54\x05\x00\x01\x00\x00\x00\x00", 9) + UnicodePathField("x", "\xC3\xA9"), "\xC3\xA9"},
        {"Utf8FlagBeforeUnicodePathField", "a", kUtf8, kUnix, UnicodePathField("a", "b"), "a"},
        {"UnicodePathFieldFromMsDosBackslash", "x", 0, kMsDos, UnicodePathField("x", "d\\\xC3\xA9"), "d/\xC3\xA9"},
        {"UnicodePathFieldFromUnixBackslash", "x", 0, kUnix, UnicodePathField("x", "d\\e"), "d\\e", "backslash"},
        // The field's name is written: the stored Shift-JIS 0x5C does not
        // matter.
        {"UnicodePathFieldOverShiftJis", "\x95\x5C", 0, kUnix, UnicodePathField("\x95\x5C", "\xE8\xA1\xA8"),
         "\xE8\xA1\xA8"},
        {"BackslashFromMsDos", "a\\b\\c", 0, kMsDos, "", "a/b/c"},
        {"ServerPrefixFromMsDos", "\\\\s\\x", 0, kMsDos, "", "//s/x"},
        {"BackslashFromUnix", "a\\b", 0, kUnix, "", "a\\b", "backslash"},
        {"ShiftJisTrailByte", "\x95\x5C\x8E\xA6.txt", 0, kUnix, "", "\x95\x5C\x8E\xA6.txt"},
        {"ShiftJisTrailByteAfterKatakana", "\xB1\x83\x5C", 0, kUnix, "", "\xB1\x83\x5C"},
        {"ShiftJisBareBackslashAfterPair", "\x95\x5C\x5C", 0, kUnix, "", "\x95\x5C\x5C", "backslash"},
        {"ShiftJisBareBackslashFirst", "\x5C\x95\x5C", 0, kUnix, "", "\x5C\x95\x5C", "backslash"},
        {"ShiftJisBackslashAfterKatakana", "\xB1\x5C", 0, kUnix, "", "\xB1\x5C", "backslash"},
        {"ShiftJisLeadWithoutTrail", "\x81\x20\x95\x5C", 0, kUnix, "", "\x81\x20\x95\x5C", "backslash"},
        {"NotShiftJisAtAll", "\xFF\x95\x5C", 0, kUnix, "", "\xFF\x95\x5C", "backslash"},
        // Valid UTF-8 is not read as Shift-JIS: its 0x5C is a backslash.
        {"Utf8BytesWithBackslash", "\xC3\xA9\x5C", 0, kUnix, "", "\xC3\xA9\x5C", "backslash"},
        {"ShiftJisWithUtf8Flag", "\x95\x5C", kUtf8, kUnix, "", "\x95\x5C", "not valid UTF-8"},
    };
    return cases;
}

class NameDecoding : public ::testing::TestWithParam<size_t> {};

TEST_P(NameDecoding, GivesTheNameTheLibraryWrites)
{
    const NameCase& c = NameCases()[GetParam()];
    const auto extra = std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(c.extra.data()), c.extra.size());
    const unziplib::DecodedName decoded = unziplib::DecodeMemberName(c.stored, c.flags, c.madeBy, extra);
    EXPECT_EQ(c.expected, decoded.text);
    if (c.problem == nullptr)
        EXPECT_EQ(nullptr, decoded.problem) << decoded.problem;
    else
        EXPECT_NE(nullptr, decoded.problem != nullptr ? std::strstr(decoded.problem, c.problem) : nullptr)
            << (decoded.problem != nullptr ? decoded.problem : "no problem");
}

INSTANTIATE_TEST_SUITE_P(Table, NameDecoding, ::testing::Range<size_t>(0, NameCases().size()),
                         [](const ::testing::TestParamInfo<size_t>& param) {
                             return std::string(NameCases()[param.param].label);
                         });

struct SplitCase {
    const char* label;
    const char* name;
    const char* refusal; // a fragment of the reason, or null when it is taken
};

std::ostream& operator<<(std::ostream& out, const SplitCase& c)
{
    return out << c.label;
}

class MemberNameChecks : public ::testing::TestWithParam<SplitCase> {};

TEST_P(MemberNameChecks, RefuseWhatWouldBeAbsoluteOnWindowsToo)
{
    const SplitCase& c = GetParam();
    try {
        const unziplib::PathParts parts = unziplib::SplitMemberName(c.name);
        EXPECT_EQ(nullptr, c.refusal) << c.name << " was taken as " << unziplib::JoinParts(parts);
    } catch (const unziplib::UnzipFailure& failure) {
        ASSERT_NE(nullptr, c.refusal) << failure.what();
        EXPECT_EQ(UNZIP_ERR_UNSAFE_NAME, failure.Code());
        EXPECT_NE(std::string::npos, std::string(failure.what()).find(c.refusal)) << failure.what();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, MemberNameChecks,
    ::testing::Values(
        SplitCase{"DriveLetter", "C:/x", "a drive letter"}, SplitCase{"DriveRelative", "c:x", "a drive letter"},
        SplitCase{"DriveLetterAfterDot", "./D:/x", "a drive letter"},
        SplitCase{"DriveLetterAlone", "z:", "a drive letter"}, SplitCase{"ColonLaterInTheName", "dir/c:x", nullptr},
        SplitCase{"DigitAndColon", "1:/x", nullptr}, SplitCase{"ServerPrefix", "//server/share/x", "a //server prefix"},
        SplitCase{"ThreeSlashes", "///x", "absolute path"}, SplitCase{"Absolute", "/x", "absolute path"},
        SplitCase{"Plain", "dir/x.txt", nullptr},
        // Controls and characters that reorder what is shown.
        SplitCase{"Escape", "a\x1b[2Jb", "control character"}, SplitCase{"Delete", "a\x7f", "control character"},
        SplitCase{"C1Csi",
                  "a\xC2\x9B"
                  "2J",
                  "control character"},
        SplitCase{"C1NextLine", "a\xC2\x85", "control character"},
        SplitCase{"RightToLeftOverride", "evil\xE2\x80\xAEtxt.sh", "bidirectional control character"},
        SplitCase{"LeftToRightEmbedding",
                  "\xE2\x80\xAA"
                  "a",
                  "bidirectional control character"},
        SplitCase{"PopDirectionalIsolate", "a/\xE2\x81\xA9", "bidirectional control character"},
        // Letters whose UTF-8 continuation bytes lie in 0x80-0x9F,
        // and Shift-JIS lead bytes there, are no C1 controls.
        SplitCase{"LettersWithLowContinuationBytes",
                  "Gr\xC3\xBC\xC3\x9F"
                  "e/\xC3\x84",
                  nullptr},
        SplitCase{"ShiftJisLeadBytes", "\x83\x5C\x83\x74.txt", nullptr},
        SplitCase{"LeftToRightMark", "a\xE2\x80\x8E", nullptr}),
    [](const ::testing::TestParamInfo<SplitCase>& param) { return std::string(param.param.label); });

// How the library's messages show what they quote: controls and the
// characters that reorder text escaped byte by byte, everything else as it
// is, and a text cut to the room there is never inside an escape or a
// character.
struct ShownCase {
    const char* label;
    std::string text;
    size_t limit;
    std::string shown;
};

std::ostream& operator<<(std::ostream& out, const ShownCase& c)
{
    return out << c.label;
}

class MessageText : public ::testing::TestWithParam<ShownCase> {};

TEST_P(MessageText, ShowsControlsEscaped)
{
    const ShownCase& c = GetParam();
    EXPECT_EQ(c.shown, unziplib::ShownText(c.text, c.limit));
}

INSTANTIATE_TEST_SUITE_P(
    Table, MessageText,
    ::testing::Values(
        ShownCase{"LineEndAndEscape", "l -> x\nZIP message: done\x1b[2K", 100, "l -> x\\x0aZIP message: done\\x1b[2K"},
        ShownCase{"EveryC0AndDelete", std::string("\0\x01\t\r\x1f\x7f", 6), 100, "\\x00\\x01\\x09\\x0d\\x1f\\x7f"},
        ShownCase{"C1InUtf8",
                  "a\xC2\x9B"
                  "2J\xC2\x85",
                  100, "a\\xc2\\x9b2J\\xc2\\x85"},
        ShownCase{"BidirectionalControls", "evil\xE2\x80\xAEtxt.sh \xE2\x81\xA6", 100,
                  "evil\\xe2\\x80\\xaetxt.sh \\xe2\\x81\\xa6"},
        // A byte 0x80-0x9F of no UTF-8 sequence is a C1 control to a
        // terminal that reads 8-bit text.
        ShownCase{"LoneC1Byte",
                  "a\x9B"
                  "2Jb",
                  100, "a\\x9b2Jb"},
        ShownCase{"Utf8LettersStay",
                  "Gr\xC3\xBC\xC3\x9F"
                  "e \xC3\x84 \xE6\x97\xA5 \xF0\x9F\x98\x80",
                  100,
                  "Gr\xC3\xBC\xC3\x9F"
                  "e \xC3\x84 \xE6\x97\xA5 \xF0\x9F\x98\x80"},
        // Bytes of other encodings stay, but for those in 0x80-0x9F (the
        // Shift-JIS lead bytes here): a backslash is no escape.
        ShownCase{"OtherBytes", "caf\xE9 \x95\x5C\x8E\xA6 C:\\dir", 100, "caf\xE9 \\x95\\\\x8e\xA6 C:\\dir"},
        ShownCase{"CutBeforeAnEscape", "abc\x1b", 6, "abc"},
        ShownCase{"CutBeforeACharacter", "ab\xE6\x97\xA5", 4, "ab"}, ShownCase{"CutAtTheRoom", "abcdef", 4, "abcd"}),
    [](const ::testing::TestParamInfo<ShownCase>& param) { return std::string(param.param.label); });

} // namespace

namespace {

// An over-long name is quoted in part, cut before a character (never
// inside a UTF-8 sequence), with its length.
TEST(NameMessages, AnOverlongNameIsCutAtACharacterAndSaysHowLongItIs)
{
    std::string name = "x"; // so that a cut at an even byte count lands inside a character
    while (name.size() < 4100)
        name += "\xC3\xA9"; // é
    try {
        unziplib::SplitMemberName(name);
        FAIL() << "an over-long name is refused";
    } catch (const unziplib::UnzipFailure& failure) {
        const std::string message = failure.what();
        EXPECT_LT(message.size(), 400u) << message;
        EXPECT_NE(std::string::npos, message.find("... (" + std::to_string(name.size()) + " bytes) (name too long)"))
            << message;
        const std::string quoted = message.substr(0, message.find("..."));
        const size_t start = quoted.find(": x");
        ASSERT_NE(std::string::npos, start) << message;
        EXPECT_EQ(0u, (quoted.size() - start - 3) % 2) << "cut inside a character: " << message;
    }
}

} // namespace
