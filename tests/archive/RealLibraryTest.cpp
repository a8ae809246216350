// The component together with the real unzip library.
#include "archive/ZipComponent.h"
#include "platform/gui/Dialogs.h"

#include "RawArchives.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

namespace fs = std::filesystem;
using namespace testsupport;

namespace {

struct Event {
    std::string what;
    bool operator==(const Event&) const = default;
};

TEST(RealLibrary, ExtractsIntoTheBaseFolderAndRaisesTheEventsInOrder)
{
    // Extraction changes the process's current folder (checked below), so the guard sets it back
    // when the test ends.
    CurrentDirGuard restore;
    TempDir dir, dest;
    // 100,000 bytes, enough for several progress steps of 32,768 bytes.
    const std::string big = PseudoRandomBytes(100000);
    MakeZipWithPython(dir / "update.zip",
                      {{"docs/", ""}, {"docs/readme.txt", "read me"}, {"big.bin", big}, {"empty", ""}});
    // An older big.bin is placed first; ExtrOverWrite must replace it with the archive's contents.
    WriteFile(dest / "big.bin", "old contents");

    TZipComponent zip(nullptr);
    zip.SetZipFilename((dir / "update.zip").string());
    // The base folder is given with a trailing slash.
    zip.ExtrBaseDir = dest.Path().string() + "/";
    zip.ExtrOptions = ExtrOpts{ExtrOptsEnum::ExtrDirNames, ExtrOptsEnum::ExtrOverWrite};
    std::vector<std::string> events;
    // Records every progress event under a short text, so order and count can be checked
    // afterwards.
    zip.OnProgress = [&](TObject* Sender, ProgressType Kind, const std::string& Name, std::int32_t Size) {
        EXPECT_EQ(Sender, &zip);
        switch (Kind) {
        case ProgressType::ProgrFileBegin: events.push_back("begin " + Name + " " + std::to_string(Size)); break;
        case ProgressType::ProgrFileStep: events.push_back("step"); break;
        case ProgressType::ProgrBatchEnd: events.push_back("end"); break;
        }
    };
    std::vector<std::string> messages;
    zip.OnMessage = [&](TObject*, std::int32_t Code, const std::string& Message) {
        messages.push_back(std::to_string(Code) + " " + Message);
    };
    zip.ExtractFiles();

    EXPECT_EQ(zip.UnzipResult(), 0);
    // Messages may be raised, but each must carry code 0.
    for (const std::string& m : messages)
        EXPECT_EQ(m.substr(0, 2), "0 ") << "no error expected: " << m;
    EXPECT_EQ(ReadFile(dest / "docs/readme.txt"), "read me");
    EXPECT_EQ(ReadFile(dest / "big.bin"), big);
    EXPECT_TRUE(fs::is_regular_file(dest / "empty"));
    // After extraction the current folder is the base folder.
    EXPECT_EQ(fs::current_path(), dest.Path());

    // Folders carry no data; every file begins before its steps, and the
    // end comes once, last.
    std::vector<std::string> begins;
    for (const std::string& e : events) {
        if (e.rfind("begin ", 0) == 0)
            begins.push_back(e);
    }
    // Sizes come from the uncompressed data: "read me" is 7 bytes, and the folder and the empty
    // file are 0.
    EXPECT_EQ(begins, (std::vector<std::string>{"begin docs/ 0", "begin docs/readme.txt 7", "begin big.bin 100000",
                                                "begin empty 0"}));
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back(), "end");
    EXPECT_EQ(std::count(events.begin(), events.end(), "end"), 1);
    const auto bigAt = std::find(events.begin(), events.end(), "begin big.bin 100000");
    // 100,000 / 32,768 is 3 in integer division (3 × 32,768 = 98,304); the last 1,696 bytes add no
    // step. Steps are counted from big.bin's begin onward, and the empty member behind it adds
    // none.
    EXPECT_EQ(std::count(bigAt, events.end(), "step"), 100000 / 32768) << "a step for every 32,768 bytes";
}

