// The request's flags (folder names, overwrite, freshen, update, name
// patterns), the mode bits given to what is written, links already in
// the destination, and the unziplib-extract command.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "LibraryRun.h"

namespace unziptest {
namespace {

// Builds a stored member with the given name and data; a nonzero modTime adds a central-directory
// extended-timestamp field, and 0 leaves the member without one.
RawMember File(const std::string& name, const std::string& data, int64_t modTime = 0)
{
    RawMember m;
    m.name = name;
    m.data = data;
    if (modTime != 0) { // an extended-timestamp field with the modification time
        m.centralExtra = std::string("\x55\x54\x05\x00\x01", 5);
        // The time follows as four bytes of its low 32 bits, lowest first: 0x01020304 appends 04
        // 03 02 01.
        for (int i = 0; i < 4; ++i)
            m.centralExtra += static_cast<char>((static_cast<uint64_t>(modTime) >> (8 * i)) & 0xFF);
    }
    return m;
}

// Uses lstat, so a link's own mode is read; on failure the EXPECT records it and the zeroed stat
// gives 0.
unsigned ModeOf(const fs::path& path)
{
    struct stat st {};
    EXPECT_EQ(0, ::lstat(path.c_str(), &st)) << path;
    return st.st_mode & 07777;
}

// Each test writes an archive of raw members into a temporary folder and extracts it into dest_
// there, keeping the run's events for checks.
class Flags : public ::testing::Test {
protected:
    // The ASSERT only returns from this helper, so the calling test goes on after a wrong result,
    // with the failure recorded.
    void Extract(const std::vector<RawMember>& members, const RunSettings& settings, int32_t expected = 0)
    {
        WriteFile(archive_, BuildArchive(members));
        run_ = RunUnzip(archive_, dest_, settings);
        ASSERT_EQ(expected, run_.result) << run_.Messages();
    }
    // A message event with messageCode 0 counts as a notice; true if any such text contains
    // fragment.
    bool Noticed(const std::string& fragment) const
    {
        for (const Event& e : run_.Of(UNZIP_EVENT_MESSAGE))
            if (e.messageCode == 0 && e.text.find(fragment) != std::string::npos)
                return true;
        return false;
    }

