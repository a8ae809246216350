// Reading the update instructions file into the update window.
#include "UpdateWindow.h"
#include "platform/Exceptions.h"

#include "TestSupport.h"

#include <gtest/gtest.h>
#include <optional>

namespace fs = std::filesystem;
using namespace testsupport;

namespace {

std::string Instructions(const std::vector<std::pair<std::string, std::optional<std::string>>>& Keys)
{
    std::string text = "[UpdateInfo]\n";
    for (const auto& [key, value] : Keys) {
        if (value)
            text += key + "=" + *value + "\n";
    }
    return text;
}

class LoadUpdateInfoTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        fs::current_path(cwd.Path());
        fs::create_directories(dest.Path() / "sub");
        WriteFile(dest / "tool", "#!/bin/sh\n");
        WriteFile(cwd / "local-tool", "#!/bin/sh\n");
    }
    fs::path WriteIni(const std::string& Text)
    {
        const fs::path ini = cwd / "update.ini";
        WriteFile(ini, Text);
        return ini;
    }
    CurrentDirGuard restore;
    TempDir cwd, dest;
};

TEST_F(LoadUpdateInfoTest, TracesWhatItReadInOrderAndHandsItToTheComponent)
{
    MakeZipWithPython(cwd / "update.zip", {{"tool", "new"}, {"sub/", ""}});
    const fs::path ini = WriteIni(Instructions({{"Instance", "0"},
                                                {"Name", "Inventory Manager"},
                                                {"Executable", "tool"},
                                                {"UpdateFilename", (cwd / "update.zip").string()},
                                                {"DestinationDirectory", dest.Path().string()}}));
    UpdateWindow w;
    w->ZipComponent->SetFSpecArgs(TStringList{"left-over"});
    std::vector<std::string> trace;
    {
        StderrCapture capture;
        w->LoadUpdateInfo(ini.string());
        trace = capture.Lines();
    }
    const std::string destWithDelimiter = dest.Path().string() + "/";
    EXPECT_EQ(trace, (std::vector<std::string>{
                         "Processing application update file " + ini.string(),
                         "INI Calling application instance: 0",
                         "INI Update filename: " + (cwd / "update.zip").string(),
                         "INI Dest directory: " + dest.Path().string(),
                         "INI Application executable: tool",
                     }));
    EXPECT_EQ(w->IniFilename(), ini.string());
    EXPECT_EQ(w->AppName(), "Inventory Manager");
    EXPECT_EQ(w->DestDirectory(), destWithDelimiter);
    EXPECT_EQ(w->Executable(), destWithDelimiter + "tool");
    EXPECT_EQ(w->ZipComponent->ZipFilename(), (cwd / "update.zip").string());
    EXPECT_EQ(w->ZipComponent->ExtrBaseDir, destWithDelimiter);
    EXPECT_EQ(w->ZipComponent->DirEntries.Count(), 2);
    EXPECT_EQ(w->ZipComponent->FSpecArgs().Count(), 0);
    EXPECT_FALSE(w->btnOK->Enabled());
    EXPECT_FALSE(w->btnRun->Enabled());
    EXPECT_TRUE(w->btnRun->Visible());
    EXPECT_EQ(w->Height(), TFormUpdate::CompactHeight);
}

struct PathCase {
    const char* name;
    std::optional<std::string> destination; // "$D" stands for the destination folder
    std::optional<std::string> executable;  // "$D" likewise
    std::string expectedDest;
    std::string expectedExecutable;
    bool runVisible;
};

class DestinationAndExecutable : public LoadUpdateInfoTest, public ::testing::WithParamInterface<PathCase> {};

std::string Expand(std::string Text, const fs::path& Dest)
{
    for (std::size_t at; (at = Text.find("$D")) != std::string::npos;)
        Text.replace(at, 2, Dest.string());
    return Text;
}

