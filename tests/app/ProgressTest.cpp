// The update window's side of the extraction events: the progress bar, the
// completion state, the failure state, and the library's messages.
#include "UpdateWindow.h"

#include "TestSupport.h"
#include "platform/gui/Dialogs.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace testsupport;

namespace {

// Sends one progress event to the window's handler, as the library's callback would. The default
// name " " and size 0 match what the callback passes for step and batch-end events, which carry no
// member.
void Progress(TFormUpdate* w, ProgressType Kind, const std::string& Name = " ", std::int32_t Size = 0)
{
    // The window's own component is the sender, so the handler sees the same object it would
    // during a real run.
    w->ZipComponentProgress(w->ZipComponent, Kind, Name, Size);
}

// The bar's maximum is the member size divided by 32768, rounded down, and never less than 1. For
// example, 100000 gives 3 (about 3.05), 65535 gives 1, 65536 gives 2, and the largest signed
// 32-bit size gives 65535.
TEST(Progress, MemberBeginScalesTheBarInUnitsOf32768Bytes)
{
    struct Case {
        std::int32_t size;
        int max;
    };
    // Sizes below 32768, zero and negative sizes all clamp to a maximum of 1. The label still
    // shows the size as given, so -1 appears as "(-1 bytes)".
    const std::vector<Case> cases = {{0, 1},      {32767, 1},    {32768, 1},          {65535, 1}, {65536, 2},
                                     {100000, 3}, {1048576, 32}, {2147483647, 65535}, {-1, 1},    {-100000, 1}};
    UpdateWindow w;
    for (const Case& c : cases) {
        // A bar left full by the member before.
        w->pbUnzip->SetMax(50);
        // Starting from a full bar checks that a new member resets the position to 1, rather than
        // keeping where the previous member ended.
        w->pbUnzip->SetPosition(50);
        Progress(w.get(), ProgressType::ProgrFileBegin, "member.bin", c.size);
        EXPECT_EQ(w->pbUnzip->Max(), c.max) << c.size;
        EXPECT_EQ(w->pbUnzip->Position(), 1) << c.size;
        EXPECT_EQ(w->pbUnzip->Min(), 1);
        EXPECT_EQ(w->lblUnzip->Caption(), "Extracting member.bin (" + std::to_string(c.size) + " bytes)");
    }
}

// Each step adds one to the position and stops at the maximum. With 100000 bytes the maximum is 3,
// so the begin and four steps give 1, 2, 3, 3, 3.
TEST(Progress, StepsFollowTheMemberAndNeverPassTheEnd)
{
    UpdateWindow w;
    Progress(w.get(), ProgressType::ProgrFileBegin, "big", 100000);
    std::vector<int> positions{w->pbUnzip->Position()};
    for (int i = 0; i < 4; ++i) {
        Progress(w.get(), ProgressType::ProgrFileStep);
        positions.push_back(w->pbUnzip->Position());
    }
    EXPECT_EQ(positions, (std::vector<int>{1, 2, 3, 3, 3}));
    EXPECT_EQ(w->pbUnzip->Max(), 3);
}

// Kind 7 is none of the begin, step or batch-end values. The handler must leave the bar, the label
// and the compact window height as they were.
TEST(Progress, UnknownKindChangesNothing)
{
    UpdateWindow w;
    Progress(w.get(), ProgressType::ProgrFileBegin, "big", 100000);
    const std::string label = w->lblUnzip->Caption();
    Progress(w.get(), static_cast<ProgressType>(7));
    EXPECT_EQ(w->pbUnzip->Position(), 1);
    EXPECT_EQ(w->lblUnzip->Caption(), label);
    // Only a batch end grows the window to FullHeight, so an unknown kind must not.
    EXPECT_EQ(w->Height(), TFormUpdate::CompactHeight);
}

// A window that has read real instructions, with an archive and a
// destination on disk.
class Completion : public ::testing::Test {
protected:
    // Puts an existing executable in the destination and writes a three-member archive and an
    // instructions file naming both, then has the window read them. Nothing is extracted: the
    // tests drive the window with progress events alone.
    void Load(const std::string& Executable, const std::string& Name = "Sample App")
    {
        fs::create_directories(dest.Path());
        WriteFile(dest / "sample-app", "#!/bin/sh\n");
        MakeZipWithPython(dir / "update.zip", {{"sample-app", "v2"}, {"data/", ""}, {"data/a.txt", "a"}});
        WriteFile(dir / "update.ini", "[UpdateInfo]\nName=" + Name + "\nExecutable=" + Executable +
                                          "\nUpdateFilename=" + (dir / "update.zip").string() +
                                          "\nDestinationDirectory=" + dest.Path().string() + "\n");
        // The window resolves Executable against DestinationDirectory, so Run is offered only when
        // that file exists there.
        w->LoadUpdateInfo((dir / "update.ini").string());
    }
    // Copies the list box items so that the whole contents can be compared at once.
    std::vector<std::string> Listed() const
    {
        std::vector<std::string> items;
        for (int i = 0; i < w->lbUpdatedFiles->Items().Count(); ++i)
            items.push_back(w->lbUpdatedFiles->Items()[i]);
        return items;
    }
    // Restores the current folder when the fixture ends, so a test that changes it does not affect
    // later tests.
    CurrentDirGuard restore;
    TempDir dir, dest;
    UpdateWindow w;
};

// After a successful batch end, the window lists the archive's members in the order they were
// added. It also clears the member label, fills the bar, grows to FullHeight, focuses Ok and
// writes nothing to stderr.
TEST_F(Completion, OffersRunWhenTheExecutableExists)
{
    Load("sample-app");
    std::vector<std::string> trace;
    {
        StderrCapture capture;
        Progress(w.get(), ProgressType::ProgrBatchEnd);
        trace = capture.Lines();
    }
    EXPECT_EQ(w->lblMessage->Caption(), "Update complete. Press Ok to exit, or Run to launch 'Sample App'.");
    EXPECT_TRUE(w->btnOK->Enabled());
    EXPECT_EQ(w->ActiveControl(), w->btnOK);
    EXPECT_TRUE(w->btnRun->Enabled());
    EXPECT_EQ(Listed(), (std::vector<std::string>{"sample-app", "data/", "data/a.txt"}));
    EXPECT_EQ(w->lblUnzip->Caption(), "");
    EXPECT_EQ(w->pbUnzip->Position(), w->pbUnzip->Max());
    EXPECT_EQ(w->Height(), TFormUpdate::FullHeight);
    // At FullHeight the client area measures 266.
    EXPECT_EQ(w->ClientHeight(), 266);
    EXPECT_TRUE(trace.empty());
}

// A named executable that is missing and an empty Executable both withhold Run. The trace still
// names the path tried, so an empty executable shows as the destination followed by "/".
TEST_F(Completion, WithoutAnExecutableSaysWhyRunIsNotOffered)
{
    struct Case {
        std::string executable, name, traced;
    };
    for (const Case& c : std::vector<Case>{{"missing-app", "Sample App", "missing-app"}, {"", "", ""}}) {
        // Renew gives each case a fresh window, so the second case does not see the first one's
        // completion state.
        w.Renew();
        Load(c.executable, c.name);
        std::vector<std::string> trace;
        {
            StderrCapture capture;
            Progress(w.get(), ProgressType::ProgrBatchEnd);
            trace = capture.Lines();
        }
        // For "missing-app" this is dest/missing-app; for the empty case it is dest/ alone.
        const std::string resolved = dest.Path().string() + "/" + c.traced;
        EXPECT_EQ(trace, (std::vector<std::string>{"Cannot run application '" + resolved + "'."}));
        EXPECT_EQ(w->lblMessage->Caption(), "Update complete. Press Ok to exit.");
        EXPECT_FALSE(w->btnRun->Enabled());
        EXPECT_TRUE(w->btnOK->Enabled());
        EXPECT_EQ(w->Height(), TFormUpdate::FullHeight);
    }
}

// An empty Name does not stop Run being offered; the message quotes it as ''.
TEST_F(Completion, EmptyNameStillOffersRun)
{
    Load("sample-app", "");
    Progress(w.get(), ProgressType::ProgrBatchEnd);
    EXPECT_EQ(w->lblMessage->Caption(), "Update complete. Press Ok to exit, or Run to launch ''.");
}

TEST_F(Completion, AnErrorFromTheLibraryEndsInTheFailureStateThatSaysWhy)
{
    Load("sample-app");
    // The run stops in the second unit of a 100000-byte member.
    Progress(w.get(), ProgressType::ProgrFileBegin, "data/a.txt", 100000);
    Progress(w.get(), ProgressType::ProgrFileStep);
    std::vector<std::string> trace;
    {
        StderrCapture capture;
        // Code 0 is traced but is not treated as a failure.
        w->ZipComponentMessage(w->ZipComponent, 0, "notice");
        // The two trailing NULs are cut off. The text up to the first NUL becomes both the trace
        // line and the reason shown.
        w->ZipComponentMessage(w->ZipComponent, 15, std::string("data/a.txt: CRC error\0\0", 23));
        // Every nonzero code adds a reason to the list, but only the first is repeated in the
        // "Update failed" trace line.
        w->ZipComponentMessage(w->ZipComponent, 17, "second error");
        // The batch end reads the reasons collected so far to choose the failure state over
        // completion.
        Progress(w.get(), ProgressType::ProgrBatchEnd);
        trace = capture.Lines();
    }
    EXPECT_EQ(trace, (std::vector<std::string>{"ZIP message: notice", "ZIP message: data/a.txt: CRC error",
                                               "ZIP message: second error", "Update failed: data/a.txt: CRC error"}));
    EXPECT_EQ(w->lblMessage->Caption(), "Update failed: the application was not changed. Press Ok to exit.");
    EXPECT_TRUE(w->btnOK->Enabled());
    EXPECT_EQ(w->ActiveControl(), w->btnOK);
    EXPECT_FALSE(w->btnRun->Enabled());
    // The reasons, where a user sees them without reading the trace.
    EXPECT_EQ(w->lblUpdatedFiles->Caption(), "The update could not be applied:");
    EXPECT_EQ(Listed(), (std::vector<std::string>{"data/a.txt: CRC error", "second error"}));
    EXPECT_EQ(w->Height(), TFormUpdate::FullHeight);
    EXPECT_EQ(w->lblUnzip->Caption(), "");
    EXPECT_EQ(w->pbUnzip->Position(), 2) << "the bar stays where the run stopped";
    EXPECT_EQ(w->pbUnzip->Max(), 3);
}

// Members of 2 GiB or more: the library's callback carries at most a signed
// 32-bit size, so the window takes the whole size from the member list. The
// archive is real (Python's zipfile reads it back) with its large member a
// hole of zeros in a sparse file, so it takes no room and no time.
class LargeMember : public ::testing::TestWithParam<std::uint64_t> {
protected:
    // Builds the archive with a Python script and fails at setup if the script exits nonzero. That
    // includes the script's own final check that zipfile reads back both sizes.
    void SetUp() override
    {
        WriteFile(dir / "make.py", kMakeSparseArchive);
        ASSERT_EQ(testsupport::Run("python3 " + Quote((dir / "make.py").string()) + " " + Quote((dir / "update.zip").string()) +
                      " " + std::to_string(GetParam())),
                  0);
        WriteFile(dir / "update.ini", "[UpdateInfo]\nUpdateFilename=" + (dir / "update.zip").string() +
                                          "\nDestinationDirectory=" + dir.Path().string() + "\n");
        w->LoadUpdateInfo((dir / "update.ini").string());
    }
    // The script takes the archive path and the large member's size. For the large member it seeks
    // past the data instead of writing it. A size of 0xFFFFFFFF or more goes into an extra field,
    // with the 32-bit size fields set to 0xFFFFFFFF.
    static constexpr const char* kMakeSparseArchive = R"(import struct, sys, zipfile, zlib
path, size = sys.argv[1], int(sys.argv[2])
small = b"read me\n"
members = []
def sizes(n):
    return (0xFFFFFFFF, struct.pack("<HHQQ", 1, 16, n, n)) if n >= 0xFFFFFFFF else (n, b"")
with open(path, "wb") as f:
    for name, data, n in ((b"readme.txt", small, len(small)), (b"huge.bin", None, size)):
        crc = zlib.crc32(data) if data else 0
        members.append((name, crc, n, f.tell()))
        s32, extra = sizes(n)
        f.write(struct.pack("<IHHHHHIIIHH", 0x04034B50, 45, 0, 0, 0x6000, 0x5A21, crc, s32, s32, len(name), len(extra)))
        f.write(name + extra)
        if data:
            f.write(data)
        else:
            f.seek(n, 1)
    central = f.tell()
    for name, crc, n, offset in members:
        s32, extra = sizes(n)
        f.write(struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 0x031E, 45, 0, 0, 0x6000, 0x5A21, crc, s32, s32,
                            len(name), len(extra), 0, 0, 0, 0o100644 << 16, offset))
        f.write(name + extra)
    end = f.tell()
    f.write(struct.pack("<IQHHIIQQQQ", 0x06064B50, 44, 0x031E, 45, 0, 0, 2, 2, end - central, central))
    f.write(struct.pack("<IIQI", 0x07064B50, 0, end, 1))
    f.write(struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, 2, 2, end - central, 0xFFFFFFFF, 0))
