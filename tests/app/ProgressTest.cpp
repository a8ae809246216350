// The update window's side of the extraction events: the progress bar, the
// completion state, the failure state, and the library's messages.
#include "UpdateWindow.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

namespace fs = std::filesystem;
using namespace testsupport;

namespace {

void Progress(TFormUpdate* w, ProgressType Kind, const std::string& Name = " ", std::int32_t Size = 0)
{
    w->ZipComponentProgress(w->ZipComponent, Kind, Name, Size);
}

TEST(Progress, MemberBeginScalesTheBarInUnitsOf32768Bytes)
{
    struct Case {
        std::int32_t size;
        int max;
    };
    const std::vector<Case> cases = {{0, 1},      {32767, 1},    {32768, 1},          {65535, 1}, {65536, 2},
                                     {100000, 3}, {1048576, 32}, {2147483647, 65535}, {-1, 1},    {-100000, 1}};
    UpdateWindow w;
    for (const Case& c : cases) {
        // A bar left full by the member before.
        w->pbUnzip->SetMax(50);
        w->pbUnzip->SetPosition(50);
        Progress(w.get(), ProgressType::ProgrFileBegin, "member.bin", c.size);
        EXPECT_EQ(w->pbUnzip->Max(), c.max) << c.size;
        EXPECT_EQ(w->pbUnzip->Position(), 1) << c.size;
        EXPECT_EQ(w->pbUnzip->Min(), 1);
        EXPECT_EQ(w->lblUnzip->Caption(), "Extracting member.bin (" + std::to_string(c.size) + " bytes)");
    }
}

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

TEST(Progress, UnknownKindChangesNothing)
{
    UpdateWindow w;
    Progress(w.get(), ProgressType::ProgrFileBegin, "big", 100000);
    const std::string label = w->lblUnzip->Caption();
    Progress(w.get(), static_cast<ProgressType>(7));
    EXPECT_EQ(w->pbUnzip->Position(), 1);
    EXPECT_EQ(w->lblUnzip->Caption(), label);
    EXPECT_EQ(w->Height(), TFormUpdate::CompactHeight);
}

// A window that has read real instructions, with an archive and a
// destination on disk.
class Completion : public ::testing::Test {
protected:
    void Load(const std::string& Executable, const std::string& Name = "Sample App")
    {
        fs::create_directories(dest.Path());
        WriteFile(dest / "sample-app", "#!/bin/sh\n");
        MakeZipWithPython(dir / "update.zip", {{"sample-app", "v2"}, {"data/", ""}, {"data/a.txt", "a"}});
        WriteFile(dir / "update.ini", "[UpdateInfo]\nName=" + Name + "\nExecutable=" + Executable +
                                          "\nUpdateFilename=" + (dir / "update.zip").string() +
                                          "\nDestinationDirectory=" + dest.Path().string() + "\n");
        w->LoadUpdateInfo((dir / "update.ini").string());
    }
    std::vector<std::string> Listed() const
    {
        std::vector<std::string> items;
        for (int i = 0; i < w->lbUpdatedFiles->Items().Count(); ++i)
            items.push_back(w->lbUpdatedFiles->Items()[i]);
        return items;
    }
    CurrentDirGuard restore;
    TempDir dir, dest;
    UpdateWindow w;
};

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
    EXPECT_EQ(w->ClientHeight(), 266);
    EXPECT_TRUE(trace.empty());
}

TEST_F(Completion, WithoutAnExecutableSaysWhyRunIsNotOffered)
{
    struct Case {
        std::string executable, name, traced;
    };
    for (const Case& c : std::vector<Case>{{"missing-app", "Sample App", "missing-app"}, {"", "", ""}}) {
        w.Renew();
        Load(c.executable, c.name);
        std::vector<std::string> trace;
        {
            StderrCapture capture;
            Progress(w.get(), ProgressType::ProgrBatchEnd);
            trace = capture.Lines();
        }
        const std::string resolved = dest.Path().string() + "/" + c.traced;
        EXPECT_EQ(trace, (std::vector<std::string>{"Cannot run application '" + resolved + "'."}));
        EXPECT_EQ(w->lblMessage->Caption(), "Update complete. Press Ok to exit.");
        EXPECT_FALSE(w->btnRun->Enabled());
        EXPECT_TRUE(w->btnOK->Enabled());
        EXPECT_EQ(w->Height(), TFormUpdate::FullHeight);
    }
}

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
        w->ZipComponentMessage(w->ZipComponent, 0, "notice");
        w->ZipComponentMessage(w->ZipComponent, 15, std::string("data/a.txt: CRC error\0\0", 23));
        w->ZipComponentMessage(w->ZipComponent, 17, "second error");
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

TEST(Messages, AreTracedUpToTheirFirstNul)
{
    UpdateWindow w;
    std::vector<std::string> trace;
    {
        StderrCapture capture;
        w->ZipComponentMessage(w->ZipComponent, 0, "");
        w->ZipComponentMessage(w->ZipComponent, 0, std::string("inflating a.txt\0\0", 17));
        trace = capture.Lines();
    }
    EXPECT_EQ(trace, (std::vector<std::string>{"ZIP message: ", "ZIP message: inflating a.txt"}));
}

} // namespace