    // work_ must stay declared before archive_ and dest_, which are initialised from it in
    // declaration order.
    TempDir work_;
    fs::path archive_ = work_ / "a.zip";
    fs::path dest_ = work_ / "dest";
    RunResult run_;
};

TEST_F(Flags, DirNamesOffDropsFolders)
{
    fs::create_directories(dest_);
    RunSettings s;
    s.dirNames = false;
    // With dirNames off, every member lands by its last name part directly in dest_, and the
    // folder member a/ makes nothing.
    Extract({FolderMember("a/"), File("a/x.txt", "x"), File("b/c/y.txt", "y")}, s);
    Tree expected = Snapshot(dest_);
    EXPECT_EQ("x", ReadFile(dest_ / "x.txt"));
    EXPECT_EQ("y", ReadFile(dest_ / "y.txt"));
    // Only the root and the two files may appear, so neither a nor b/c was made.
    EXPECT_EQ(3u, expected.size()) << Diff({}, expected); // ".", x.txt, y.txt
}

TEST_F(Flags, DirNamesOffTwoMembersReachingOneNameIsAnError)
{
    WriteFile(dest_ / "keep", "k");
    const Tree before = Snapshot(dest_);
    RunSettings s;
    s.dirNames = false;
    // Both members reduce to x.txt; the run must fail with UNZIP_ERR_DUPLICATE_NAME before writing
    // either, so the destination matches the snapshot taken before.
    Extract({File("a/x.txt", "1"), File("b/x.txt", "2")}, s, UNZIP_ERR_DUPLICATE_NAME);
    EXPECT_EQ("", Diff(before, Snapshot(dest_)));
}

TEST_F(Flags, OverwriteOffLeavesExistingFilesWithANotice)
{
    WriteFile(dest_ / "old.txt", "keep me");
    RunSettings s;
    s.overwrite = false;
    // With overwrite off, an existing file is skipped and named in a notice, not reported as an
    // error, while absent files are still written.
    Extract({File("old.txt", "replacement"), File("new.txt", "added")}, s);
    EXPECT_EQ("keep me", ReadFile(dest_ / "old.txt"));
    EXPECT_EQ("added", ReadFile(dest_ / "new.txt"));
    EXPECT_TRUE(Noticed("old.txt")) << run_.Messages();
    EXPECT_TRUE(run_.Errors().empty());
}

// One row of the freshen and update table: the flags given and which of the three files the run
// should change.
struct TimeFlagCase {
    const char* label;
    bool freshen, update;
    bool olderReplaced, newerReplaced, absentAdded;
};

std::ostream& operator<<(std::ostream& out, const TimeFlagCase& c)
{
    return out << c.label;
}

class TimeFlags : public Flags, public ::testing::WithParamInterface<TimeFlagCase> {};

// Every member carries memberTime; on disk older.txt is 100 seconds older, newer.txt 100 seconds
// newer, and absent.txt is missing. Overwrite is off, so only the age flags decide what is
// replaced.
TEST_P(TimeFlags, ReplaceByAge)
{
    const TimeFlagCase& c = GetParam();
    const int64_t memberTime = 1700000000;
    WriteFile(dest_ / "older.txt", "old");
    SetModTime(dest_ / "older.txt", memberTime - 100);
    WriteFile(dest_ / "newer.txt", "newer on disk");
    SetModTime(dest_ / "newer.txt", memberTime + 100);
    RunSettings s;
    s.overwrite = false;
    s.freshen = c.freshen;
    s.update = c.update;
    Extract({File("older.txt", "from archive", memberTime), File("newer.txt", "from archive", memberTime),
             File("absent.txt", "from archive", memberTime)},
            s);
    EXPECT_EQ(c.olderReplaced, ReadFile(dest_ / "older.txt") == "from archive");
    EXPECT_EQ(c.newerReplaced, ReadFile(dest_ / "newer.txt") == "from archive");
    EXPECT_EQ(c.absentAdded, fs::exists(dest_ / "absent.txt"));
    // A replaced file takes the member's time from its extended-timestamp field, not the time of
    // writing.
    if (c.olderReplaced) {
        struct stat st {};
        ASSERT_EQ(0, ::stat((dest_ / "older.txt").c_str(), &st));
        EXPECT_EQ(memberTime, st.st_mtim.tv_sec);
    }
}

// Freshen replaces only older files and adds none; Update also adds files the destination lacks;
// no case replaces a newer file.
INSTANTIATE_TEST_SUITE_P(Modes, TimeFlags,
                         ::testing::Values(TimeFlagCase{"Freshen", true, false, true, false, false},
                                           TimeFlagCase{"Update", false, true, true, false, true},
                                           // Update wins when both are given.
                                           TimeFlagCase{"FreshenAndUpdate", true, true, true, false, true}),
                         [](const ::testing::TestParamInfo<TimeFlagCase>& param) {
                             return std::string(param.param.label);
                         });

// One row of the name-pattern table: the patterns given and the files expected, in sorted path
// order.
struct PatternCase {
    const char* label;
    std::vector<std::string> patterns;
    std::vector<std::string> extracted;
};

std::ostream& operator<<(std::ostream& out, const PatternCase& c)
{
    return out << c.label;
}

class MemberPatterns : public Flags, public ::testing::WithParamInterface<PatternCase> {};

TEST_P(MemberPatterns, SelectMembersByWildcard)
{
    fs::create_directories(dest_);
    RunSettings s;
    s.patterns = GetParam().patterns;
    Extract({File("a.txt", "a"), File("b.bin", "b"), File("sub/c.txt", "c"), File("sub/d.bin", "d")}, s);
    // Only regular files are collected, in the map's sorted order, so the folder made for sub/
    // does not count.
    std::vector<std::string> files;
    for (const auto& [path, node] : Snapshot(dest_))
        if (node.type == 'f')
            files.push_back(path);
    EXPECT_EQ(GetParam().extracted, files);
}

// An empty list selects every member, * also matches across '/', ? stands for one character, and a
// member is extracted when any pattern matches.
INSTANTIATE_TEST_SUITE_P(
    Patterns, MemberPatterns,
    ::testing::Values(PatternCase{"NoneMeansAll", {}, {"a.txt", "b.bin", "sub/c.txt", "sub/d.bin"}},
                      PatternCase{"StarCrossesFolders", {"*.txt"}, {"a.txt", "sub/c.txt"}},
                      PatternCase{"FolderPattern", {"sub/*"}, {"sub/c.txt", "sub/d.bin"}},
                      PatternCase{"SeveralPatterns", {"b.*", "sub/?.txt"}, {"b.bin", "sub/c.txt"}},
                      PatternCase{"NoMatch", {"*.none"}, {}}),
    [](const ::testing::TestParamInfo<PatternCase>& param) { return std::string(param.param.label); });

TEST_F(Flags, PatternMatchingNothingIsANotice)
{
    fs::create_directories(dest_);
    RunSettings s;
    s.patterns = {"*.none"};
    Extract({File("a.txt", "a")}, s);
    // The run still succeeds; the notice names the pattern that matched no member.
    EXPECT_TRUE(Noticed("*.none")) << run_.Messages();
}

TEST_F(Flags, ModeBits)
{
    WriteFile(dest_ / "replaced-plain", "old", 0600);
    // Marks a member as made on MS-DOS, with attributes 0x10 for a name ending in '/' and 0x20
    // otherwise, so it carries no Unix mode.
    auto nonUnix = [](RawMember m) {
        m.madeBy = 0x0014; // MS-DOS: no Unix mode
        m.externalAttributes = m.name.back() == '/' ? 0x10 : 0x20;
        return m;
    };
    RawMember setuid = File("setuid", "s");
    // The Unix mode sits in the upper 16 bits of the external attributes, where 0100000 marks a
    // regular file and 040000 a folder.
    setuid.externalAttributes = 0104755u << 16;
    RawMember setgid = File("setgid", "g");
    setgid.externalAttributes = 0102750u << 16;
    RawMember ownMode = File("own-mode", "o");
    ownMode.externalAttributes = 0100604u << 16;
    RawMember unixFolder = FolderMember("unix-dir/");
    unixFolder.externalAttributes = 040700u << 16;
    Extract({setuid, setgid, ownMode, nonUnix(File("replaced-plain", "new")), nonUnix(File("new-plain", "n")),
             nonUnix(FolderMember("plain-dir/")), unixFolder},
            {});
    // Set-user and set-group bits are dropped, leaving 0755 and 0750.
    EXPECT_EQ(0755u, ModeOf(dest_ / "setuid"));
    EXPECT_EQ(0750u, ModeOf(dest_ / "setgid"));
    EXPECT_EQ(0604u, ModeOf(dest_ / "own-mode"));
    // A member without a Unix mode that replaces a file keeps that file's mode, 0600, while its
    // content is replaced; new ones are expected to get 0644 for files and 0755 for folders.
    EXPECT_EQ(0600u, ModeOf(dest_ / "replaced-plain"));
    EXPECT_EQ("new", ReadFile(dest_ / "replaced-plain"));
    EXPECT_EQ(0644u, ModeOf(dest_ / "new-plain"));
    EXPECT_EQ(0755u, ModeOf(dest_ / "plain-dir"));
    EXPECT_EQ(0700u, ModeOf(dest_ / "unix-dir"));
}

// Folders the destination lacks arrive whole: members of one new folder
// come apart in the archive, a folder member comes after its contents, a
// new folder starts below one that is there, and a link lives inside one.
// Every entry lands with its mode and time, the folder that was there keeps
// its own mode, and nothing of the library's is left behind.
TEST_F(Flags, NewFoldersArriveWholeWhateverTheMemberOrder)
{
    WriteFile(dest_ / "keep/old.txt", "old");
    ::chmod((dest_ / "keep").c_str(), 0711);
    // Builds a folder member with its Unix type and mode in the upper half of the attributes and
    // 0x10 in the low half, and its time as for a file.
    auto folder = [](const std::string& name, unsigned mode, int64_t modTime) {
        RawMember m = File(name, "", modTime);
        m.externalAttributes = ((040000u | mode) << 16) | 0x10;
        return m;
    };
    RawMember script = File("new/a/run.sh", "#!/bin/sh\n", 1700000300);
    script.externalAttributes = 0100750u << 16;
    // Members of new/ are split up by others, new/ itself comes after its contents, keep/deep/er
    // starts inside the existing keep, and the link keep/deep/5 lands in a folder made for this
    // run.
    Extract({File("new/a/1.txt", "1", 1700000100), File("keep/2.txt", "2", 1700000200),
             folder("new/b/", 0700, 1600000000), script, File("keep/deep/er/4.txt", "4", 1700000400),
             LinkMember("keep/deep/5", "er/4.txt"), folder("new/", 0750, 1650000000), File("top.txt", "t")},
            {});
    const Tree tree = Snapshot(dest_, {.fileTimes = true, .folderTimes = false});
    std::vector<std::string> paths;
    for (const auto& [path, node] : tree)
        paths.push_back(path + " " + node.type);
    // The exact list proves that no other entries, such as files the library worked with, remain.
    EXPECT_EQ((std::vector<std::string>{". d", "keep d", "keep/2.txt f", "keep/deep d", "keep/deep/5 l",
                                        "keep/deep/er d", "keep/deep/er/4.txt f", "keep/old.txt f", "new d", "new/a d",
                                        "new/a/1.txt f", "new/a/run.sh f", "new/b d", "top.txt f"}),
              paths);
    // Folders made without a member of their own (keep/deep, keep/deep/er, new/a) get 0755; keep
    // keeps the 0711 it had before the run.
    const std::vector<std::pair<std::string, unsigned>> modes = {
        {"keep", 0711},  {"keep/deep", 0755}, {"keep/deep/er", 0755}, {"new", 0750},
        {"new/a", 0755}, {"new/b", 0700},     {"new/a/run.sh", 0750}, {"new/a/1.txt", 0644}};
    for (const auto& [path, mode] : modes)
        EXPECT_EQ(mode, ModeOf(dest_ / path)) << path;
    EXPECT_EQ(1700000100, tree.at("new/a/1.txt").modTime);
    EXPECT_EQ(1700000400, tree.at("keep/deep/er/4.txt").modTime);
    EXPECT_EQ("er/4.txt", tree.at("keep/deep/5").link);
    // Folder times are compared only in this second snapshot, since the first leaves them out;
    // new/ and new/b must carry their members' times.
    const Tree folders = Snapshot(dest_, {.fileTimes = true, .folderTimes = true});
    EXPECT_EQ(1650000000, folders.at("new").modTime);
    EXPECT_EQ(1600000000, folders.at("new/b").modTime);
}

// Linux tells names apart by their bytes, as its file systems and every
// Linux tool do: folders that differ only in case are two (on Windows the
// library makes them one, as NTFS takes them).
TEST_F(Flags, FoldersDifferingOnlyInCaseStayTwo)
{
    fs::create_directories(dest_);
    Extract({File("Docs/a.txt", "a"), File("docs/b.txt", "b"), File("DOCS/c.txt", "c")}, {});
    std::vector<std::string> paths;
    for (const auto& [path, node] : Snapshot(dest_))
        paths.push_back(path);
    // Uppercase letters sort before lowercase in the map, so DOCS and Docs come before docs.
    EXPECT_EQ((std::vector<std::string>{".", "DOCS", "DOCS/c.txt", "Docs", "Docs/a.txt", "docs", "docs/b.txt"}), paths);
}

// Sets the process's umask for one test and puts the old one back.
class Umask {
public:
    // umask returns the previous mask, which is kept and put back on destruction, since the mask
    // belongs to the whole process.
    explicit Umask(mode_t mask) : old_(::umask(mask)) {}
    ~Umask() { ::umask(old_); }

private:
    mode_t old_;
};

struct ModeCase {
    mode_t umask;
    bool defaultAcl; // the destination gives new entries a default ACL (u::rwx,g::r-x,o::---)
    mode_t takenOff; // the bits every mode of the archive loses: the umask, or what the ACL denies
};

std::ostream& operator<<(std::ostream& out, const ModeCase& c)
{
    return out << "umask " << std::oct << c.umask << std::dec << (c.defaultAcl ? " with a default ACL" : "");
}

class ArchiveModes : public Flags, public ::testing::WithParamInterface<ModeCase> {};

// Each file, new or replaced, in a folder that is there or in a new one,
// gets the member's permission bits less the umask, as a tool run by the
// user makes them (a default ACL on the destination takes the umask's
// place); never a set-user, set-group or sticky bit.
TEST_P(ArchiveModes, EveryFileGetsTheMembersModeLessTheUmask)
{
    const ModeCase c = GetParam();
    fs::create_directories(dest_ / "there");
    WriteFile(dest_ / "there/replaced", "old", 0600);
    // Without setfacl or ACL support on this file system the case is skipped rather than failed.
    if (c.defaultAcl && Shell("setfacl -d -m u::rwx,g::r-x,o::--- " + Quote(dest_.string())) != 0)
        GTEST_SKIP() << "no default ACLs here";
    // The umask changes only now, after the setup files are written, and holds until the test
    // ends.
    const Umask mask(c.umask);
    // Stored mode, and the mode before the mask.
    const std::vector<std::pair<std::string, unsigned>> modes = {
        {"0644", 0644}, {"0666", 0666}, {"0777", 0777}, {"0600", 0600}, {"0604", 0604},
        {"0000", 0000}, {"1755", 0755}, {"4755", 0755}, {"6777", 0777}, {"1777", 0777}};
    std::vector<RawMember> members;
    for (const std::string folder : {"there/", "new/"})
        for (const auto& [name, mode] : modes) {
            RawMember m = File(folder + name, name);
            // The name is the stored mode in octal: "4755" stores 0104755, which with umask 022
            // should give 0755.
            m.externalAttributes = (0100000u | static_cast<unsigned>(std::stoul(name, nullptr, 8))) << 16;
            members.push_back(m);
        }
    RawMember replacing = File("there/replaced", "new");
    replacing.externalAttributes = 0100664u << 16;
    members.push_back(replacing);
    Extract(members, {});
    for (const std::string folder : {"there/", "new/"})
        for (const auto& [name, mode] : modes)
            EXPECT_EQ(mode & ~c.takenOff, ModeOf(dest_ / (folder + name))) << folder << name;
    // A Unix member replacing a file takes its own mode, 0664 less the mask, not the replaced
    // file's 0600.
    EXPECT_EQ(0664u & ~c.takenOff, ModeOf(dest_ / "there/replaced"));
}

// With the default ACL u::rwx,g::r-x,o::--- the ACL decides, so umask 022 and umask 0 both take
// off 027.
INSTANTIATE_TEST_SUITE_P(Masks, ArchiveModes,
                         ::testing::Values(ModeCase{022, false, 022}, ModeCase{077, false, 077},
                                           ModeCase{0, false, 0}, ModeCase{027, false, 027},
                                           ModeCase{022, true, 027}, ModeCase{0, true, 027}));

// A link at a member's own name is replaced, never written through.
TEST_F(Flags, LinkAtAMembersNameIsReplacedNotFollowed)
{
    // The link in dest_ points at a file outside dest_; a member with the link's name must replace
    // the link itself.
    WriteFile(work_ / "outside/target.txt", "outside");
    fs::create_directories(dest_);
    fs::create_symlink("../outside/target.txt", dest_ / "entry");
    const Tree outside = Snapshot(work_ / "outside", {.fileTimes = true, .folderTimes = true});
    Extract({File("entry", "inside")}, {});
    EXPECT_FALSE(fs::is_symlink(dest_ / "entry"));
    EXPECT_EQ("inside", ReadFile(dest_ / "entry"));
    // The outside folder, its times included, must be unchanged, so nothing was written through
    // the link.
    EXPECT_EQ("", Diff(outside, Snapshot(work_ / "outside", {.fileTimes = true, .folderTimes = true})));
}

TEST(ExtractCommand, CreatesAMissingFolderAndExitsWithTheResult)
{
    TempDir work;
    WriteFile(work / "good.zip", BuildArchive({File("sub/f.txt", "content")}));
    const std::string tool = UNZIPLIB_EXTRACT_TOOL;
    // The tool exits 0 and makes the missing destination folder out.
    EXPECT_EQ(0, Shell("cd " + Quote(work.Path().string()) + " && " + Quote(tool) + " good.zip out >/dev/null"));
    EXPECT_EQ("content", ReadFile(work / "out/sub/f.txt"));

    WriteFile(work / "bad.zip", BuildArchive({File("../evil", "x")}));
    // The exit status carries the library's result code, here for the member name ../evil.
    EXPECT_EQ(UNZIP_ERR_UNSAFE_NAME, Shell(Quote(tool) + " " + Quote((work / "bad.zip").string()) + " " +
                                           Quote((work / "out").string()) + " 2>/dev/null"));
    EXPECT_EQ(64, Shell(Quote(tool) + " 2>/dev/null"));
    // The failed run into out leaves what the good run wrote there.
    EXPECT_TRUE(fs::exists(work / "out/sub/f.txt")) << "a folder that was there stays, as it was";

    // A folder made for a run that then fails goes again.
    EXPECT_EQ(UNZIP_ERR_UNSAFE_NAME,
              Shell("cd " + Quote(work.Path().string()) + " && " + Quote(tool) + " bad.zip made-for-it 2>/dev/null"));
    EXPECT_FALSE(fs::exists(work / "made-for-it"));
}

} // namespace
} // namespace unziptest