assert [i.file_size for i in zipfile.ZipFile(path).infolist()] == [len(small), size]
)";
    CurrentDirGuard restore;
    TempDir dir;
    UpdateWindow w;
};

TEST_P(LargeMember, LabelAndBarGoRightUpToTheEnd)
{
    const std::uint64_t size = GetParam();
    // For 2147483648 bytes this gives 65536 units and for 3 GiB it gives 98304. For 5 GiB plus
    // 12345 bytes it gives 163840, because the remainder rounds down.
    const auto units = static_cast<int>(size / 32768);
    // What the library reports of such a member: the largest signed 32-bit size.
    Progress(w.get(), ProgressType::ProgrFileBegin, "huge.bin", 2147483647);
    EXPECT_EQ(w->lblUnzip->Caption(), "Extracting huge.bin (" + std::to_string(size) + " bytes)");
    EXPECT_EQ(w->pbUnzip->Max(), units);
    // A step for every 32,768 bytes written, as the library sends them.
    std::vector<int> seen;
    // The position after step k is 1 + k, capped at the maximum. With 65536 units, step 32768
    // gives 32769, and steps 65535 and 65536 both give 65536.
    for (int step = 1; step <= units; ++step) {
        Progress(w.get(), ProgressType::ProgrFileStep);
        if (step == units / 2 || step == units - 1 || step == units)
            seen.push_back(w->pbUnzip->Position());
    }
    EXPECT_EQ(seen, (std::vector<int>{units / 2 + 1, units, units})) << "half way is half full, the end full";
    // A member of ordinary size is shown as the library reports it.
    Progress(w.get(), ProgressType::ProgrFileBegin, "readme.txt", 8);
    EXPECT_EQ(w->lblUnzip->Caption(), "Extracting readme.txt (8 bytes)");
    EXPECT_EQ(w->pbUnzip->Max(), 1);
}

