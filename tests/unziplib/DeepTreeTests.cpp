// Deep trees and the descriptor limit: a walk keeps one folder open per
// level, so a run lifts its soft limit to the hard one, refuses what it
// still could not walk before it makes anything, and removes what dead
// runs left with one folder open at a time, however deep. Run as a user
// made up by the test, under the limits prlimit sets.
#include <gtest/gtest.h>

#include "OtherUsers.h"
#include "archive/UnzipLib.h"

namespace unziptest {
namespace {

constexpr int kDepth = 1000;

std::string DeepName()
{
    std::string name;
    for (int i = 0; i < kDepth; ++i)
        name += "d/";
    return name + "f";
}

struct DepthCase {
    const char* label;
    const char* limits; // prlimit's soft:hard
    int expected;
    const char* message;
};
UH_CASE_PRINTED_AS(DepthCase, label)

class DeepMember : public ::testing::TestWithParam<DepthCase> {
protected:
    void SetUp() override
    {
        if (!users.Usable() || Shell("command -v prlimit >/dev/null") != 0)
            GTEST_SKIP() << "needs root, setpriv and prlimit";
    }
    OtherUsers users;
};

TEST_P(DeepMember, IsWalkedWithTheHardLimitOrRefusedBeforeAnythingIsMade)
{
    const DepthCase& c = GetParam();
    const fs::path dest = users.Shared() / "dest";
    WriteFile(dest / "keep.txt", "old\n");
    OtherUsers::GiveTo(dest, OtherUsers::kVictim);
    const Tree before = Snapshot(dest, {.folderTimes = true});
    RawMember deep;
    deep.name = DeepName();
    deep.data = "deep\n";
    const fs::path archive = users.Shared() / "deep.zip";
    WriteFile(archive, BuildArchive({deep}), 0644);

    const fs::path out = users.Home(OtherUsers::kVictim) / "out";
    const int status = users.Shell(OtherUsers::kVictim, std::string("prlimit --nofile=") + c.limits + " " +
                                                            users.Tool() + " " + Quote(archive.string()) + " " +
                                                            Quote(dest.string()) + " >" + Quote(out.string()) + " 2>&1");
    const std::string output = ReadFile(out);
    EXPECT_EQ(c.expected, status) << output;
    EXPECT_NE(std::string::npos, output.find(c.message)) << output;
    if (c.expected == 0) {
        EXPECT_EQ("deep\n", ReadFile(dest / DeepName()));
        EXPECT_EQ(0, Shell("rm -rf " + Quote((dest / "d").string())));
        for (const auto& entry : fs::directory_iterator(dest)) // nothing of the library's left
            EXPECT_EQ("keep.txt", entry.path().filename().string());
    } else {
        EXPECT_EQ("", Diff(before, Snapshot(dest, {.folderTimes = true})));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Limits, DeepMember,
    ::testing::Values(
        // The usual soft limit under a higher hard one: lifted for the run.
        DepthCase{"SoftLimitLifted", "1024:8192", 0, ""},
        // No more to be had: refused, naming the member's depth.
        DepthCase{"HardLimitTooLow", "1024:1024", UNZIP_ERR_UNSAFE_NAME,
                  "(1001 folders deep; at most 256 can be walked with the 1024 files this process may open)"}),
    [](const ::testing::TestParamInfo<DepthCase>& p) { return std::string(p.param.label); });

// A dead run's staging folder holding a tree 1000 folders deep goes with
// the next run, even one that may open only 64 files.
TEST(DeepLeftovers, AreRemovedWithFewDescriptors)
{
    const OtherUsers users;
    if (!users.Usable() || Shell("command -v prlimit >/dev/null") != 0)
        GTEST_SKIP() << "needs root, setpriv and prlimit";
    const fs::path dest = users.Shared() / "dest";
    fs::create_directory(dest);
    OtherUsers::GiveTo(dest, OtherUsers::kVictim);
    const fs::path staging = dest / ".unziplib-staging-00000000deadbeef";
    // Made by the user as a run makes it; the tree by a process of its own
    // that walks down one level at a time.
    ASSERT_EQ(0, users.Shell(OtherUsers::kVictim, "mkdir -m 0700 " + Quote(staging.string()) + " && cd " +
                                                      Quote(staging.string()) + " && perl -e " +
                                                      Quote("for (1.." + std::to_string(kDepth) +
                                                            ") { mkdir 'd' or die; chdir 'd' or die } "
                                                            "open(F, '>f') or die")));
    const fs::path archive = users.Shared() / "one.zip";
    RawMember one;
    one.name = "one.txt";
    one.data = "1\n";
    WriteFile(archive, BuildArchive({one}), 0644);

    const fs::path out = users.Home(OtherUsers::kVictim) / "out";
    const int status = users.Shell(OtherUsers::kVictim, "prlimit --nofile=64:64 " + users.Tool() + " " +
                                                            Quote(archive.string()) + " " + Quote(dest.string()) +
                                                            " >" + Quote(out.string()) + " 2>&1");
    const std::string output = ReadFile(out);
    EXPECT_EQ(0, status) << output;
    EXPECT_NE(std::string::npos, output.find("removed what an interrupted update left: .unziplib-staging-")) << output;
    EXPECT_FALSE(fs::exists(staging));
    EXPECT_EQ("1\n", ReadFile(dest / "one.txt"));
}

} // namespace
} // namespace unziptest