TEST(RealLibrary, RefusedArchiveReportsAnErrorAndChangesNothing)
{
    CurrentDirGuard restore;
    TempDir dir, dest;
    // One member name climbs out of the base folder, so the whole archive is expected to be
    // refused.
    MakeZipWithPython(dir / "update.zip", {{"../escape.txt", "x"}, {"inside.txt", "y"}});
    // inside.txt holds "old" before extraction; the tree check below shows it is not overwritten
    // although its member is harmless.
    WriteFile(dest / "inside.txt", "old");
    const auto before = DescribeTree(dest.Path());

    TZipComponent zip(nullptr);
    zip.SetZipFilename((dir / "update.zip").string());
    zip.ExtrBaseDir = dest.Path().string() + "/";
    zip.ExtrOptions = ExtrOpts{ExtrOptsEnum::ExtrDirNames, ExtrOptsEnum::ExtrOverWrite};
    std::vector<std::int32_t> codes;
    bool ended = false;
    zip.OnMessage = [&](TObject*, std::int32_t Code, const std::string&) { codes.push_back(Code); };
    zip.OnProgress = [&](TObject*, ProgressType Kind, const std::string&, std::int32_t) {
        ended = ended || Kind == ProgressType::ProgrBatchEnd;
    };
    zip.ExtractFiles();

    EXPECT_NE(zip.UnzipResult(), 0);
    // At least one message carries a non-zero code.
    EXPECT_TRUE(std::any_of(codes.begin(), codes.end(), [](std::int32_t c) { return c != 0; }));
    EXPECT_TRUE(ended) << "the end of the batch is reported after a failure too";
    // The base folder's tree is compared before and after; nothing was written or changed.
    EXPECT_EQ(DescribeTree(dest.Path()), before);
    EXPECT_FALSE(fs::exists(dir / "escape.txt"));
}

TEST(RealLibrary, NamesTheVersionOfItsRelease)
{
    // The library reports the version the project was built with.
    EXPECT_STREQ(UnzipLibVersion(), UH_PROJECT_VERSION);
}

// The library's member list entry on its own, as any caller of the C
// interface calls it.
TEST(RealLibrary, TheMemberListEntryListsInArchiveOrderStopsOnRequestAndSaysWhy)
{
    TempDir dir;
    MakeZipWithPython(dir / "a.zip", {{"z-first", "1"}, {"a-second/", ""}, {"m-third", "333"}});
    // Passed to the library as the context and handed back in each member's Context; stopAfter of
    // 100 is never reached with three members.
    struct Seen {
        std::vector<std::string> names;
        std::size_t stopAfter = 100;
    };
    // Returning UNZIP_TRUE asks the library to stop listing. The name is copied from its pointer
    // and length.
    const auto add = [](const TUnzipMemberInfo* Member) -> TUnzipBool {
        auto& seen = *static_cast<Seen*>(Member->Context);
        seen.names.emplace_back(Member->Name, Member->NameLength);
        return seen.names.size() >= seen.stopAfter ? UNZIP_TRUE : UNZIP_FALSE;
    };
    const std::string archive = (dir / "a.zip").string();
    // Filled in first, so a successful call is seen clearing the message to an empty string.
    char message[64] = "untouched";

    Seen all;
    EXPECT_EQ(UnzipListEntry(archive.c_str(), add, &all, message, sizeof message), UNZIP_OK);
    // Archive order, not sorted: z-first comes before a-second/.
    EXPECT_EQ(all.names, (std::vector<std::string>{"z-first", "a-second/", "m-third"}));
    EXPECT_STREQ(message, "");

    Seen stopped;
    stopped.stopAfter = 1;
    // Stopping after the first member ends the call with UNZIP_ERR_ABORTED, and no further member
    // is reported.
    EXPECT_EQ(UnzipListEntry(archive.c_str(), add, &stopped, message, sizeof message), UNZIP_ERR_ABORTED);
    EXPECT_EQ(stopped.names, std::vector<std::string>{"z-first"});

    // Checking alone, and a message cut to the room given.
    WriteFile(dir / "orphan.zip", OrphanHeaderArchive());
    const std::string orphan = (dir / "orphan.zip").string();
    // With no callback and no message buffer, the call only checks the archive.
    EXPECT_EQ(UnzipListEntry(archive.c_str(), nullptr, nullptr, nullptr, 0), UNZIP_OK);
    Seen none;
    char small[16];
    // The 16-byte buffer takes 15 characters and the terminator.
    EXPECT_EQ(UnzipListEntry(orphan.c_str(), add, &none, small, sizeof small), UNZIP_ERR_LOCAL_HEADER);
    // "A local header " is exactly 15 characters.
    EXPECT_STREQ(small, "A local header ");
    // The archive is refused before any member reaches the callback.
    EXPECT_TRUE(none.names.empty()) << "members were reported from an archive that is refused";
    // A path that does not exist gives the open error, not an empty list.
    EXPECT_EQ(UnzipListEntry((dir / "missing.zip").string().c_str(), add, &none, message, sizeof message),
              UNZIP_ERR_OPEN_ARCHIVE);
}

} // namespace