// The sizes are exactly 2 GiB, 3 GiB, and one above 4 GiB whose remainder is not a whole unit.
INSTANTIATE_TEST_SUITE_P(Sizes, LargeMember,
                         ::testing::Values(std::uint64_t{2147483648}, std::uint64_t{3} << 30,
                                           (std::uint64_t{5} << 30) + 12345),
                         [](const ::testing::TestParamInfo<std::uint64_t>& p) {
                             // Names each instance by its size in bytes, for example
                             // Bytes2147483648.
                             return "Bytes" + std::to_string(p.param);
                         });

// A destination the user may not write to: the real library refuses the
// update, and the window names the folder the user knows (not the library's
// hidden staging folder) and says what to do, whole. Run as another user, as
// root may write anywhere.
struct UnwritableCase {
    const char* name;
    // The folder's owner when the test runs as root: 0, or the other user's.
    bool ownedByTheUser;
    // The placeholder must appear in the advice, because the test replaces its first occurrence
    // and find would otherwise return npos.
    std::string advice; // "$D" stands for the destination
};
UH_CASE_PRINTED_AS(UnwritableCase, name)

class UnwritableDestination : public ::testing::TestWithParam<UnwritableCase> {};

TEST_P(UnwritableDestination, TheReasonNamesItAndSaysWhatToDo)
{
    const UnwritableCase& c = GetParam();
    // Making a folder belong to another user needs root, so without root that case is skipped
    // rather than failed.
    if (!c.ownedByTheUser && geteuid() != 0)
        GTEST_SKIP() << "needs root: the folder belongs to another user";
    CurrentDirGuard restore;
    TempDir dir;
    // Opens the temporary folder to other users, so that the other account can reach the
    // destination and the instructions.
    fs::permissions(dir.Path(), fs::perms(0755));
    const fs::path dest = dir / "inventory";
    fs::create_directory(dest);
    WriteFile(dest / "app", "version 1\n");
    MakeZipWithPython(dir / "update.zip", {{"app", "version 2\n"}, {"data/", ""}, {"data/a.txt", "a"}});
    WriteFile(dir / "update.ini", "[UpdateInfo]\nUpdateFilename=" + (dir / "update.zip").string() +
                                      "\nDestinationDirectory=" + dest.string() + "\n");
    // The owner is changed only when running as root; as an ordinary user the folder is already
    // that user's own.
    if (c.ownedByTheUser && geteuid() == 0) {
        ASSERT_EQ(chown(dest.c_str(), 65534, 65534), 0);
    }
    // 0555 takes write permission away from everyone, the owner included, while the folder stays
    // readable and enterable.
    fs::permissions(dest, fs::perms(0555));
    // FormActivate starts the update. The window's reason text is returned as one string so that
    // it can be compared after AsAnotherUser returns.
    const std::string seen = AsAnotherUser([&] {
        UpdateWindow w;
        w->LoadUpdateInfo((dir / "update.ini").string());
        // The capture only keeps the trace off the test output.
        StderrCapture quiet;
        w->FormActivate(w.get());
        std::string text = w->lblUpdatedFiles->Caption() + "\n";
        for (int i = 0; i < w->lbUpdatedFiles->Items().Count(); ++i)
            text += w->lbUpdatedFiles->Items()[i] + "\n";
        return text;
    });
    std::string advice = c.advice;
    // Puts the real destination path into the expected advice where "$D" stands.
    advice.replace(advice.find("$D"), 2, dest.string());
    EXPECT_EQ(seen, "The update could not be applied:\n" + advice + "\n");
    // The original file is unchanged, so the refusal came before anything was written.
    EXPECT_EQ(ReadFile(dest / "app"), "version 1\n");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UnwritableDestination,
    ::testing::Values(UnwritableCase{.name = "AnotherUsersFolder",
                                     .ownedByTheUser = false,
                                     .advice = "You cannot write to $D: it belongs to root; an administrator must "
                                               "update it, or install it in a folder of your own."},
                      UnwritableCase{.name = "OwnReadOnlyFolder",
                                     .ownedByTheUser = true,
                                     .advice = "You cannot write to $D: it is read-only; make it writable for "
                                               "yourself (chmod u+w), then update again."}),
    [](const ::testing::TestParamInfo<UnwritableCase>& p) { return std::string(p.param.name); });

