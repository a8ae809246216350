// The hostile table of HostileArchiveCases.h, run through the library.
#include <gtest/gtest.h>

#include "HostileArchiveCases.h"
#include "LibraryRun.h"

namespace unziptest {
namespace {

// One test per table row, each named by its row's label, so a failure names the hostile archive
// that caused it.
class HostileArchive : public ::testing::TestWithParam<size_t> {};

TEST_P(HostileArchive, IsRefusedAndChangesNothing)
{
    const HostileCase& c = HostileCases()[GetParam()];
    TempDir work;
    const fs::path dest = work / "dest";
    const fs::path archive = MakeHostileWork(c, work.Path());

    // Both snapshots cover all of work, so dest and outside are both compared, with file and
    // folder times, and even a folder whose time was touched shows up in the diff.
    const SnapshotOptions everything{.fileTimes = true, .folderTimes = true};
    const Tree before = Snapshot(work.Path(), everything);
    const RunResult run = RunUnzip(archive, dest);
    EXPECT_EQ(c.expected, run.result) << run.Messages();
    EXPECT_EQ("", Diff(before, Snapshot(work.Path(), everything)));
    const auto errors = run.Errors();
    // Exactly one error and no member begun means the archive was refused before any member
    // started.
    ASSERT_EQ(1u, errors.size()) << run.Messages();
    EXPECT_EQ(c.expected, errors[0].messageCode);
    EXPECT_TRUE(run.Of(UNZIP_EVENT_MEMBER_BEGIN).empty());
    // This is checked first because back() on an empty vector is undefined.
    ASSERT_FALSE(run.events.empty());
    EXPECT_EQ(UNZIP_EVENT_BATCH_END, run.events.back().code);
}

INSTANTIATE_TEST_SUITE_P(Table, HostileArchive, ::testing::Range<size_t>(0, HostileCases().size()),
                         [](const ::testing::TestParamInfo<size_t>& param) {
                             return std::string(HostileCases()[param.param].label);
                         });

} // namespace
} // namespace unziptest
