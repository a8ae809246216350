// Parts of the library's core tested on their own, where the whole-library
// tests cannot reach every case: local-time conversion across offset
// changes, reads served through the archive's read window, the commit's
// journal when it is torn or names a way out of the destination, and the
// decoding and checking of member names byte by byte, and the walk through
// the destination's folders where it stops.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <span>
#include <random>
#include <fcntl.h>
#include <unistd.h>
#include <string>

#include "unziplib/ArchiveFile.h"
#include "unziplib/Crc32.h"
#include "unziplib/Failure.h"
#include "unziplib/FolderCursor.h"
#include "unziplib/Journal.h"
#include "unziplib/MemberNames.h"
#include "unziplib/ModTime.h"
#include "unziplib/NameDecoding.h"
#include "LibraryRun.h"

namespace {

using namespace unziptest;

// Sets TZ for one test and puts the old value back.
class TimeZone {
public:
    explicit TimeZone(const char *zone)
    {
        if (const char *old = std::getenv("TZ"))
            old_ = old;
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    ~TimeZone()
    {
        if (old_)
            ::setenv("TZ", old_->c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }

private:
    std::optional<std::string> old_;
};

uint16_t DosDate(int year, int month, int day)
{
    return static_cast<uint16_t>(((year - 1980) << 9) | (month << 5) | day);
}
uint16_t DosTime(int hour, int minute, int second)
{
    return static_cast<uint16_t>((hour << 11) | (minute << 5) | (second / 2));
}

int64_t Expected(uint16_t date, uint16_t time)
{
    std::tm tm{};
    tm.tm_year = ((date >> 9) & 0x7F) + 80;
    tm.tm_mon = ((date >> 5) & 0x0F) - 1;
    tm.tm_mday = date & 0x1F;
    tm.tm_hour = (time >> 11) & 0x1F;
    tm.tm_min = (time >> 5) & 0x3F;
    tm.tm_sec = (time & 0x1F) * 2;
    tm.tm_isdst = -1;
    return static_cast<int64_t>(std::mktime(&tm));
}

// Whether the clock showed this time at t (not inside a skipped interval).
bool LocalTimeExists(int64_t t, int hour, int minute, int second)
{
    const std::time_t when = static_cast<std::time_t>(t);
    std::tm tm{};
    ::localtime_r(&when, &tm);
    return tm.tm_hour == hour && tm.tm_min == minute && tm.tm_sec == second;
}

struct ZoneCase {
    const char *zone;
    int year, month, day; // a day with a change of offset
};

std::ostream &operator<<(std::ostream &out, const ZoneCase &c)
{
    return out << c.zone << ' ' << c.year << '-' << c.month << '-' << c.day;
}

class DosTimeAcrossOffsetChanges : public ::testing::TestWithParam<ZoneCase> {};

// Every other minute of the days around a change of offset (Berlin at whole
// hours, Lord Howe Island by half an hour, Kathmandu's move by a quarter of
// an hour, UTC) and out-of-range minutes and seconds: what the C library
// gives for that time alone, and a time the clock skipped lands next to
// the gap.
TEST_P(DosTimeAcrossOffsetChanges, MatchesTheCLibraryForEveryTime)
{
    const ZoneCase c = GetParam();
    TimeZone zone(c.zone);
    unziplib::DosTimeConverter converter;
    for (int day = std::max(c.day - 1, 1); day <= std::min(c.day + 1, 31); ++day) {
        const uint16_t date = DosDate(c.year, c.month, day);
        for (int hour = 0; hour < 24; ++hour)
            for (int minute = 0; minute < 60; minute += 2)
                for (int second : {0, 30, 58}) {
                    const uint16_t time = DosTime(hour, minute, second);
                    const int64_t got = converter.ToUnixTime(date, time);
                    const int64_t expected = Expected(date, time);
                    if (LocalTimeExists(expected, hour, minute, second))
                        ASSERT_EQ(got, expected)
                            << c.zone << " " << day << " " << hour << ":" << minute << ":" << second;
                    else // skipped by the clock: either side of the gap will do
                        ASSERT_LE(std::abs(got - expected), 3600);
                }
        for (int minute : {60, 63})
            EXPECT_EQ(converter.ToUnixTime(date, DosTime(1, minute, 62)), Expected(date, DosTime(1, minute, 62)));
    }
}

INSTANTIATE_TEST_SUITE_P(Zones, DosTimeAcrossOffsetChanges,
                         ::testing::Values(ZoneCase{"Europe/Berlin", 2024, 3, 31},
                                           ZoneCase{"Europe/Berlin", 2024, 10, 27},
                                           ZoneCase{"Australia/Lord_Howe", 2024, 4, 7},
                                           ZoneCase{"Australia/Lord_Howe", 2024, 10, 6},
                                           ZoneCase{"Asia/Kathmandu", 1986, 1, 1}, ZoneCase{"UTC", 2024, 6, 1}));

// Reads of every size up to past the window, at offsets near the window's
// edges and the file's end, in an order that jumps back and forth: each
// gives exactly the file's bytes, and a range past the end throws.
TEST(ArchiveReadWindow, GivesTheFilesBytesWhateverTheOrder)
{
    TempDir dir;
    const size_t size = unziplib::ArchiveFile::kWindowSize * 3 + 1234;
    const std::string content = TestBytes(size, 7);
    WriteFile(dir.Path() / "data", content);
    const unziplib::ArchiveFile file((dir.Path() / "data").string());

    std::mt19937 random(1);
    const size_t window = unziplib::ArchiveFile::kWindowSize;
    const size_t most = unziplib::ArchiveFile::kWindowedReadMax;
    std::vector<std::pair<uint64_t, size_t>> reads = {
        {0, 30}, {10, 30}, {window - 10, 30}, {window - 10, 5}, {window, most}, {0, most + 1}, {size - 5, 5},
        {size - most, most}, {5, 0}, {window * 2 - 1, 2}, {0, size}};
    for (int i = 0; i < 2000; ++i) {
        const size_t length = random() % (most + 16);
        reads.push_back({random() % (size - length + 1), length});
    }
    std::string got;
    for (const auto &[offset, length] : reads) {
        got.assign(length, '\0');
        file.ReadExact(offset, got.data(), length, UNZIP_ERR_DATA);
        ASSERT_EQ(got, content.substr(offset, length)) << offset << " + " << length;
    }
    // Short at the end: ReadUpTo gives what there is, ReadExact refuses.
    got.assign(100, '\0');
    EXPECT_EQ(file.ReadUpTo(size - 40, got.data(), 100), 40u);
    EXPECT_EQ(got.substr(0, 40), content.substr(size - 40));
    try {
        file.ReadExact(size - 40, got.data(), 100, UNZIP_ERR_LOCAL_HEADER);
        FAIL() << "a read past the end passed";
    } catch (const unziplib::UnzipFailure &failure) {
        EXPECT_EQ(failure.Code(), UNZIP_ERR_LOCAL_HEADER);
    }
}

// The file shrinks after the window has been read: a read inside the old
// window is served from the copy, one beyond it ends early, and nothing
// reads past what the file holds.
TEST(ArchiveReadWindow, AFileThatShrinksEndsEarly)
{
    TempDir dir;
    const size_t size = unziplib::ArchiveFile::kWindowSize * 2;
    const std::string content = TestBytes(size, 9);
    WriteFile(dir.Path() / "data", content);
    const unziplib::ArchiveFile file((dir.Path() / "data").string());
    std::string got(16, '\0');
    file.ReadExact(0, got.data(), got.size(), UNZIP_ERR_DATA);
    ASSERT_EQ(::truncate((dir.Path() / "data").c_str(), 100), 0);
    try {
        file.ReadExact(size - 16, got.data(), got.size(), UNZIP_ERR_DATA);
        FAIL() << "a read past the file's new end passed";
    } catch (const unziplib::UnzipFailure &failure) {
        EXPECT_EQ(failure.Code(), UNZIP_ERR_READ_ARCHIVE);
    }
}

unziplib::Journal SampleJournal()
{
    using unziplib::StepKind;
    unziplib::Journal journal;
    journal.backupFolder = ".unziplib-backup-0123456789abcdef";
    journal.steps = {{StepKind::Replace, 0, {"a.txt"}},
                     {StepKind::Add, 7, {"sub", "a name with blanks\nand a line end"}},
                     {StepKind::Folder, 12, {"new"}},
                     {StepKind::Replace, 123456789, {"sub", "deeper", "link"}}};
    return journal;
}

TEST(Journal, ReadsBackWhatItWrote)
{
    unziplib::Journal journal = SampleJournal();
    EXPECT_EQ(unziplib::DecodeJournal(unziplib::EncodeJournal(journal)), journal);
    journal.backupFolder.clear(); // nothing replaced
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
    const char *label;
    std::string backupFolder; // when given, in place of the right one
    unziplib::PathParts parts; // else a step's path
};

std::ostream &operator<<(std::ostream &out, const UnsafeJournalCase &c) { return out << c.label; }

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
                      UnsafeJournalCase{"DotPart", "", {"a", ".", "b"}},
                      UnsafeJournalCase{"NoPath", "", {}},
                      UnsafeJournalCase{"NulInAName", "", {std::string("x\0y", 3)}},
                      UnsafeJournalCase{"BackupFolderOutside", "../.unziplib-backup-0123456789abcdef", {}},
                      UnsafeJournalCase{"BackupFolderNotOurs", "sub", {}}),
    [](const ::testing::TestParamInfo<UnsafeJournalCase> &p) { return std::string(p.param.label); });
// A Unicode Path extra field for the stored name: version, CRC-32 of the
// stored name, the UTF-8 name.
std::string UnicodePathField(const std::string &stored, const std::string &name, uint8_t version = 1,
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
    const char *label;
    std::string stored;
    uint16_t flags;
    uint16_t madeBy;
    std::string extra;
    std::string expected;          // the decoded name
    const char *problem = nullptr; // a fragment of the reason it is refused
};

const std::vector<NameCase> &NameCases()
{
    static const std::vector<NameCase> cases = {
        {"Utf8Flag", "caf\xC3\xA9/\xE6\x97\xA5.txt", kUtf8, kUnix, "", "caf\xC3\xA9/\xE6\x97\xA5.txt"},
        {"Utf8FlagOverlong", "a\xC0\xAF", kUtf8, kUnix, "", "a\xC0\xAF", "not valid UTF-8"},
        {"Utf8FlagSurrogate", "\xED\xA0\x80", kUtf8, kUnix, "", "\xED\xA0\x80", "not valid UTF-8"},
        {"Utf8FlagPastTheLastCharacter", "\xF4\x90\x80\x80", kUtf8, kUnix, "", "\xF4\x90\x80\x80",
         "not valid UTF-8"},
        {"Utf8FlagCutCharacter", "ab\xE2\x82", kUtf8, kUnix, "", "ab\xE2\x82", "not valid UTF-8"},
        {"Utf8FlagFourBytes", "\xF0\x9F\x98\x80", kUtf8, kUnix, "", "\xF0\x9F\x98\x80"},
        {"Utf8FlagFromMsDosBackslash", "dir\\x", kUtf8, kMsDos, "", "dir/x"},
        {"Cp437FromMsDos", "caf\x82\\\x9A" "ber", 0, kMsDos, "", "caf\xC3\xA9/\xC3\x9C" "ber"},
        {"Cp437FromNtfs", "\xC4\xC5", 0, kNtfs, "", "\xE2\x94\x80\xE2\x94\xBC"},
        {"Cp437FromVfat", "\xE1", 0, kVfat, "", "\xC3\x9F"},
        {"BytesKeptFromUnix", "caf\xE9", 0, kUnix, "", "caf\xE9"},
        {"BytesKeptFromOs2Hpfs", "caf\x82", 0, 0x0614, "", "caf\x82"},
        // Info-ZIP's number for NTFS is APPNOTE's MVS: not a DOS host here.
        {"BytesKeptFromHost11", "a\x82", 0, 0x0B14, "", "a\x82"},
        {"UnicodePathField", "caf\x82", 0, kMsDos, UnicodePathField("caf\x82", "caf\xC3\xA9!"), "caf\xC3\xA9!"},
        {"UnicodePathFieldStaleCrc", "caf\x82", 0, kMsDos, UnicodePathField("old", "other"), "caf\xC3\xA9"},
        {"UnicodePathFieldOtherVersion", "caf\x82", 0, kMsDos, UnicodePathField("caf\x82", "other", 2),
         "caf\xC3\xA9"},
        {"UnicodePathFieldNotUtf8", "caf\x82", 0, kMsDos, UnicodePathField("caf\x82", "o\xFF"), "caf\xC3\xA9"},
        {"UnicodePathFieldEmpty", "caf\x82", 0, kMsDos, UnicodePathField("caf\x82", ""), "caf\xC3\xA9"},
        {"UnicodePathFieldAfterAnother", "x", 0, kUnix,
         std::string("\x55\x54\x05\x00\x01\x00\x00\x00\x00", 9) + UnicodePathField("x", "\xC3\xA9"), "\xC3\xA9"},
        {"Utf8FlagBeforeUnicodePathField", "a", kUtf8, kUnix, UnicodePathField("a", "b"), "a"},
        {"UnicodePathFieldFromMsDosBackslash", "x", 0, kMsDos, UnicodePathField("x", "d\\\xC3\xA9"),
         "d/\xC3\xA9"},
        {"UnicodePathFieldFromUnixBackslash", "x", 0, kUnix, UnicodePathField("x", "d\\e"), "d\\e",
         "backslash"},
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
    const NameCase &c = NameCases()[GetParam()];
    const auto extra = std::span<const uint8_t>(reinterpret_cast<const uint8_t *>(c.extra.data()), c.extra.size());
    const unziplib::DecodedName decoded = unziplib::DecodeMemberName(c.stored, c.flags, c.madeBy, extra);
    EXPECT_EQ(c.expected, decoded.text);
    if (c.problem == nullptr)
        EXPECT_EQ(nullptr, decoded.problem) << decoded.problem;
    else
        EXPECT_NE(nullptr, decoded.problem != nullptr ? std::strstr(decoded.problem, c.problem) : nullptr)
            << (decoded.problem != nullptr ? decoded.problem : "no problem");
}

INSTANTIATE_TEST_SUITE_P(Table, NameDecoding, ::testing::Range<size_t>(0, NameCases().size()),
                         [](const ::testing::TestParamInfo<size_t> &param) {
                             return std::string(NameCases()[param.param].label);
                         });

// Every byte of CP437's upper half decodes to what Python's codec gives.
TEST(NameDecodingCp437, EveryUpperByteAsPythonReadsIt)
{
    TempDir dir;
    const fs::path out = dir / "cp437";
    ASSERT_EQ(0, Python("import sys\n"
                        "open(sys.argv[1], 'wb').write(b'\\n'.join(bytes([b]).decode('cp437').encode() "
                        "for b in range(128, 256)))\n",
                        {out.string()}));
    const std::string expected = ReadFile(out);
    std::string got;
    for (int b = 128; b < 256; ++b) {
        if (b != 128)
            got += '\n';
        got += unziplib::DecodeMemberName(std::string(1, static_cast<char>(b)), 0, kMsDos, {}).text;
    }
    EXPECT_EQ(expected, got);
}

struct SplitCase {
    const char *label;
    const char *name;
    const char *refusal; // a fragment of the reason, or null when it is taken
};

std::ostream &operator<<(std::ostream &out, const SplitCase &c) { return out << c.label; }

class MemberNameChecks : public ::testing::TestWithParam<SplitCase> {};

TEST_P(MemberNameChecks, RefuseWhatWouldBeAbsoluteOnWindowsToo)
{
    const SplitCase &c = GetParam();
    try {
        const unziplib::PathParts parts = unziplib::SplitMemberName(c.name);
        EXPECT_EQ(nullptr, c.refusal) << c.name << " was taken as " << unziplib::JoinParts(parts);
    } catch (const unziplib::UnzipFailure &failure) {
        ASSERT_NE(nullptr, c.refusal) << failure.what();
        EXPECT_EQ(UNZIP_ERR_UNSAFE_NAME, failure.Code());
        EXPECT_NE(std::string::npos, std::string(failure.what()).find(c.refusal)) << failure.what();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, MemberNameChecks,
    ::testing::Values(SplitCase{"DriveLetter", "C:/x", "a drive letter"},
                      SplitCase{"DriveRelative", "c:x", "a drive letter"},
                      SplitCase{"DriveLetterAfterDot", "./D:/x", "a drive letter"},
                      SplitCase{"DriveLetterAlone", "z:", "a drive letter"},
                      SplitCase{"ColonLaterInTheName", "dir/c:x", nullptr},
                      SplitCase{"DigitAndColon", "1:/x", nullptr},
                      SplitCase{"ServerPrefix", "//server/share/x", "a //server prefix"},
                      SplitCase{"ThreeSlashes", "///x", "absolute path"},
                      SplitCase{"Absolute", "/x", "absolute path"},
                      SplitCase{"Plain", "dir/x.txt", nullptr}),
    [](const ::testing::TestParamInfo<SplitCase> &param) { return std::string(param.param.label); });

// Where the walk through the destination's folders stops, for a cursor
// that only looks: each path alone, and all of them one after another
// through one cursor, which keeps folders open and remembers a missing one.
struct WalkCase {
    const char *label;
    const char *path;                    // the folders to open, below the tree of WalkFixture
    unziplib::FolderCursor::Found::Stop stop;
    size_t part;                         // where it stops
};

std::ostream &operator<<(std::ostream &out, const WalkCase &c) { return out << c.label; }

using Stop = unziplib::FolderCursor::Found::Stop;

const std::vector<WalkCase> &WalkCases()
{
    static const std::vector<WalkCase> cases = {
        {"ThereAll", "dir/sub", Stop::None, 0},
        {"MissingAtTheTop", "gone/a/b", Stop::Missing, 0},
        {"InsideTheSameMissingFolder", "gone/c", Stop::Missing, 0},
        {"MissingBelowAFolder", "dir/gone/a", Stop::Missing, 1},
        {"ThereAgainAfterAMissingOne", "dir/sub", Stop::None, 0},
        {"ALinkToAFolder", "dir/link/x", Stop::Link, 1},
        {"AFile", "file/x", Stop::NotFolder, 0},
        {"AFileDeeper", "dir/sub/file", Stop::NotFolder, 2},
        {"TheTopItself", "", Stop::None, 0},
    };
    return cases;
}

class FolderWalk : public ::testing::TestWithParam<WalkCase> {
protected:
    FolderWalk()
    {
        WriteFile(work_ / "dir/sub/file", "x");
        WriteFile(work_ / "file", "x");
        fs::create_symlink("sub", work_ / "dir/link");
        root_ = ::open(work_.Path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    }
    ~FolderWalk() override { ::close(root_); }

    static void Expect(unziplib::FolderCursor &cursor, const WalkCase &c)
    {
        const unziplib::PathParts parts = c.path[0] == '\0' ? unziplib::PathParts{}
                                                            : unziplib::SplitMemberName(c.path);
        const unziplib::FolderCursor::Found found = cursor.Find(parts, parts.size());
        EXPECT_EQ(static_cast<int>(c.stop), static_cast<int>(found.stop)) << c.label;
        if (c.stop == Stop::None) {
            EXPECT_GE(found.fd, 0) << c.label;
        } else {
            EXPECT_EQ(c.part, found.part) << c.label;
            EXPECT_EQ(-1, found.fd) << c.label;
        }
    }

    TempDir work_;
    int root_ = -1;
};

TEST_P(FolderWalk, StopsWhereAPartIsNoFolder)
{
    unziplib::FolderCursor cursor(root_, 0, unziplib::FolderCursor::Use::Look);
    Expect(cursor, GetParam());
}

TEST_F(FolderWalk, OneCursorGivesEachPathWhatItGivesAlone)
{
    unziplib::FolderCursor cursor(root_, 0, unziplib::FolderCursor::Use::Look);
    for (const WalkCase &c : WalkCases())
        Expect(cursor, c);
}

INSTANTIATE_TEST_SUITE_P(Table, FolderWalk, ::testing::ValuesIn(WalkCases()),
                         [](const ::testing::TestParamInfo<WalkCase> &param) { return std::string(param.param.label); });

} // namespace