TEST_P(DestinationAndExecutable, AreResolvedAsTheDesktopWouldExpect)
{
    const PathCase& c = GetParam();
    std::optional<std::string> destination = c.destination, executable = c.executable;
    if (destination)
        destination = Expand(*destination, dest.Path());
    if (executable)
        executable = Expand(*executable, dest.Path());
    UpdateWindow w;
    w->LoadUpdateInfo(WriteIni(Instructions({{"DestinationDirectory", destination}, {"Executable", executable}})).string());
    EXPECT_EQ(w->DestDirectory(), Expand(c.expectedDest, dest.Path()));
    EXPECT_EQ(w->Executable(), Expand(c.expectedExecutable, dest.Path()));
    EXPECT_EQ(w->btnRun->Visible(), c.runVisible);
    EXPECT_EQ(w->ZipComponent->ExtrBaseDir, w->DestDirectory());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DestinationAndExecutable,
    ::testing::Values(
        PathCase{"DelimiterAppended", "$D", "tool", "$D/", "$D/tool", true},
        PathCase{"DelimiterKept", "$D/", "tool", "$D/", "$D/tool", true},
        PathCase{"BackslashGetsADelimiterBehindIt", "$D\\", "tool", "$D\\/", "$D\\/tool", false},
        PathCase{"FoundInTheCurrentDirectory", "$D", "local-tool", "$D/", "local-tool", true},
        PathCase{"NotFoundAnywhere", "$D", "gone", "$D/", "$D/gone", false},
        PathCase{"AbsoluteAndExisting", "$D", "$D/tool", "$D/", "$D/tool", true},
        PathCase{"AbsoluteAndMissing", "$D", "/nowhere/tool", "$D/", "$D//nowhere/tool", false},
        PathCase{"AnExistingDirectoryIsNoExecutable", "$D", "sub", "$D/", "$D/sub", false},
        PathCase{"MissingExecutableBecomesTheDestination", "$D", std::nullopt, "$D/", "$D/", false},
        PathCase{"EmptyExecutableBecomesTheDestination", "$D", "", "$D/", "$D/", false},
        PathCase{"EmptyDestinationStaysEmpty", "", "local-tool", "", "local-tool", true},
        PathCase{"MissingDestinationAndExecutable", std::nullopt, std::nullopt, "", "", false},
        PathCase{"EmptyDestinationNeverMeansTheRoot", std::nullopt, "bin/sh", "", "bin/sh", false}),
    [](const ::testing::TestParamInfo<PathCase>& p) { return std::string(p.param.name); });

TEST_F(LoadUpdateInfoTest, InstanceIsAWholeNumberOrNothing)
{
    struct Case {
        std::optional<std::string> value;
        std::int32_t number;
    };
    const std::vector<Case> cases = {
        {"420", 420}, {"0x1A4", 420}, {"$1A4", 420}, {"abc", 0}, {"", 0}, {std::nullopt, 0},
        {"4294967296", 0}, {"-5", -5}, {"12abc", 0}, {"2147483647", 2147483647},
    };
    for (const Case& c : cases) {
        UpdateWindow w;
        std::vector<std::string> trace;
        {
            StderrCapture capture;
            w->LoadUpdateInfo(WriteIni(Instructions({{"Instance", c.value}})).string());
            trace = capture.Lines();
        }
        const std::string shown = c.value ? *c.value : "(missing)";
        EXPECT_EQ(w->CallerProcess(), static_cast<THandle>(c.number)) << shown;
        ASSERT_GE(trace.size(), 2u);
        EXPECT_EQ(trace[1], "INI Calling application instance: " + std::to_string(c.number)) << shown;
    }
}

TEST_F(LoadUpdateInfoTest, MissingFileOrSectionGivesDefaults)
{
    for (const std::string& text : {std::string(), std::string("[Other]\nName=x\nInstance=5\n")}) {
        UpdateWindow w;
        const fs::path ini = text.empty() ? cwd / "missing.ini" : WriteIni(text);
        EXPECT_NO_THROW(w->LoadUpdateInfo(ini.string()));
        EXPECT_EQ(w->CallerProcess(), 0u);
        EXPECT_EQ(w->AppName(), "");
        EXPECT_EQ(w->UpdateFilename(), "");
        EXPECT_EQ(w->DestDirectory(), "");
        EXPECT_FALSE(w->btnRun->Visible());
    }
}

TEST_F(LoadUpdateInfoTest, ValuesAreCutAt2047Characters)
{
    UpdateWindow w;
    w->LoadUpdateInfo(WriteIni(Instructions({{"Name", std::string(3000, 'n')}})).string());
    EXPECT_EQ(w->AppName(), std::string(2047, 'n'));
}

TEST_F(LoadUpdateInfoTest, DamagedArchiveStopsBeforeTheDestinationIsHandedOver)
{
    WriteFile(cwd / "update.zip", "PK\x03\x04 not really");
    UpdateWindow w;
    const fs::path ini = WriteIni(Instructions({{"UpdateFilename", (cwd / "update.zip").string()},
                                                {"DestinationDirectory", dest.Path().string()},
                                                {"Executable", "tool"}}));
    try {
        w->LoadUpdateInfo(ini.string());
        ADD_FAILURE() << "no error raised";
    } catch (const EStreamError& e) {
        EXPECT_EQ(e.Message(), "Error 2 reading Zip file");
    }
    EXPECT_EQ(w->ZipComponent->ExtrBaseDir, "");
    EXPECT_TRUE(w->btnOK->Enabled()) << "the buttons were not touched";
    EXPECT_EQ(w->UpdateFilename(), (cwd / "update.zip").string()) << "known, so that it is deleted at the end";
}

} // namespace
