// Parts of the library's core tested on their own, where the whole-library
// tests cannot reach every case: local-time conversion across offset
// changes, reads served through the archive's read window, CP437 names as
// Python reads them, and the walk through the destination's folders where it
// stops. The parts that need no system of their own (the journal, the names'
// decoding and checks) are in PortableCoreTests.cpp, which the Windows build
// runs too.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <unistd.h>

#include "LibraryRun.h"
#include "unziplib/ArchiveFile.h"
#include "unziplib/Failure.h"
#include "unziplib/FolderCursor.h"
#include "unziplib/MemberNames.h"
#include "unziplib/ModTime.h"
#include "unziplib/NameDecoding.h"

namespace {

using namespace unziptest;

// Sets TZ for one test and puts the old value back.
class TimeZone {
public:
    explicit TimeZone(const char* zone)
    {
        if (const char* old = std::getenv("TZ"))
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
    const char* zone;
    int year, month, day; // a day with a change of offset
};

std::ostream& operator<<(std::ostream& out, const ZoneCase& c)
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
        {0, 30},       {10, 30},      {window - 10, 30},   {window - 10, 5}, {window, most},
        {0, most + 1}, {size - 5, 5}, {size - most, most}, {5, 0},           {window * 2 - 1, 2},
        {0, size}};
    for (int i = 0; i < 2000; ++i) {
        const size_t length = random() % (most + 16);
        reads.push_back({random() % (size - length + 1), length});
    }
    std::string got;
    for (const auto& [offset, length] : reads) {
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
    } catch (const unziplib::UnzipFailure& failure) {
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
    } catch (const unziplib::UnzipFailure& failure) {
        EXPECT_EQ(failure.Code(), UNZIP_ERR_READ_ARCHIVE);
    }
}

constexpr uint16_t kMsDos = 0x0014; // made by MS-DOS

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

// Where the walk through the destination's folders stops, for a cursor
// that only looks: each path alone, and all of them one after another
// through one cursor, which keeps folders open and remembers a missing one.
struct WalkCase {
    const char* label;
    const char* path; // the folders to open, below the tree of WalkFixture
    unziplib::FolderCursor::Found::Stop stop;
    size_t part; // where it stops
};

std::ostream& operator<<(std::ostream& out, const WalkCase& c)
{
    return out << c.label;
}

using Stop = unziplib::FolderCursor::Found::Stop;

const std::vector<WalkCase>& WalkCases()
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

    static void Expect(unziplib::FolderCursor& cursor, const WalkCase& c)
    {
        const unziplib::PathParts parts = c.path[0] == '\0' ? unziplib::PathParts{} : unziplib::SplitMemberName(c.path);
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
    for (const WalkCase& c : WalkCases())
        Expect(cursor, c);
}

INSTANTIATE_TEST_SUITE_P(Table, FolderWalk, ::testing::ValuesIn(WalkCases()),
                         [](const ::testing::TestParamInfo<WalkCase>& param) {
                             return std::string(param.param.label);
                         });

} // namespace
