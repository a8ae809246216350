// One update at a time, and no one else decides when: the lock is on a file
// only its owner can open, so a user who may only read the destination
// cannot stop every update by holding a lock of the folder; the user's own
// second run is told who holds it. Run as users made up by the test.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "OtherUsers.h"
#include "archive/UnzipLib.h"

namespace unziptest {
namespace {

// Holds an exclusive flock on the folder itself and, where it may open it,
// on the library's lock file (created 0600 when create is 1), writes its
// process number into ready, and waits for stop.
const char kHolder[] = R"(use Fcntl qw(:flock O_RDONLY O_RDWR O_CREAT O_DIRECTORY);
my ($dir, $create, $ready, $stop) = @ARGV;
sysopen(my $d, $dir, O_RDONLY | O_DIRECTORY) or die "open $dir: $!";
flock($d, LOCK_EX | LOCK_NB) or die "flock $dir: $!";
my $l;
if ($create) { sysopen($l, "$dir/.unziplib-lock", O_RDWR | O_CREAT, 0600) or die "lock file: $!"; }
else { sysopen($l, "$dir/.unziplib-lock", O_RDONLY); }
flock($l, LOCK_EX | LOCK_NB) if $l;
open(my $r, ">", "$ready.new"); print $r $$; close $r; rename("$ready.new", $ready);
select(undef, undef, undef, 0.05) until -e $stop;
)";

struct HolderCase {
    const char* label;
    unsigned holder;
    int expected;
    const char* message; // in the victim's output, after the holder's process number is put in for %
};
UH_CASE_PRINTED_AS(HolderCase, label)

using LockHeldBy = WithOtherUsers<HolderCase>;

TEST_P(LockHeldBy, OnlyTheOwnersOwnRunsKeepAnUpdateWaiting)
{
    const HolderCase& c = GetParam();
    // The victim's folder, readable by everyone.
    const fs::path dest = users.Shared() / "dest";
    fs::create_directory(dest);
    fs::permissions(dest, fs::perms(0755));
    WriteFile(dest / "app.txt", "old\n");
    OtherUsers::GiveTo(dest, OtherUsers::kVictim);
    const fs::path script = users.Shared() / "hold.pl";
    WriteFile(script, kHolder, 0644);
    const fs::path ready = users.Home(c.holder) / "ready";
    const fs::path stop = users.Shared() / "stop";
    ASSERT_EQ(0, users.Shell(c.holder, "perl " + Quote(script.string()) + " " + Quote(dest.string()) + " " +
                                           (c.holder == OtherUsers::kVictim ? "1 " : "0 ") + Quote(ready.string()) +
                                           " " + Quote(stop.string()) + " </dev/null >/dev/null 2>&1 &"));
    ASSERT_TRUE(PollUntil([&] { return fs::exists(ready); },
                          [] { std::this_thread::sleep_for(std::chrono::milliseconds(10)); },
                          std::chrono::seconds(60)));
    const std::string pid = ReadFile(ready);

    const fs::path archive = users.Shared() / "update.zip";
    WriteFile(archive, BuildArchive({[] {
                  RawMember m;
                  m.name = "app.txt";
                  m.data = "new\n";
                  return m;
              }()}),
              0644);
    std::string output;
    const int status = users.Extract(OtherUsers::kVictim, archive, dest, &output);
    WriteFile(stop, "");
    EXPECT_EQ(c.expected, status) << output;
    std::string message = c.message;
    if (const size_t at = message.find('%'); at != std::string::npos)
        message.replace(at, 1, pid);
    EXPECT_NE(std::string::npos, output.find(message)) << output;
    EXPECT_EQ(c.expected == 0 ? "new\n" : "old\n", ReadFile(dest / "app.txt"));
    EXPECT_EQ(c.expected == 0, !fs::exists(dest / ".unziplib-lock")) << "a run removes its lock file";
}

INSTANTIATE_TEST_SUITE_P(
    Holders, LockHeldBy,
    ::testing::Values(
        // A user who may only read the folder locks what it can open.
        HolderCase{"Reader", OtherUsers::kCoUser, 0, ""},
        // The user's own program holds the library's lock.
        HolderCase{"OwnRun", OtherUsers::kVictim, UNZIP_ERR_BUSY,
                   "another update of this folder is in progress (held by process % of user 23101)"}),
    [](const ::testing::TestParamInfo<HolderCase>& p) { return std::string(p.param.label); });

} // namespace
} // namespace unziptest
