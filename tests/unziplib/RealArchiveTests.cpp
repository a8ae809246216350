// The real-tool tables of RealArchiveCases.h, run through the library.
#include <gtest/gtest.h>

#include "LibraryRun.h"
#include "RealArchiveCases.h"

namespace unziptest {
namespace {

class RealArchive : public ::testing::TestWithParam<size_t> {};

// For each good case, build the case's archive from the usual source tree, ask the reference
// reader for its tree (limited to `only` when given), then extract with the library using the same
// list as patterns. The result must be 0 and the two snapshots must match. A notice is looked for
// only among messages whose code is 0.
TEST_P(RealArchive, ExtractsLikeTheReferenceReader)
{
    const RealCase& c = GoodCases()[GetParam()];
    TempDir work;
    const fs::path archive = MakeFromSourceTree(c.make, work.Path());

    const Tree expected = ReferenceTree(c.reference, archive, work / "reference", c.only);
    const fs::path ours = work / "ours";
    fs::create_directories(ours);
    RunSettings settings;
    settings.patterns = c.only;
    const RunResult run = RunUnzip(archive, ours, settings);
    ASSERT_EQ(0, run.result) << run.Messages();
    const Tree got = Snapshot(ours);
    EXPECT_EQ("", Diff(expected, got));
    // Snapshot always holds the root as ".", so a size of 1 means the library wrote nothing at
    // all.
    EXPECT_GT(got.size(), 1u) << "nothing extracted";
    if (c.notice != nullptr) {
        bool noticed = false;
        // One matching code-0 message is enough. Error messages containing the same words do not
        // count.
        for (const Event& e : run.Of(UNZIP_EVENT_MESSAGE))
            noticed = noticed || (e.messageCode == 0 && e.text.find(c.notice) != std::string::npos);
        EXPECT_TRUE(noticed) << run.Messages();
    }
}

// Parameters are indices into GoodCases(), so each test is named by its case's label rather than a
// number.
INSTANTIATE_TEST_SUITE_P(Tools, RealArchive, ::testing::Range<size_t>(0, GoodCases().size()),
                         [](const ::testing::TestParamInfo<size_t>& param) {
                             return std::string(GoodCases()[param.param].label);
                         });

class RefusedRealArchive : public ::testing::TestWithParam<size_t> {};

// The destination is seeded with keep.txt and snapshotted with file and folder times, so even a
// changed time counts as a change. The run must report exactly one error, name the cause and begin
// with the table text of the expected code. It must also emit no member-begin event.
TEST_P(RefusedRealArchive, NamesTheCauseAndChangesNothing)
{
    const RefusedCase& c = RefusedCases()[GetParam()];
    TempDir work;
    const fs::path archive = MakeFromSourceTree(c.make, work.Path());
    const fs::path dest = work / "dest";
    WriteFile(dest / "keep.txt", "old content\n");
    const SnapshotOptions everything{.fileTimes = true, .folderTimes = true};
    const Tree before = Snapshot(dest, everything);

    const RunResult run = RunUnzip(archive, dest);
    EXPECT_EQ(c.expected, run.result) << run.Messages();
    const auto errors = run.Errors();
    ASSERT_EQ(1u, errors.size()) << run.Messages();
    EXPECT_NE(std::string::npos, errors[0].text.find(c.cause)) << errors[0].text;
    // Comparing find against 0 requires the table text at the very start of the message, not just
    // anywhere in it.
    EXPECT_EQ(0u, errors[0].text.find(TableText(c.expected))) << errors[0].text;
    EXPECT_TRUE(run.Of(UNZIP_EVENT_MEMBER_BEGIN).empty()) << "refused only once writing began";
    EXPECT_EQ("", Diff(before, Snapshot(dest, everything)));
}

INSTANTIATE_TEST_SUITE_P(Tools, RefusedRealArchive, ::testing::Range<size_t>(0, RefusedCases().size()),
                         [](const ::testing::TestParamInfo<size_t>& param) {
                             return std::string(RefusedCases()[param.param].label);
                         });

} // namespace
} // namespace unziptest
