// Modes as an ordinary user meets them, with archives that Python's zipfile
// writes: the umask taken off every mode, no set-user, set-group or sticky
// bit, folders their owner can always enter, read-only folders that later
// updates still change, and file systems that keep no modes at all.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "LibraryRun.h"

namespace unziptest {
namespace {

// A member: its name (a folder's ends in "/"), its Unix mode with the type,
// or 0 for a member from MS-DOS, which stores none.
struct Entry {
    std::string name;
    unsigned mode = 0;
    std::string data;
};

void MakeArchive(const fs::path& archive, const std::vector<Entry>& entries)
{
    std::string script = "import sys, zipfile\n"
                         "z = zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED)\n"
                         "def add(name, mode, data):\n"
                         "    i = zipfile.ZipInfo(name, (2024, 1, 2, 3, 4, 6))\n"
                         "    folder = name.endswith('/')\n"
                         "    if mode:\n"
                         "        i.create_system, i.external_attr = 3, mode << 16\n"
                         "    else:\n"
                         "        i.create_system, i.external_attr = 0, 0x10 if folder else 0x20\n"
                         "    z.writestr(i, data)\n";
    for (const Entry& e : entries)
        script += "add('" + e.name + "', " + std::to_string(e.mode) + ", b'" + e.data + "')\n";
    script += "z.close()\n";
    ASSERT_EQ(0, Python(script, {archive.string()}));
}

unsigned ModeOf(const fs::path& path)
{
    struct stat st {};
    EXPECT_EQ(0, ::lstat(path.c_str(), &st)) << path;
    return st.st_mode & 07777;
}

struct UserRun {
    int32_t result = -1;
    std::string messages;
};

// Runs the library as another user (nobody, when the test runs as root)
// with the umask given.
UserRun RunAsUser(const fs::path& archive, const fs::path& dest, mode_t mask)
{
    const std::string out = AsAnotherUser([&] {
        ::umask(mask);
        const RunResult run = RunUnzip(archive, dest);
        return std::to_string(run.result) + "\n" + run.Messages();
    });
    UserRun run;
    run.result = std::stoi(out);
    run.messages = out.substr(out.find('\n') + 1);
    return run;
}

// What that user reads of a file; "unreadable" when it cannot.
std::string ReadAsUser(const fs::path& path)
{
    return AsAnotherUser([&] { return ::access(path.c_str(), R_OK) == 0 ? ReadFile(path) : "unreadable"; });
}

// A work folder another user can reach, with a destination of that user's.
class AsAUser : public ::testing::Test {
protected:
    void SetUp() override
    {
        fs::permissions(work_.Path(), static_cast<fs::perms>(0755));
        fs::create_directories(dest_);
        if (::geteuid() == 0) {
            ASSERT_EQ(0, ::chown(dest_.c_str(), 65534, 65534));
        }
    }

    TempDir work_{"uh-modes"};
    fs::path dest_ = work_ / "dest";
};

constexpr unsigned kFile = 0100000;
constexpr unsigned kFolder = 040000;

// The first archive: modes as real archives store them.
const std::vector<Entry> kFirst = {
    {"tool", kFile | 04777, "#!/bin/sh"},
    {"data.txt", kFile | 0666, "data"},
    {"sticky.sh", kFile | 01755, "#!/bin/sh"},
    {"shared/", kFolder | 01777, ""},
    {"shared/note.txt", kFile | 0600, "note"},
    {"jar/", kFolder | 0644, ""},
    {"jar/Inner.class", kFile | 0644, "first class"},
    {"ro/", kFolder | 0555, ""},
    {"ro/inside.txt", kFile | 0444, "first inside"},
    {"wx/", kFolder | 0300, ""},
    {"dos/", 0, ""},
    {"dos/plain.txt", 0, "plain"},
    {"implicit/deep/f.txt", kFile | 0644, "f"},
};

// The next update of the same application: files replaced in the read-only
// folder and the folder without x, one added there and one in a new folder
// inside it.
const std::vector<Entry> kSecond = {
    {"jar/", kFolder | 0644, ""},
    {"jar/Inner.class", kFile | 0644, "second class"},
    {"ro/", kFolder | 0555, ""},
    {"ro/inside.txt", kFile | 0444, "second inside"},
    {"ro/added.txt", kFile | 0644, "added"},
    {"ro/sub/new.txt", kFile | 0644, "new"},
    {"dos/plain.txt", 0, "plain again"},
};

struct UmaskCase {
    mode_t umask;
    // Path and mode, after the first update and the second.
    std::vector<std::pair<std::string, unsigned>> modes;
};

std::ostream& operator<<(std::ostream& out, const UmaskCase& c)
{
    return out << "umask " << std::oct << c.umask;
}

class ModesAsAUser : public AsAUser, public ::testing::WithParamInterface<UmaskCase> {};

TEST_P(ModesAsAUser, TakeTheUmaskKeepNoSpecialBitsAndLetLaterUpdatesIn)
{
    const UmaskCase& c = GetParam();
    const fs::path first = work_ / "first.zip";
    const fs::path second = work_ / "second.zip";
    MakeArchive(first, kFirst);
    MakeArchive(second, kSecond);

    const UserRun installed = RunAsUser(first, dest_, c.umask);
    ASSERT_EQ(0, installed.result) << installed.messages;
    EXPECT_EQ("first class", ReadAsUser(dest_ / "jar/Inner.class")) << "a folder its owner cannot enter";
    EXPECT_EQ("first inside", ReadAsUser(dest_ / "ro/inside.txt"));

    const UserRun updated = RunAsUser(second, dest_, c.umask);
    ASSERT_EQ(0, updated.result) << updated.messages;
    EXPECT_EQ("second class", ReadAsUser(dest_ / "jar/Inner.class"));
    EXPECT_EQ("second inside", ReadAsUser(dest_ / "ro/inside.txt"));
    EXPECT_EQ("new", ReadAsUser(dest_ / "ro/sub/new.txt"));
    EXPECT_EQ("plain again", ReadAsUser(dest_ / "dos/plain.txt"));
    for (const auto& [path, mode] : c.modes)
        EXPECT_EQ(mode, ModeOf(dest_ / path)) << std::oct << path;
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(dest_))
        if (entry.path().filename().string().rfind(".unziplib-", 0) == 0)
            left.push_back(entry.path().filename().string());
    EXPECT_TRUE(left.empty()) << left.front();

