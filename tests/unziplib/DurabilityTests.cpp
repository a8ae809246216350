// Where syncfs is no barrier: an update onto exFAT through exfat-fuse (a
// FUSE daemon never hears of syncfs), read through strace. Each staged file
// and the journal must be fsynced before the first move, and the folders the
// moves changed before the complete mark.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "LibraryRun.h"
#include "TestSupport.h"

namespace fs = std::filesystem;
using namespace testsupport;

namespace {

bool Has(const std::string& line, const std::string& part)
{
    return line.find(part) != std::string::npos;
}

// The path strace -y shows for a call's first descriptor argument.
std::string FirstPath(const std::string& line)
{
    const size_t open = line.find('<');
    const size_t close = line.find('>', open);
    return open == std::string::npos || close == std::string::npos ? "" : line.substr(open + 1, close - open - 1);
}

TEST(SyncfsIsNoBarrier, OnExfatThroughFuseEachFileAndChangedFolderIsFsynced)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root for a loop device and a FUSE mount";
    if (access("/dev/fuse", R_OK | W_OK) != 0 ||
        testsupport::Run("command -v mount.exfat-fuse mkfs.exfat strace >/dev/null") != 0)
        GTEST_SKIP() << "needs /dev/fuse, exfat-fuse, exfatprogs and strace";
    TempDir work;
    WriteFile(work / "src/a.txt", "a\n");
    WriteFile(work / "src/b.txt", PseudoRandomBytes(200000));
    WriteFile(work / "src/sub/c.txt", "c\n");
    WriteFile(work / "old/a.txt", "old a\n");
    ASSERT_EQ(testsupport::Run("cd " + Quote((work / "src").string()) + " && zip -qr ../update.zip ."), 0);
    ASSERT_EQ(testsupport::Run("cd " + Quote((work / "old").string()) + " && zip -qr ../old.zip ."), 0);
    ASSERT_EQ(testsupport::Run("truncate -s 32M " + Quote((work / "disk.img").string()) + " && mkfs.exfat " +
                               Quote((work / "disk.img").string()) + " >/dev/null"),
              0);
    fs::create_directories(work / "mnt");
    const std::string tool = Quote(UNZIPLIB_EXTRACT_TOOL);
    // LeakSanitizer cannot run under ptrace.
    const std::string script = "set -e; dev=$(losetup --find --show disk.img); trap 'losetup -d $dev' EXIT; "
                               "mount.exfat-fuse $dev mnt >/dev/null 2>&1; "
                               "rc=0; " +
                               tool +
                               " old.zip mnt/app >/dev/null && "
                               "ASAN_OPTIONS=detect_leaks=0 strace -f -qq -y -o log "
                               "-e trace=openat,fsync,syncfs,renameat,renameat2 " +
                               tool +
                               " update.zip mnt/app "
                               ">/dev/null || rc=$?; umount mnt; exit $rc";
    const int status = testsupport::Run("cd " + Quote(work.Path().string()) +
                                        " && unshare -m --propagation private sh -c " + Quote(script));
    if (status != 0 && !fs::exists(work / "log"))
        GTEST_SKIP() << "exFAT does not mount here";
    ASSERT_EQ(status, 0);

    std::vector<std::string> calls;
    std::ifstream in(work / "log");
    for (std::string line; std::getline(in, line);)
        if (!Has(line, "resumed>"))
            calls.push_back(line);
    size_t firstMove = calls.size();
    size_t mark = calls.size();
    for (size_t i = 0; i < calls.size(); ++i) {
        // The library's probe of whether moved folders keep their contents
        // is a rename inside the staging folder, no move of a member.
        if (firstMove == calls.size() && Has(calls[i], "rename") && !Has(calls[i], "\"journal\"") &&
            !Has(calls[i], "moved-folder-probe"))
            firstMove = i;
        if (Has(calls[i], "\"complete\""))
            mark = i;
    }
    ASSERT_LT(firstMove, mark) << "the update moved its members and marked its journal complete";
    // Every file created in the staging folder, the journal among them.
    std::vector<std::string> staged;
    for (size_t i = 0; i < firstMove; ++i)
        if (Has(calls[i], "openat(") && Has(calls[i], "O_CREAT") && Has(calls[i], ".unziplib-staging-") &&
            !Has(calls[i], "moved-folder-probe")) {
            const size_t ret = calls[i].rfind("= ");
            const std::string path = ret == std::string::npos ? "" : FirstPath(calls[i].substr(ret));
            if (!path.empty())
                staged.push_back(path);
        }
    ASSERT_GE(staged.size(), 4u) << "three members and the journal";
    for (const std::string& path : staged) {
        bool synced = false;
        for (size_t i = 0; i < firstMove && !synced; ++i)
            synced = Has(calls[i], "fsync(") && FirstPath(calls[i]) == path;
        EXPECT_TRUE(synced) << path << " is fsynced before the first move";
    }
    bool destinationSynced = false;
    for (size_t i = firstMove; i < mark && !destinationSynced; ++i)
        destinationSynced = Has(calls[i], "fsync(") && FirstPath(calls[i]) == (work / "mnt/app").string();
    EXPECT_TRUE(destinationSynced) << "the destination folder is fsynced between the moves and the mark";
}

} // namespace
