// Faults during a run: a full file system, entries that cannot be replaced,
// a damaged last member, a stop answer and an exception from the callback.
// Each must leave the old tree as it was, with no staging or backup folder.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <new>
#include <stdexcept>

#include "LibraryRun.h"

namespace unziptest {
namespace {

const SnapshotOptions kTreeOnly{.fileTimes = true, .folderTimes = false};

// The old tree, and an archive (made by zip, members in this order) that
// replaces some of it, adds a file in a new folder and one in sub/.
void MakeOldTree(const fs::path& dest)
{
    WriteFile(dest / "a.txt", "old a\n");
    WriteFile(dest / "b.txt", "old b\n", 0600);
    WriteFile(dest / "c.txt", "old c\n");
    WriteFile(dest / "sub/s.txt", "old s\n");
    SetModTime(dest / "a.txt", 1600000000);
}

fs::path MakeUpdateArchive(const TempDir& work, size_t bigSize = 100000)
{
    const fs::path src = work / "src";
    WriteFile(src / "a.txt", "new a\n");
    WriteFile(src / "b.txt", TestBytes(bigSize, 3));
    WriteFile(src / "c.txt", "new c\n");
    WriteFile(src / "new/d.txt", "new d\n");
    WriteFile(src / "sub/s.txt", "new s\n");
    const fs::path archive = work / "update.zip";
    EXPECT_EQ(0, Shell("cd " + Quote(src.string()) + " && zip -q " + Quote(archive.string()) +
                       " a.txt b.txt c.txt new/d.txt sub/s.txt"));
    return archive;
}

// The old tree in a scratch folder, the update archive for it, and the
// tree as it was before the run.
struct OldTreeAndUpdate {
    TempDir work;
    fs::path dest = work / "dest";
    fs::path archive;
    Tree before;
    OldTreeAndUpdate()
    {
        MakeOldTree(dest);
        archive = MakeUpdateArchive(work);
        before = Snapshot(dest, kTreeOnly);
    }
};

class ImmutableGuard {
public:
    explicit ImmutableGuard(fs::path path) : path_(std::move(path)), set_(SetImmutable(path_, true)) {}
    ~ImmutableGuard()
    {
        if (set_)
            SetImmutable(path_, false);
    }
    bool Set() const { return set_; }

private:
    fs::path path_;
    bool set_;
};

class TmpfsMount {
public:
    TmpfsMount(fs::path path, uint64_t size, const std::string& extra = "")
        : path_(std::move(path)), mounted_(MountTmpfs(path_, size, extra))
    {
    }
    ~TmpfsMount()
    {
        if (mounted_)
            Unmount(path_);
    }
    bool Mounted() const { return mounted_; }

private:
    fs::path path_;
    bool mounted_;
};

TEST(FullFileSystem, RefusedBeforeWritingWhenTheMembersDoNotFit)
{
    TempDir work;
    TmpfsMount mount(work / "small", 256 * 1024);
    if (!mount.Mounted())
        GTEST_SKIP() << "cannot mount a tmpfs here";
    const fs::path dest = work / "small/dest";
    MakeOldTree(dest);
    const fs::path archive = MakeUpdateArchive(work, 1 << 20);
    const Tree before = Snapshot(dest, kTreeOnly);
    const RunResult run = RunUnzip(archive, dest);
    EXPECT_EQ(UNZIP_ERR_NO_SPACE, run.result) << run.Messages();
    EXPECT_EQ("", Diff(before, Snapshot(dest, kTreeOnly)));
}

// Members need file entries however small they are: an archive of more
// members than the destination has free entries for is refused from its
// end record's count, before its entries are read.
TEST(FullFileSystem, MoreMembersThanFreeFileEntriesAreRefusedFromTheCount)
{
    TempDir work;
    TmpfsMount mount(work / "few", 16 * 1024 * 1024, "nr_inodes=500");
    if (!mount.Mounted())
        GTEST_SKIP() << "cannot mount a tmpfs here";
    const fs::path dest = work / "few/dest";
    MakeOldTree(dest);
    std::vector<RawMember> members(2000);
    for (size_t i = 0; i < members.size(); ++i)
        members[i].name = "empty/" + std::to_string(i);
    const fs::path archive = work / "many.zip";
    WriteFile(archive, BuildArchive(members));
    const Tree before = Snapshot(dest, kTreeOnly);
    const RunResult run = RunUnzip(archive, dest);
    EXPECT_EQ(UNZIP_ERR_NO_SPACE, run.result) << run.Messages();
    EXPECT_NE(std::string::npos, run.Messages().find("the archive holds 2000 members: the destination has room for "))
        << run.Messages();
    EXPECT_EQ("", Diff(before, Snapshot(dest, kTreeOnly)));
}

TEST(FullFileSystem, FillingUpWhileWritingUndoesEverything)
{
    TempDir work;
    const fs::path mountPoint = work / "small";
    TmpfsMount mount(mountPoint, 1024 * 1024);
    if (!mount.Mounted())
        GTEST_SKIP() << "cannot mount a tmpfs here";
    const fs::path dest = mountPoint / "dest";
    MakeOldTree(dest);
    const fs::path archive = MakeUpdateArchive(work, 300 * 1024);
    const Tree before = Snapshot(dest, kTreeOnly);

    // When the big member starts, something else takes the rest of the space.
    RunSettings settings;
    settings.onEvent = [&](const Event& e) {
        if (e.code == UNZIP_EVENT_MEMBER_BEGIN && e.text == "b.txt") {
            const int fd = ::open((mountPoint / "filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
            const std::string block(4096, 'x');
            while (::write(fd, block.data(), block.size()) > 0) {}
            ::close(fd);
        }
        return false;
    };
    const RunResult run = RunUnzip(archive, dest, settings);
    EXPECT_EQ(UNZIP_ERR_NO_SPACE, run.result) << run.Messages();
    EXPECT_EQ("", Diff(before, Snapshot(dest, kTreeOnly)));
}

// An entry that cannot be changed: replacing b.txt fails after a.txt is
// already in place, or sub/ is closed to new entries after new/ has moved
// in. Either way every earlier move is undone.
class UnreplaceableEntry : public ::testing::TestWithParam<const char*> {};

TEST_P(UnreplaceableEntry, ImmutableEntryRestoresTheEarlierMoves)
{
    const OldTreeAndUpdate update;
    const fs::path& dest = update.dest;
    const fs::path& archive = update.archive;
    const Tree& before = update.before;
    ImmutableGuard guard(dest / GetParam());
    if (!guard.Set())
        GTEST_SKIP() << "this file system has no immutable attribute";
    const RunResult run = RunUnzip(archive, dest);
    EXPECT_EQ(UNZIP_ERR_WRITE, run.result) << run.Messages();
    EXPECT_EQ("", Diff(before, Snapshot(dest, kTreeOnly)));
    EXPECT_EQ("old a\n", ReadFile(dest / "a.txt"));
    EXPECT_FALSE(fs::exists(dest / "new"));
}

INSTANTIATE_TEST_SUITE_P(Entries, UnreplaceableEntry, ::testing::Values("b.txt", "sub"));

// While the members are staged, something else makes the folder that the
// update brings as new (with a file of its own in it): the folder is not
// merged into, the earlier moves are undone, and the other's folder stays.
TEST(FolderMadeMeanwhile, UndoesEverythingAndIsLeftAlone)
{
    const OldTreeAndUpdate update;
    const fs::path& dest = update.dest;
    const fs::path& archive = update.archive;
    const Tree& before = update.before;
    RunSettings settings;
    settings.onEvent = [&](const Event& e) {
        if (e.code == UNZIP_EVENT_MEMBER_BEGIN && e.text == "sub/s.txt")
            WriteFile(dest / "new/theirs.txt", "theirs");
        return false;
    };
    const RunResult run = RunUnzip(archive, dest, settings);
    EXPECT_EQ(UNZIP_ERR_DESTINATION, run.result) << run.Messages();
    EXPECT_NE(std::string::npos, run.Messages().find("new appeared while the update ran")) << run.Messages();
    Tree expected = before;
    const Tree after = Snapshot(dest, kTreeOnly);
    expected["new"] = after.at("new");
    expected["new/theirs.txt"] = after.at("new/theirs.txt");
    EXPECT_EQ("", Diff(expected, after));
    EXPECT_EQ("theirs", ReadFile(dest / "new/theirs.txt"));
    EXPECT_EQ("old a\n", ReadFile(dest / "a.txt"));
}

TEST(DamagedMember, CrcErrorInTheLastMemberChangesNothing)
{
    TempDir work;
    const fs::path dest = work / "dest";
    MakeOldTree(dest);
    std::vector<RawMember> members(3);
    const char* names[] = {"a.txt", "new/d.txt", "c.txt"};
    for (size_t i = 0; i < members.size(); ++i) {
        members[i].name = names[i];
        members[i].data = TestBytes(5000, static_cast<uint32_t>(i), true);
        members[i].method = 8;
    }
    members.back().crc = Crc(members.back().data) ^ 1; // in both headers
    const fs::path archive = work / "damaged.zip";
    WriteFile(archive, BuildArchive(members));
    const Tree before = Snapshot(dest, kTreeOnly);
    const RunResult run = RunUnzip(archive, dest);
    EXPECT_EQ(UNZIP_ERR_CRC, run.result) << run.Messages();
    EXPECT_EQ("", Diff(before, Snapshot(dest, kTreeOnly)));
    EXPECT_EQ(3u, run.Of(UNZIP_EVENT_MEMBER_BEGIN).size());
}

struct StopCase {
    const char* label;
    int32_t atEvent;    // stop at the first event of this code...
    const char* member; // ...after this member has begun
};

std::ostream& operator<<(std::ostream& out, const StopCase& c)
{
    return out << c.label;
}

class StopAnswer : public ::testing::TestWithParam<StopCase> {};

TEST_P(StopAnswer, StopsAndChangesNothing)
{
    const StopCase& c = GetParam();
    const OldTreeAndUpdate update;
    const fs::path& dest = update.dest;
    const fs::path& archive = update.archive;
    const Tree& before = update.before;
    bool armed = false;
    RunSettings settings;
    settings.onEvent = [&](const Event& e) {
        if (e.code == UNZIP_EVENT_MEMBER_BEGIN && e.text == c.member)
            armed = true;
        return armed && e.code == c.atEvent;
    };
    const RunResult run = RunUnzip(archive, dest, settings);
    EXPECT_EQ(UNZIP_ERR_ABORTED, run.result) << run.Messages();
    EXPECT_EQ("", Diff(before, Snapshot(dest, kTreeOnly)));
    ASSERT_EQ(1u, run.Errors().size()) << run.Messages();
    EXPECT_EQ(UNZIP_ERR_ABORTED, run.Errors()[0].messageCode);
    EXPECT_EQ(1u, run.Of(UNZIP_EVENT_BATCH_END).size());
    EXPECT_EQ(UNZIP_EVENT_BATCH_END, run.events.back().code);
}

INSTANTIATE_TEST_SUITE_P(Answers, StopAnswer,
                         ::testing::Values(StopCase{"AtFirstMemberBegin", UNZIP_EVENT_MEMBER_BEGIN, "a.txt"},
                                           StopCase{"AtAStep", UNZIP_EVENT_MEMBER_STEP, "b.txt"},
                                           StopCase{"AtLastMemberBegin", UNZIP_EVENT_MEMBER_BEGIN, "sub/s.txt"}),
                         [](const ::testing::TestParamInfo<StopCase>& param) {
                             return std::string(param.param.label);
                         });

struct Boom {
    int id;
};

// Runs with a callback that throws at the second member's first step and
// checks the exception arrives unchanged and the tree is as it was.
template <typename Exception>
void ExpectExceptionPassesThrough(Exception thrown, const std::function<void(const Exception&)>& check)
{
    const OldTreeAndUpdate update;
    const fs::path& dest = update.dest;
    const fs::path& archive = update.archive;
    const Tree& before = update.before;
    RunSettings settings;
    int begins = 0;
    settings.onEvent = [&](const Event& e) -> bool {
        if (e.code == UNZIP_EVENT_MEMBER_BEGIN)
            ++begins;
        if (begins == 2 && e.code == UNZIP_EVENT_MEMBER_STEP)
            throw thrown;
        return false;
    };
    bool caught = false;
    try {
        RunUnzip(archive, dest, settings);
    } catch (const Exception& e) {
        caught = true;
        check(e);
    }
    EXPECT_TRUE(caught);
    EXPECT_EQ("", Diff(before, Snapshot(dest, kTreeOnly)));
}

TEST(CallbackException, OwnTypePassesUnchanged)
{
    ExpectExceptionPassesThrough<Boom>(Boom{42}, [](const Boom& e) { EXPECT_EQ(42, e.id); });
}

TEST(CallbackException, StandardExceptionIsNotTurnedIntoAnErrorCode)
{
    ExpectExceptionPassesThrough<std::runtime_error>(
        std::runtime_error("from the handler"),
        [](const std::runtime_error& e) { EXPECT_STREQ("from the handler", e.what()); });
}

TEST(CallbackException, BadAllocFromTheCallbackIsNotTheLibrarysOwn)
{
    ExpectExceptionPassesThrough<std::bad_alloc>(std::bad_alloc(), [](const std::bad_alloc&) {});
}

} // namespace
} // namespace unziptest

namespace unziptest {
namespace {

// A folder its owner cannot enter (an earlier archive stored it as
// drw-r--r--) is in the way of the next update, and the message says that
// this is why: as an ordinary user, to whom the mode applies.
TEST(FolderWithoutSearchPermission, IsNamedAsWhatIsInTheWay)
{
    TempDir work;
    fs::permissions(work.Path(), fs::perms(0777));
    const fs::path archive = work / "update.zip";
    MakeZipWithPython(archive, {{"lib/a.txt", "new a\n"}, {"top.txt", "new top\n"}});
    const fs::path dest = work / "dest";
    const std::string seen = AsAnotherUser([&] {
        WriteFile(dest / "lib/a.txt", "old a\n");
        fs::permissions(dest / "lib", fs::perms(0644));
        const RunResult run = RunUnzip(archive, dest);
        fs::permissions(dest / "lib", fs::perms(0755)); // for the clean-up
        const auto errors = run.Errors();
        return std::to_string(run.result) + " " + (errors.empty() ? run.Messages() : errors.front().text);
    });
    EXPECT_EQ("18 " + TableText(UNZIP_ERR_DESTINATION) +
                  ": the folder lib (mode 0644) cannot be entered: its owner has no search permission (x) on it "
                  "(for lib/a.txt) (Permission denied)",
              seen);
    EXPECT_EQ("old a\n", ReadFile(dest / "lib/a.txt"));
    EXPECT_FALSE(fs::exists(dest / "top.txt"));
}

} // namespace
} // namespace unziptest