    // A third run finds nothing in its way either.
    const UserRun again = RunAsUser(second, dest_, c.umask);
    EXPECT_EQ(0, again.result) << again.messages;
}

INSTANTIATE_TEST_SUITE_P(Umasks, ModesAsAUser,
                         ::testing::Values(UmaskCase{022,
                                                     {{"tool", 0755},
                                                      {"data.txt", 0644},
                                                      {"sticky.sh", 0755},
                                                      {"shared", 0755},
                                                      {"shared/note.txt", 0600},
                                                      {"jar", 0744},
                                                      {"jar/Inner.class", 0644},
                                                      {"ro", 0555},
                                                      {"ro/inside.txt", 0444},
                                                      {"ro/added.txt", 0644},
                                                      {"ro/sub", 0755},
                                                      {"wx", 0700},
                                                      {"dos", 0755},
                                                      {"dos/plain.txt", 0644},
                                                      {"implicit", 0755},
                                                      {"implicit/deep", 0755}}},
                                           UmaskCase{027,
                                                     {{"tool", 0750},
                                                      {"data.txt", 0640},
                                                      {"sticky.sh", 0750},
                                                      {"shared", 0750},
                                                      {"shared/note.txt", 0600},
                                                      {"jar", 0740},
                                                      {"jar/Inner.class", 0640},
                                                      {"ro", 0550},
                                                      {"ro/inside.txt", 0440},
                                                      {"ro/added.txt", 0640},
                                                      {"ro/sub", 0750},
                                                      {"wx", 0700},
                                                      {"dos", 0750},
                                                      {"dos/plain.txt", 0640},
                                                      {"implicit", 0750},
                                                      {"implicit/deep", 0750}}}),
                         [](const ::testing::TestParamInfo<UmaskCase>& p) {
                             return "umask0" + std::to_string(p.param.umask / 8) + std::to_string(p.param.umask % 8);
                         });


// A folder stored as 0555 installs, and the next update changes what is in
// it as the user who installed it: the folder is opened for the moves and
// gets its mode back.
TEST_F(AsAUser, AReadOnlyFolderTakesLaterUpdatesAndKeepsItsMode)
{
    const fs::path first = work_ / "first.zip";
    const fs::path second = work_ / "second.zip";
    MakeArchive(first, {{"ro/", kFolder | 0555, ""}, {"ro/inside.txt", kFile | 0644, "first"}});
    MakeArchive(second, {{"ro/inside.txt", kFile | 0644, "second"}, {"ro/added.txt", kFile | 0644, "added"}});
    const UserRun installed = RunAsUser(first, dest_, 022);
    ASSERT_EQ(0, installed.result) << installed.messages;
    ASSERT_EQ(0555u, ModeOf(dest_ / "ro"));

    const UserRun updated = RunAsUser(second, dest_, 022);
    EXPECT_EQ(0, updated.result) << updated.messages;
    EXPECT_EQ("second", ReadFile(dest_ / "ro/inside.txt"));
    EXPECT_EQ("added", ReadFile(dest_ / "ro/added.txt"));
    EXPECT_EQ(0555u, ModeOf(dest_ / "ro"));
}

// A FUSE file system the test mounts from an image it makes, unmounted
// (and its loop device let go) when the object goes.
class FuseMount {
public:
    FuseMount(const std::string& mkfs, const std::string& mount, bool loop, const fs::path& work)
        : point_(work / "mnt")
    {
        const fs::path image = work / "fs.img";
        fs::create_directories(point_);
        if (Shell("truncate -s 64M " + Quote(image.string()) + " && " + mkfs + " " + Quote(image.string()) +
                  " >/dev/null 2>&1") != 0) {
            why_ = "cannot make the image with " + mkfs;
            return;
        }
        std::string device = image.string();
        if (loop) {
            try {
                loop_ = ShellOutput("losetup -f --show " + Quote(image.string()) + " 2>/dev/null");
            } catch (const std::exception&) {}
            while (!loop_.empty() && loop_.back() == '\n')
                loop_.pop_back();
            if (loop_.empty()) {
                why_ = "no loop device for the image";
                return;
            }
            device = loop_;
        }
        if (Shell(mount + " " + Quote(device) + " " + Quote(point_.string()) + " >/dev/null 2>&1") != 0)
            why_ = "cannot mount it with " + mount;
        else
            mounted_ = true;
    }
    ~FuseMount()
    {
        if (mounted_)
            Shell("fusermount -u " + Quote(point_.string()) + " 2>/dev/null || umount " + Quote(point_.string()));
        if (!loop_.empty())
            Shell("losetup -d " + Quote(loop_));
    }
    FuseMount(const FuseMount&) = delete;
    FuseMount& operator=(const FuseMount&) = delete;