// Run of a file that is no program hands it to the desktop's opener; with
// none installed the user is told, instead of nothing happening.
TEST_F(Completion, RunOfAFileNoProgramOpensSaysWhenItCannot)
{
    Load("sample-app");
    // Without an execute bit the file is no program, so Run passes it to the desktop opener.
    fs::permissions(dest / "sample-app", fs::perms(0644)); // no program: the opener's
    // The batch end enables Run, since the file exists.
    Progress(w.get(), ProgressType::ProgrBatchEnd);
    TempDir emptyPath;
    const char* path = std::getenv("PATH");
    const std::string savedPath = path ? path : "";
    // PATH points at an empty folder, so no opener program can be found.
    setenv("PATH", emptyPath.Path().c_str(), 1);
    std::vector<TDialogRecord> asked;
    // Records each dialog and answers Ok, so nothing waits for a user.
    SetDialogAnswerer([&](const TDialogRecord& Dialog) {
        asked.push_back(Dialog);
        return static_cast<int>(mrOk);
    });
    std::vector<std::string> trace;
    {
        StderrCapture capture;
        w->btnRunClick(w->btnRun);
        trace = capture.Lines();
    }
    // The answerer and PATH are restored before any assertion, so a failed ASSERT cannot leave
    // them changed for later tests.
    SetDialogAnswerer(nullptr);
    setenv("PATH", savedPath.c_str(), 1);
    const std::string exe = (dest / "sample-app").string();
    // Exactly one error dialog is expected, because the failure must reach the user and not only
    // the trace.
    ASSERT_EQ(asked.size(), 1u) << "no word to the user";
    EXPECT_EQ(asked[0].Kind, TMsgDlgType::mtError);
    EXPECT_EQ(asked[0].Text, "The application '" + exe + "' could not be run: no program to open it is installed.");
    EXPECT_EQ(trace, (std::vector<std::string>{"Running " + exe + "...", "Could not run the application " + exe}));
}

TEST(Messages, AreTracedUpToTheirFirstNul)
{
    UpdateWindow w;
    std::vector<std::string> trace;
    {
        StderrCapture capture;
        // An empty message still produces a trace line with the prefix alone.
        w->ZipComponentMessage(w->ZipComponent, 0, "");
        // Giving the length 17 keeps the two NULs in the string; the trace stops before them.
        w->ZipComponentMessage(w->ZipComponent, 0, std::string("inflating a.txt\0\0", 17));
        trace = capture.Lines();
    }
    EXPECT_EQ(trace, (std::vector<std::string>{"ZIP message: ", "ZIP message: inflating a.txt"}));
}

} // namespace
