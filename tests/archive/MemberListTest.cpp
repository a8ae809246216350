// The member list read from an archive's local headers, over archives made by
// real tools and then cut or patched.
#include "archive/ZipComponent.h"
#include "platform/system/Exceptions.h"

#include "RawArchives.h"
#include "TestSupport.h"
#include "ToolArchives.h"

#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace testsupport;

namespace {

// Writes v into the four bytes starting at at, lowest byte first, in place. The string must
// already hold at + 4 bytes, since operator[] never grows it. For example, 0xFFFFFFF0 written at
// 18 gives F0 FF FF FF in bytes 18 to 21.
void PutLe32(std::string& bytes, std::size_t at, std::uint32_t v)
{
    // Byte i takes bits 8i to 8i + 7 of v.
    for (int i = 0; i < 4; ++i)
        bytes[at + static_cast<std::size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

// A stored archive made by Python's zipfile: "a.txt" holding "hello" (its
// local header and data take bytes 0 to 39) and "dir/b.bin" holding 100 bytes
// (bytes 40 to 178); the central directory starts at 179.
struct SampleArchive {
    std::string bytes;
    // 30 bytes of fixed local header, the 5-byte name and 5 bytes of data give 40. The second
    // member adds 30 + 9 + 100 = 139, so the central directory starts at 40 + 139 = 179.
    static constexpr std::size_t FirstMemberEnd = 40;
    static constexpr std::size_t CentralStart = 179;

    // The archive is built in a temporary folder and read back. Only its bytes are kept, so every
    // case works on an in-memory copy.
    SampleArchive()
    {
        TempDir dir;
        MakeZipWithPython(dir / "s.zip", {{"a.txt", "hello"}, {"dir/b.bin", std::string(100, 'b')}}, true);
        bytes = ReadFile(dir / "s.zip");
    }
    // Bytes 0 to 39: the first member's local header and data, with no central directory or end
    // record behind them.
    std::string FirstMember() const { return bytes.substr(0, FirstMemberEnd); }
    // A zipfile archive with no members: the cases rely on it being only the end record, 22 bytes
    // long, as DataEndsExactly22BytesBeforeTheEnd and the 21-byte cut show.
    static std::string EmptyArchive()
    {
        TempDir dir;
        MakeZipWithPython(dir / "e.zip", {});
        return ReadFile(dir / "e.zip");
    }
};

struct ListCase {
    const char* name;
    // Builds the bytes written to disk from the shared sample, which it must not change; patching
    // cases copy the bytes first.
    std::function<std::string(const SampleArchive&)> make;
    const char* error; // nullptr: no error
    // The names expected in DirEntries after the read, error or not; members listed before a
    // failure stay in the list.
    std::vector<std::string> members;
    // Whether OnDirUpdate fires, exactly once; the table sets it only for cases without an error.
    bool dirUpdate;
};
UH_CASE_PRINTED_AS(ListCase, name)

class MemberListTable : public ::testing::TestWithParam<ListCase> {};

TEST_P(MemberListTable, ListsMembersAndRaisesTheDocumentedError)
{
    // A function-local static, so zipfile runs once for all cases of the table instead of once per
    // case.
    static const SampleArchive sample;
    const ListCase& c = GetParam();
    // Guards the offsets every case uses: if the tool laid the archive out differently, the
    // central directory signature would not sit at CentralStart and the patches would hit the
    // wrong bytes.
    ASSERT_EQ(sample.bytes.substr(SampleArchive::CentralStart, 4), std::string("PK\x01\x02", 4));

    TempDir dir;
    const fs::path archive = dir / "update.zip";
    WriteFile(archive, c.make(sample));

    TZipComponent zip(nullptr);
    int dirUpdates = 0;
    // Checks that the event names this component as its sender, and counts how often it fires.
    zip.OnDirUpdate = [&](TObject* Sender) {
        EXPECT_EQ(Sender, &zip);
        ++dirUpdates;
    };
    // Only EStreamError is caught, so any other exception type escapes and fails the case. The
    // message is compared exactly, so "Zip File" and "Zip file" in the table are different
    // expectations.
    if (c.error) {
        try {
            zip.SetZipFilename(archive.string());
            // Reached only when SetZipFilename returns without raising.
            ADD_FAILURE() << "no error raised";
        } catch (const EStreamError& e) {
            EXPECT_STREQ(e.ClassName(), "EStreamError");
            EXPECT_EQ(e.Message(), c.error);
        }
    } else {
        EXPECT_NO_THROW(zip.SetZipFilename(archive.string()));
    }
    // Read after the call whether or not it raised; CutBehindAMembersData, for instance, expects
    // both members although error 3 is raised.
    std::vector<std::string> names;
    for (int i = 0; i < zip.DirEntries.Count(); ++i)
        names.push_back(zip.DirEntries[i]->FileName);
    EXPECT_EQ(names, c.members);
    EXPECT_EQ(dirUpdates, c.dirUpdate ? 1 : 0);
    // Even a refused archive leaves its path as the component's file name.
    EXPECT_EQ(zip.ZipFilename(), archive.string()) << "the path stays stored, error or not";
}

// The local header signature, used to plant a header that stops inside its fixed part.
const std::string PK34("PK\x03\x04", 4);

// Each case is named after its entry, so a failure names the archive shape that broke.
INSTANTIATE_TEST_SUITE_P(
    Archives, MemberListTable,
    ::testing::Values(
        ListCase{"WholeArchive", [](const SampleArchive& s) { return s.bytes; }, nullptr, {"a.txt", "dir/b.bin"}, true},
        ListCase{
            "OnlyAnEndRecord", [](const SampleArchive&) { return SampleArchive::EmptyArchive(); }, nullptr, {}, true},
        ListCase{
            "ZeroLength", [](const SampleArchive&) { return std::string(); }, "Error 1 reading Zip File", {}, false},
        ListCase{"NoSignatureAtAnyMultipleOfFour",
                 [](const SampleArchive&) { return std::string(2, 'x') + "PK\x05\x06" + std::string(58, 'x'); },
                 "Error 1 reading Zip File",
                 {},
                 false},
        ListCase{"CutBehindAMembersData",
                 [](const SampleArchive& s) { return s.bytes.substr(0, SampleArchive::CentralStart); },
                 "Error 3 reading Zip file",
                 {"a.txt", "dir/b.bin"},
                 false},
        ListCase{"TrailingBytesWithoutSignature",
                 [](const SampleArchive& s) {
                     // The cut drops the central directory and end record at 179; the 24 zero
                     // bytes put in their place carry no end signature, so the read fails with
                     // error 1 after both members were listed.
                     return s.bytes.substr(0, SampleArchive::CentralStart) + std::string(24, '\0');
                 },
                 "Error 1 reading Zip File",
                 {"a.txt", "dir/b.bin"},
                 false},
        ListCase{"HeaderNotAtAMultipleOfFour",
                 [](const SampleArchive& s) {
                     // The second member's header lies 2 bytes off the 4-byte steps.
                     return s.FirstMember() + std::string(2, '\0') +
                            s.bytes.substr(SampleArchive::FirstMemberEnd,
                                           SampleArchive::CentralStart - SampleArchive::FirstMemberEnd) +
                            std::string(24, '\0');
                 },
                 "Error 1 reading Zip File",
                 {"a.txt"},
                 false},
        // The walk's bounds test passes, but the header lies in front of the
        // archive the central directory describes (no member): refused.
        ListCase{"DataEndsExactly22BytesBeforeTheEnd",
                 [](const SampleArchive& s) { return s.FirstMember() + SampleArchive::EmptyArchive(); },
                 "Error 6 reading Zip file: A local header does not match the central directory: a local header of "
                 "no member at byte 0, in front of the archive's first member",
                 {"a.txt"},
                 false},
        ListCase{"DataEnds21BytesBeforeTheEnd",
                 [](const SampleArchive& s) { return s.FirstMember() + SampleArchive::EmptyArchive().substr(0, 21); },
                 "Error 3 reading Zip file",
                 {"a.txt"},
                 false},
        ListCase{"CompressedSizeOverflows32Bits",
                 [](const SampleArchive& s) {
                     // Copied, so the shared sample stays whole for the other cases.
                     std::string b = s.bytes;
                     // Byte 18 is the first local header's compressed size field. 35 is the fixed
                     // part plus the 5-byte name; 35 + 0xFFFFFFF0 is 0x100000013, whose low 32
                     // bits are 19. The table expects error 3 with only a.txt listed.
                     PutLe32(b, 18, 0xFFFFFFF0u); // 35 + this wraps to 19 in 32 bits
                     return b;
                 },
                 "Error 3 reading Zip file",
                 {"a.txt"},
                 false},
        ListCase{"NameOfLengthZero",
                 [](const SampleArchive&) {
                     // The name is left at its default; the expected list {""} shows it stored
                     // with length zero.
                     RawMember m;
                     m.data = "hello";
                     // BuildArchive writes the local headers and central directory from the
                     // members given.
                     return BuildArchive({m});
                 },
                 nullptr,
                 {""},
                 true},
        // In both headers: the archive is whole, and the name shown ends
        // before the zero byte.
        ListCase{"NameHoldingAZeroByte",
                 [](const SampleArchive& s) {
                     // Copied, so the shared sample stays whole for the other cases.
                     std::string b = s.bytes;
                     // The name starts after the 30-byte fixed part of the local header, so byte
                     // 31 is its second character.
                     b[30 + 1] = '\0'; // "a\0txt"
                     // The central header's fixed part is 46 bytes, so 179 + 46 + 1 = 226 is the
                     // same character in the central directory's copy of the name.
                     b[SampleArchive::CentralStart + 46 + 1] = '\0';
                     return b;
                 },
                 nullptr,
                 {"a", "dir/b.bin"},
                 true},
        // The local headers and the central directory disagree: what the walk
        // lists is not what the library would extract.
        ListCase{"NameHoldingAZeroByteInTheLocalHeaderOnly",
                 [](const SampleArchive& s) {
                     // Copied, so the shared sample stays whole for the other cases.
                     std::string b = s.bytes;
                     // Only the local copy is patched, so the central directory still names a.txt
                     // while the walk lists "a".
                     b[30 + 1] = '\0';
                     return b;
                 },
                 "Error 6 reading Zip file: A local header does not match the central directory: a.txt: the local "
                 "header names a different member",
                 {"a", "dir/b.bin"},
                 false},
        ListCase{"OrphanLocalHeaderBetweenTwoMembers",
                 [](const SampleArchive&) { return OrphanHeaderArchive(); },
                 "Error 6 reading Zip file: A local header does not match the central directory: a local header of "
                 "no member: bytes 55 to 119, behind README.txt",
                 {"README.txt", "README-harmless.txt"},
                 false},
        ListCase{"HiddenGapBetweenTwoMembers",
                 [](const SampleArchive&) { return HiddenGapArchive(std::string(8, 'x')); },
                 "Error 6 reading Zip file: A local header does not match the central directory: bytes that belong "
                 "to no member: bytes 41 to 48, behind one.txt",
                 {"one.txt", "two.txt"},
                 false},
        ListCase{"HeaderCutInItsFixedPart",
                 [](const SampleArchive& s) {
                     // The planted header starts at 40 + 24 = 64, a multiple of four, but holds
                     // only 4 + 10 = 14 of its 30 fixed bytes, so the read stops with error 2
                     // behind a.txt.
                     return s.FirstMember() + std::string(24, '\0') + PK34 + std::string(10, '\0');
                 },
                 "Error 2 reading Zip file",
                 {"a.txt"},
                 false},
        ListCase{"HeaderCutInItsName",
                 [](const SampleArchive& s) { return s.bytes.substr(0, SampleArchive::FirstMemberEnd + 30 + 4); },
                 "Error 2 reading Zip file",
                 {"a.txt"},
                 false}),
    [](const ::testing::TestParamInfo<ListCase>& p) { return std::string(p.param.name); });

// Archives as real tools write them, streamed and zip64 ones included: the
// list holds every member, as a peer lists them.
class ToolArchiveList : public ::testing::TestWithParam<ToolArchive> {};

// The listed names must equal unzip's list in the same order; unlike the zip test further down,
// nothing is sorted.
TEST_P(ToolArchiveList, ListsEveryMemberInArchiveOrder)
{
    TempDir dir;
    MakeSampleTree(dir.Path());
    // Built from the sample tree, using the tool and options the parameter names.
    const fs::path archive = MakeToolArchive(GetParam(), dir.Path());
    TZipComponent zip(nullptr);
    int dirUpdates = 0;
    zip.OnDirUpdate = [&](TObject*) { ++dirUpdates; };
    ASSERT_NO_THROW(zip.SetZipFilename(archive.string()));
    std::vector<std::string> names;
    for (int i = 0; i < zip.DirEntries.Count(); ++i)
        names.push_back(zip.DirEntries[i]->FileName);
    EXPECT_EQ(names, ListedByUnzip(archive));
    // A successful read raises OnDirUpdate once, whatever the tool.
    EXPECT_EQ(dirUpdates, 1);
}

// One case per entry of ToolArchives(), named after it.
INSTANTIATE_TEST_SUITE_P(Tools, ToolArchiveList, ::testing::ValuesIn(ToolArchives()),
                         [](const ::testing::TestParamInfo<ToolArchive>& p) { return std::string(p.param.name); });

// The list shows each member under the name the library writes it as, not
// as its bytes are stored.
struct NamedCase {
    const char* name;
    // Receives the case's temporary folder, for cases that need a tool to write files.
    std::function<std::string(const fs::path& Dir)> make; // the archive's bytes
    std::vector<std::string> listed;
};

UH_CASE_PRINTED_AS(NamedCase, name)

std::string Le16(std::uint16_t v)
{
    // Lowest byte first; for example, 0x7075 gives the bytes 0x75, 0x70.
    return {static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)};
}

std::string Le32(std::uint32_t v)
{
    // The low 16 bits go first, then the high 16 bits, which gives the four bytes lowest first.
    return Le16(static_cast<std::uint16_t>(v & 0xFFFF)) + Le16(static_cast<std::uint16_t>(v >> 16));
}

// One member holding "x" under its name exactly as stored. Host goes in the high byte of the
// version-made-by field and 20 in the low byte.
RawMember DosMember(const std::string& Stored, std::uint16_t Host = 0)
{
    RawMember m;
    m.name = Stored;
    m.data = "x";
    // For example, Host 10 gives 10 << 8 | 20 = 2580.
    m.madeBy = static_cast<std::uint16_t>(Host << 8 | 20);
    m.externalAttributes = 0x20; // the archive bit, as MS-DOS tools set it
    return m;
}

class NamesAsWritten : public ::testing::TestWithParam<NamedCase> {};

TEST_P(NamesAsWritten, AreTheNamesTheLibraryWrites)
{
    TempDir dir;
    const fs::path archive = dir / "update.zip";
    WriteFile(archive, GetParam().make(dir.Path()));
    TZipComponent zip(nullptr);
    // ASSERT, so a read that raises ends the case before names are compared.
    ASSERT_NO_THROW(zip.SetZipFilename(archive.string()));
    std::vector<std::string> names;
    for (int i = 0; i < zip.DirEntries.Count(); ++i)
        names.push_back(zip.DirEntries[i]->FileName);
    EXPECT_EQ(names, GetParam().listed);
}

INSTANTIATE_TEST_SUITE_P(
    Archives, NamesAsWritten,
    ::testing::Values(NamedCase{"Cp437FromMsDos",
                                [](const fs::path&) {
                                    // The literal is split so the escape stops after 9A; joined,
                                    // the hex escape would take the following "be" as further hex
                                    // digits.
                                    return BuildArchive({DosMember("caf\x82/\x9A"
                                                                   "berblick.txt")});
                                },
                                {"caf\u00e9/\u00dcberblick.txt"}},
                      NamedCase{"BackslashesFromNtfs",
                                [](const fs::path&) { return BuildArchive({DosMember("docs\\read me.txt", 10)}); },
                                {"docs/read me.txt"}},
                      NamedCase{"UnicodePathField",
                                [](const fs::path&) {
                                    // The stored name is kept as written; the expected list shows
                                    // the name taken from the extra field instead.
                                    RawMember m = DosMember("old?name.txt", 3);
                                    // 10 bytes in UTF-8, because the one accented letter takes
                                    // two.
                                    const std::string utf8 = "na\u00efve.txt";
                                    // A version byte of 1, then the CRC of the stored name, then
                                    // the UTF-8 name: 1 + 4 + 10 = 15 bytes.
                                    const std::string field = std::string(1, '\x01') + Le32(Crc(m.name)) + utf8;
                                    // The block is its 2-byte id, its 2-byte length (15 here) and
                                    // the field, 19 bytes in all, placed in the central directory
                                    // only.
                                    m.centralExtra =
                                        Le16(0x7075) + Le16(static_cast<std::uint16_t>(field.size())) + field;
                                    return BuildArchive({m});
                                },
                                {"na\u00efve.txt"}},
                      // A script in front whose length is no multiple of 4, offsets not
                      // adjusted: the walk starts where the central directory says the
                      // archive does.
                      NamedCase{
                          "ScriptInFront",
                          [](const fs::path& Dir) {
                              // The folder entry "b/" is listed with its trailing slash, as the
                              // expected list shows.
                              MakeZipWithPython(Dir / "plain.zip", {{"a.txt", "a"}, {"b/", ""}, {"b/c.txt", "c"}});
                              // The prefix is 10 + 7 = 17 bytes, and 17 is not a multiple of four;
                              // the archive's own offsets are left as zipfile wrote them.
                              return "#!/bin/sh\nexit 0\n" + ReadFile(Dir / "plain.zip");
                          },
                          {"a.txt", "b/", "b/c.txt"}}),
    [](const ::testing::TestParamInfo<NamedCase>& p) { return std::string(p.param.name); });

TEST(MemberList, ArchiveMadeByZipListsFoldersInArchiveOrder)
{
    TempDir dir;
    fs::create_directories(dir / "src/sub");
    WriteFile(dir / "src/one.txt", "1");
    WriteFile(dir / "src/sub/two.txt", "22");
    // Runs the zip tool in the temporary folder, recursing into src; its exit status must be zero.
    ASSERT_EQ(testsupport::Run("cd " + Quote(dir.Path().string()) + " && zip -qr a.zip src"), 0);

    TZipComponent zip(nullptr);
    zip.SetZipFilename((dir / "a.zip").string());
    std::vector<std::string> names;
    for (int i = 0; i < zip.DirEntries.Count(); ++i)
        names.push_back(zip.DirEntries[i]->FileName);
    std::vector<std::string> expected = {"src/", "src/one.txt", "src/sub/", "src/sub/two.txt"};
    // Sorted before comparing, so the order zip chose does not matter; only the set of entries,
    // folder entries included, is checked.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, expected);
}

TEST(MemberList, HeaderFieldsAreCarriedAsRead)
{
    TempDir dir;
    // No third argument, unlike the stored sample: the member is deflated, as the method 8 checked
    // below shows.
    MakeZipWithPython(dir / "a.zip", {{"x.txt", std::string(1000, 'x')}});
    TZipComponent zip(nullptr);
    zip.SetZipFilename((dir / "a.zip").string());
    ASSERT_EQ(zip.DirEntries.Count(), 1);
    const ZipDirEntry& e = *zip.DirEntries[0];
    EXPECT_EQ(e.CompressionMethod, 8);
    EXPECT_EQ(e.UncompressedSize, 1000u);
    // 1000 identical bytes deflate to fewer than 1000.
    EXPECT_LT(e.CompressedSize, 1000u);
    // The length of "x.txt".
    EXPECT_EQ(e.FileNameLength, 5);
    EXPECT_NE(e.Crc32, 0u);
}

// The library's zip64 sizes reach the list whole; the local header's 32-bit
// fields hold the zip64 mark, as such a header does.
TEST(MemberList, SizesBeyond32BitsAreListedWhole)
{
    TempDir dir;
    RawMember big;
    big.name = "big.bin";
    big.method = 8;
    big.rawStored = CompressRaw(std::string(1000, '\0'));
    // 5 << 30 is 5,368,709,120 bytes, past the 4,294,967,295 a 32-bit field can hold, so the
    // library writes the size only in its zip64 field.
    big.uncompressedSize = 5ull << 30;
    big.zip64 = true;
    RawMember small;
    small.name = "small.txt";
    small.data = "small";
    WriteFile(dir / "a.zip", BuildArchive({big, small}));
    TZipComponent zip(nullptr);
    zip.SetZipFilename((dir / "a.zip").string());
    ASSERT_EQ(zip.DirEntries.Count(), 2);
    const ZipDirEntry& e = *zip.DirEntries[0];
    EXPECT_EQ(e.FileName, "big.bin");
    EXPECT_EQ(e.UncompressedSize64, 5ull << 30);
    EXPECT_EQ(e.CompressedSize64, big.rawStored->size());
    EXPECT_EQ(e.UncompressedSize, 0xFFFFFFFFu);
    // The 4-byte block head plus two 8-byte sizes is 20.
    EXPECT_EQ(e.ExtraFieldLength, 20) << "the local zip64 field: both sizes";
    EXPECT_EQ(zip.DirEntries[1]->FileName, "small.txt");
    // The member behind the zip64 one is still reached, and its 64-bit size is filled in though it
    // fits in 32 bits.
    EXPECT_EQ(zip.DirEntries[1]->UncompressedSize64, 5u);
}

TEST(MemberList, ReadingTheSameArchiveTwiceDoesNotDoubleTheList)
{
    TempDir dir;
    MakeZipWithPython(dir / "a.zip", {{"one", "1"}, {"two", "2"}});
    TZipComponent zip(nullptr);
    int dirUpdates = 0;
    zip.OnDirUpdate = [&](TObject*) { ++dirUpdates; };
    zip.SetZipFilename((dir / "a.zip").string());
    // The second read replaces the list, so the count stays 2, while the event fires once for each
    // read.
    zip.SetZipFilename((dir / "a.zip").string());
    EXPECT_EQ(zip.DirEntries.Count(), 2);
    EXPECT_EQ(dirUpdates, 2);
}

TEST(MemberList, MissingFileOrFolderGivesAnEmptyListAndNoEvent)
{
    TempDir dir;
    // A path that does not exist and a folder both leave the list empty, raise nothing and fire no
    // event.
    for (const fs::path& path : {dir / "missing.zip", dir.Path()}) {
        TZipComponent zip(nullptr);
        bool raised = false;
        zip.OnDirUpdate = [&](TObject*) { raised = true; };
        EXPECT_NO_THROW(zip.SetZipFilename(path.string()));
        EXPECT_EQ(zip.DirEntries.Count(), 0);
        EXPECT_FALSE(raised);
    }
}

TEST(MemberList, AFileHeldByAnotherOpenerRaisesTheOpenError)
{
    TempDir dir;
    const fs::path archive = dir / "a.zip";
    MakeZipWithPython(archive, {{"one", "1"}});

    // Another holder: a child process that keeps an exclusive lock.
    int ready[2];
    // The child writes one byte once it holds the lock; the parent waits for it, so the component
    // opens the file only while the lock is held.
    ASSERT_EQ(pipe(ready), 0);
    const pid_t holder = fork();
    if (holder == 0) {
        // The child opens the archive read-only and takes an exclusive lock on it.
        const int fd = open(archive.c_str(), O_RDONLY);
        flock(fd, LOCK_EX);
        char c = 'x';
        (void)!write(ready[1], &c, 1);
        // The child sleeps until a signal ends it, keeping the lock held meanwhile.
        pause();
        // _exit leaves the child without running exit handlers or flushing the stdio buffers it
        // shares with the parent.
        _exit(0);
    }
    char c;
    // Blocks until the child has taken the lock.
    ASSERT_EQ(read(ready[0], &c, 1), 1);

    TZipComponent zip(nullptr);
    bool raised = false;
    zip.OnDirUpdate = [&](TObject*) { raised = true; };
    try {
        zip.SetZipFilename(archive.string());
        ADD_FAILURE() << "no error raised";
    } catch (const EFOpenError& e) {
        EXPECT_STREQ(e.ClassName(), "EFOpenError");
        // The message carries the archive's path.
        EXPECT_EQ(e.Message(), "Cannot open file " + archive.string());
    }
    EXPECT_EQ(zip.DirEntries.Count(), 0);
    EXPECT_FALSE(raised);
    // Killing and reaping the child ends its process and with it the lock it held on the archive.
    kill(holder, SIGKILL);
    waitpid(holder, nullptr, 0);
    close(ready[0]);
    close(ready[1]);

    // Once the holder is gone the archive opens again.
    zip.SetZipFilename(archive.string());
    // The same component reads the archive once the lock is gone, after the failed attempt.
    EXPECT_EQ(zip.DirEntries.Count(), 1);
}

TEST(MemberList, DesigningComponentStoresThePathOnly)
{
    TempDir dir;
    MakeZipWithPython(dir / "a.zip", {{"one", "1"}});
    TZipComponent zip(nullptr);
    // In designing mode, setting the file name stores the path and reads nothing, so the list
    // stays empty.
    zip.SetDesigning(true);
    zip.SetZipFilename((dir / "a.zip").string());
    EXPECT_EQ(zip.ZipFilename(), (dir / "a.zip").string());
    EXPECT_EQ(zip.DirEntries.Count(), 0);
}

TEST(MemberList, LongNameIsKeptWholeAndTheScanGoesOnBehindIt)
{
    TempDir dir;
    // 300 + 4 = 304 characters.
    const std::string longName = std::string(300, 'n') + ".txt";
    MakeZipWithPython(dir / "a.zip", {{longName, "x"}, {"after", "y"}});
    TZipComponent zip(nullptr);
    zip.SetZipFilename((dir / "a.zip").string());
    ASSERT_EQ(zip.DirEntries.Count(), 2);
    EXPECT_EQ(zip.DirEntries[0]->FileName, longName);
    // The second member is found behind the 304-byte name, so the walk stepped over the whole
    // name.
    EXPECT_EQ(zip.DirEntries[1]->FileName, "after");
}

} // namespace