    // Empty when mounted; else why not.
    const std::string& WhyNot() const { return why_; }
    const fs::path& Point() const { return point_; }

private:
    fs::path point_;
    std::string loop_;
    std::string why_;
    bool mounted_ = false;
};

struct ModelessCase {
    const char* label;
    const char* program; // the FUSE program, which must be installed
    std::string mkfs;
    std::string mount;
    bool loop; // mounted from a loop device (exfat-fuse wants a block device)
    bool refusesModes; // says so when a mode is set (FAT), rather than dropping it silently (exFAT)
};

UH_CASE_PRINTED_AS(ModelessCase, label)

class FileSystemWithoutModes : public ::testing::TestWithParam<ModelessCase> {};

// Every update goes through, and the user is told once where modes were
// refused.
TEST_P(FileSystemWithoutModes, UpdatesGoOnWithOneNotice)
{
    const ModelessCase& c = GetParam();
    if (!fs::exists("/dev/fuse"))
        GTEST_SKIP() << "no /dev/fuse here: cannot mount " << c.label;
    if (::geteuid() != 0)
        GTEST_SKIP() << "mounting the image needs root";
    if (Shell(std::string("command -v ") + c.program + " >/dev/null") != 0)
        GTEST_SKIP() << c.program << " is not installed (scripts/setup.sh installs it)";
    TempDir work;
    const FuseMount mounted(c.mkfs, c.mount, c.loop, work.Path());
    if (!mounted.WhyNot().empty())
        GTEST_SKIP() << mounted.WhyNot();
    const fs::path dest = mounted.Point() / "app";
    fs::create_directories(dest);
    const fs::path first = work / "first.zip";
    const fs::path second = work / "second.zip";
    MakeArchive(first, {{"bin/", kFolder | 0755, ""},
                        {"bin/run", kFile | 0755, "#!/bin/sh"},
                        {"ro/", kFolder | 0555, ""},
                        {"ro/f.txt", kFile | 0444, "first"},
                        {"lib/deep/data.txt", kFile | 0644, "data"}});
    MakeArchive(second, {{"ro/f.txt", kFile | 0444, "second"}, {"lib/new/more.txt", kFile | 0600, "more"}});

    for (const auto& [archive, expected] : {std::pair{first, "first"}, std::pair{second, "second"}}) {
        const RunResult run = RunUnzip(archive, dest);
        ASSERT_EQ(0, run.result) << run.Messages();
        EXPECT_EQ(expected, ReadFile(dest / "ro/f.txt"));
        size_t notices = 0;
        for (const Event& e : run.Of(UNZIP_EVENT_MESSAGE))
            notices += e.messageCode == 0 && e.text.find("keeps no modes") != std::string::npos ? 1 : 0;
        EXPECT_EQ(c.refusesModes ? 1u : 0u, notices) << run.Messages();
    }
    EXPECT_EQ("data", ReadFile(dest / "lib/deep/data.txt"));
    EXPECT_EQ("more", ReadFile(dest / "lib/new/more.txt"));
}

INSTANTIATE_TEST_SUITE_P(
    Fuse, FileSystemWithoutModes,
    ::testing::Values(ModelessCase{"fusefat", "fusefat", "mkfs.vfat", "fusefat -o rw+", false, true},
                      ModelessCase{"exfat_fuse", "mount.exfat-fuse", "mkfs.exfat", "mount.exfat-fuse", true, false}),
    [](const ::testing::TestParamInfo<ModelessCase>& p) { return std::string(p.param.label); });

} // namespace
} // namespace unziptest
