// The mode race: a folder the update brings is moved in whole and given its
// mode at the end, after thousands of other moves. Another local user who
// may write into the destination swaps the folder, in that window, for a
// link to a file of the victim's; the mode must land on nothing but the
// folder (set through the folder's own descriptor), whatever the timing.
// Run as two users made up by the test, the swapper in a tight loop.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <thread>

#include "OtherUsers.h"

namespace unziptest {
namespace {

// Swaps the folder newdir in the current folder for a link to the target
// each time it appears as a folder, until the stop file appears; counts its
// swaps into the done file.
const char kSwapper[] = R"(my ($target, $stop, $done) = @ARGV; my $swaps = 0;
until (-e $stop) { if (-d "newdir" && rename("newdir", "taken$swaps")) { symlink($target, "newdir"); $swaps++; } }
open(my $f, ">", "$done.new"); print $f $swaps; close($f); rename("$done.new", $done);
)";

constexpr int kTries = 20;
constexpr int kMembers = 2000;

TEST(ModeRace, AFolderSwappedForALinkNeverGivesItsModeToTheLinksTarget)
{
    const OtherUsers users;
    if (!users.Usable())
        GTEST_SKIP() << "needs root and setpriv to run as other users";
    const fs::path key = users.Home(OtherUsers::kVictim) / "id_ed25519";
    WriteFile(key, "the victim's private key\n", 0600);
    OtherUsers::GiveTo(key, OtherUsers::kVictim);

    // The new folder first, its mode set once thousands of files are in.
    std::vector<RawMember> members;
    RawMember folder = FolderMember("newdir/");
    folder.externalAttributes = 040755u << 16;
    members.push_back(folder);
    for (int i = 0; i < kMembers; ++i) {
        RawMember m;
        m.name = "f" + std::to_string(i);
        m.data = "";
        members.push_back(m);
    }
    const fs::path archive = users.Shared() / "update.zip";
    WriteFile(archive, BuildArchive(members), 0644);
    const fs::path script = users.Shared() / "swap.pl";
    WriteFile(script, kSwapper, 0644);

    int swapped = 0;
    for (int attempt = 0; attempt < kTries; ++attempt) {
        // Writable by both, not sticky: the co-user may rename what the
        // victim's update puts there.
        const fs::path dest = users.Shared() / ("dest" + std::to_string(attempt));
        fs::create_directory(dest);
        fs::permissions(dest, fs::perms(0777));
        const fs::path stop = users.Shared() / ("stop" + std::to_string(attempt));
        const fs::path done = users.Home(OtherUsers::kCoUser) / ("done" + std::to_string(attempt));
        ASSERT_EQ(0, users.Shell(OtherUsers::kCoUser, "cd " + Quote(dest.string()) + " && perl " +
                                                          Quote(script.string()) + " " + Quote(key.string()) + " " +
                                                          Quote(stop.string()) + " " + Quote(done.string()) +
                                                          " </dev/null >/dev/null 2>&1 &"));
        std::string output;
        const int status = users.Extract(OtherUsers::kVictim, archive, dest, &output);
        WriteFile(stop, "");
        ASSERT_TRUE(PollUntil(
            [&] { return fs::exists(done); }, [] { std::this_thread::sleep_for(std::chrono::milliseconds(10)); },
            std::chrono::seconds(60)));
        const int swaps = std::stoi(ReadFile(done));
        swapped += swaps > 0 ? 1 : 0;

        struct stat st {};
        ASSERT_EQ(0, ::stat(key.c_str(), &st));
        ASSERT_EQ(0600u, st.st_mode & 07777) << "try " << attempt << ", status " << status << ", " << swaps
                                             << " swaps\n" << output;
        EXPECT_EQ("the victim's private key\n", ReadFile(key));
        if (swaps == 0) {
            EXPECT_EQ(0, status) << output;
        }
    }
    // Not a test of luck: the swapper got in on most tries.
    EXPECT_GT(swapped, kTries / 2) << swapped << " of " << kTries << " tries swapped";
}

} // namespace
} // namespace unziptest
