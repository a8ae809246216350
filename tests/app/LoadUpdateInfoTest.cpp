// Reading the update instructions file into the update window.
#include "UpdateWindow.h"
#include "platform/system/Exceptions.h"
#include "platform/system/IniReader.h"

#include "TestSupport.h"

#include <functional>
#include <gtest/gtest.h>
#include <optional>

namespace fs = std::filesystem;
using namespace testsupport;

namespace {

// Writes one [UpdateInfo] section; a nullopt value leaves the key out entirely, while an empty
// string writes "Key=", so the cases can tell a missing key from an empty one.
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
    // The start folder is made current and given its own "tool" beside the destination's, plus
    // "local-tool" and "app/app-tool" that exist only there, so each case shows which folder a
    // relative name was taken against.
    void SetUp() override
    {
        fs::current_path(cwd.Path());
        fs::create_directories(dest.Path() / "sub");
        WriteFile(dest / "tool", "#!/bin/sh\n");
        // Planted in the start folder under the destination's name too: a
        // relative Executable must still mean the destination's file.
        WriteFile(cwd / "tool", "#!/bin/sh\n");
        WriteFile(cwd / "local-tool", "#!/bin/sh\n");
        fs::create_directories(cwd / "app");
        WriteFile(cwd / "app/app-tool", "#!/bin/sh\n");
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

// The trace must name each key in this order and end with the unverified summary. The preset
// "left-over" file spec must be cleared, the archive's two entries ("tool" and "sub/") listed, and
// Executable resolved to the destination's tool rather than the start folder's.
TEST_F(LoadUpdateInfoTest, TracesWhatItReadInOrderAndHandsItToTheComponent)
{
    MakeZipWithPython(cwd / "update.zip", {{"tool", "new"}, {"sub/", ""}});
    const fs::path ini = WriteIni(Instructions({{"Instance", "0"},
                                                {"Name", "Inventory Manager"},
                                                {"Executable", "tool"},
                                                {"UpdateFilename", (cwd / "update.zip").string()},
                                                {"DestinationDirectory", dest.Path().string()}}));
    UpdateWindow w;
    // Set before loading so that the check of a count of 0 below proves LoadUpdateInfo empties it.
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
                         "The archive was not verified: no PublicKey or Sha256 was given",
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

// One row of the path table; runVisible is whether Run is shown, which in these rows follows
// whether the resolved executable exists as a file.
struct PathCase {
    const char* name;
    std::optional<std::string> destination; // "$D" stands for the destination folder, "$C" for the start folder
    std::optional<std::string> executable;  // "$D" and "$C" likewise
    std::string expectedDest;
    std::string expectedExecutable;
    bool runVisible;
};
UH_CASE_PRINTED_AS(PathCase, name)

class DestinationAndExecutable : public LoadUpdateInfoTest, public ::testing::WithParamInterface<PathCase> {};

// Replaces every "$D" first, then every "$C"; with dest /tmp/d, "$D/tool" becomes "/tmp/d/tool".
std::string Expand(std::string Text, const fs::path& Dest, const fs::path& Start)
{
    for (std::size_t at; (at = Text.find("$D")) != std::string::npos;)
        Text.replace(at, 2, Dest.string());
    for (std::size_t at; (at = Text.find("$C")) != std::string::npos;)
        Text.replace(at, 2, Start.string());
    return Text;
}

// Both names go through Expand before being written and before being compared, so rows stay
// independent of the temporary folders' paths; the extraction base must always equal the resolved
// destination.
TEST_P(DestinationAndExecutable, AreResolvedAsTheDesktopWouldExpect)
{
    const PathCase& c = GetParam();
    std::optional<std::string> destination = c.destination, executable = c.executable;
    if (destination)
        destination = Expand(*destination, dest.Path(), cwd.Path());
    if (executable)
        executable = Expand(*executable, dest.Path(), cwd.Path());
    UpdateWindow w;
    w->LoadUpdateInfo(
        WriteIni(Instructions({{"DestinationDirectory", destination}, {"Executable", executable}})).string());
    EXPECT_EQ(w->DestDirectory(), Expand(c.expectedDest, dest.Path(), cwd.Path()));
    EXPECT_EQ(w->Executable(), Expand(c.expectedExecutable, dest.Path(), cwd.Path()));
    EXPECT_EQ(w->btnRun->Visible(), c.runVisible);
    EXPECT_EQ(w->ZipComponent->ExtrBaseDir, w->DestDirectory());
}

// Rows worth noting: a trailing backslash still gets "/" behind it and then names no existing
// file. An existing absolute Executable is kept, while a missing one gets the destination put in
// front. A folder, a missing or an empty Executable hides Run. With no destination, a relative
// Executable stays as given and is never tried against the start folder or the root.
INSTANTIATE_TEST_SUITE_P(
    Cases, DestinationAndExecutable,
    ::testing::Values(PathCase{"DelimiterAppended", "$D", "tool", "$D/", "$D/tool", true},
                      PathCase{"DelimiterKept", "$D/", "tool", "$D/", "$D/tool", true},
                      PathCase{"BackslashGetsADelimiterBehindIt", "$D\\", "tool", "$D\\/", "$D\\/tool", false},
                      // A relative name is a file inside the destination, never one in the
                      // start folder, which is wherever the caller happened to be.
                      PathCase{"NeverTakenAgainstTheStartFolder", "$D", "local-tool", "$D/", "$D/local-tool", false},
                      // A relative destination is the start folder's, and the file found in
                      // it is named absolutely: the extraction changes the current folder
                      // before Run is clicked.
                      PathCase{"FoundInARelativeDestination", "app", "app-tool", "app/", "$C/app/app-tool", true},
                      PathCase{"NotFoundAnywhere", "$D", "gone", "$D/", "$D/gone", false},
                      PathCase{"AbsoluteAndExisting", "$D", "$D/tool", "$D/", "$D/tool", true},
                      PathCase{"AbsoluteAndMissing", "$D", "/nowhere/tool", "$D/", "$D//nowhere/tool", false},
                      PathCase{"AnExistingDirectoryIsNoExecutable", "$D", "sub", "$D/", "$D/sub", false},
                      PathCase{"MissingExecutableBecomesTheDestination", "$D", std::nullopt, "$D/", "$D/", false},
                      PathCase{"EmptyExecutableBecomesTheDestination", "$D", "", "$D/", "$D/", false},
                      PathCase{"EmptyDestinationStaysEmpty", "", "local-tool", "", "local-tool", false},
                      PathCase{"MissingDestinationAndExecutable", std::nullopt, std::nullopt, "", "", false},
                      PathCase{"EmptyDestinationNeverMeansTheRoot", std::nullopt, "bin/sh", "", "bin/sh", false}),
    [](const ::testing::TestParamInfo<PathCase>& p) { return std::string(p.param.name); });

// The extraction makes the destination current, so a relative name must not
// be taken against it later: the archive would be looked for there, and the
// clean-up would delete the application's own files of those names.
TEST_F(LoadUpdateInfoTest, RelativeNamesAreTakenAgainstTheStartFolderForTheWholeRun)
{
    // Only the start folder holds the real instructions and archive; the destination's files of
    // the same names must survive the clean-up.
    MakeZipWithPython(cwd / "upd.zip", {{"tool", "new"}});
    WriteIni(Instructions({{"UpdateFilename", "upd.zip"}, {"DestinationDirectory", dest.Path().string()}}));
    WriteFile(dest / "update.ini", "the application's own file");
    WriteFile(dest / "upd.zip", "the application's own file");
    std::vector<std::string> trace;
    {
        UpdateWindow w;
        {
            StderrCapture capture;
            w->LoadUpdateInfo("update.ini");
            trace = capture.Lines();
        }
        EXPECT_EQ(w->IniFilename(), (cwd / "update.ini").string());
        EXPECT_EQ(w->UpdateFilename(), (cwd / "upd.zip").string());
        EXPECT_EQ(w->ZipComponent->ZipFilename(), (cwd / "upd.zip").string());
        EXPECT_EQ(w->ZipComponent->DirEntries.Count(), 1);
        // The window is destroyed while the destination is current, so the deletions only hit the
        // start folder's files if the names were resolved at load time.
        fs::current_path(dest.Path()); // as the extraction leaves it
        StderrCapture capture;
        w.form->DoDestroy();
        w.form.reset();
        const auto deletions = capture.Lines();
        EXPECT_EQ(deletions,
                  (std::vector<std::string>{"Deleting file " + (cwd / "update.ini").string() + "; Result code = 1",
                                            "Deleting file " + (cwd / "upd.zip").string() + "; Result code = 1"}));
    }
    // The trace shows the names as given and as read, while the window itself holds the absolute
    // names.
    ASSERT_GE(trace.size(), 3u);
    EXPECT_EQ(trace[0], "Processing application update file update.ini") << "traced as given";
    EXPECT_EQ(trace[2], "INI Update filename: upd.zip") << "traced as read";
    EXPECT_FALSE(fs::exists(cwd / "update.ini"));
    EXPECT_FALSE(fs::exists(cwd / "upd.zip"));
    EXPECT_EQ(ReadFile(dest / "update.ini"), "the application's own file");
    EXPECT_EQ(ReadFile(dest / "upd.zip"), "the application's own file");
}

// Decimal, "0x" hex and "$" hex all read as 420. Text, empty, missing, trailing junk and
// 4294967296 (one past the 32-bit range) all give 0. -5 and 2147483647 are kept, and the traced
// number always matches the one stored.
TEST_F(LoadUpdateInfoTest, InstanceIsAWholeNumberOrNothing)
{
    struct Case {
        std::optional<std::string> value;
        std::int32_t number;
    };
    const std::vector<Case> cases = {
        {"420", 420},      {"0x1A4", 420},    {"$1A4", 420}, {"abc", 0},   {"", 0},
        {std::nullopt, 0}, {"4294967296", 0}, {"-5", -5},    {"12abc", 0}, {"2147483647", 2147483647},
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

// Neither a missing file nor a file whose only section is another one may throw; the keys of
// [Other] are ignored.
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

// 3000 characters come back as 2047, one less than the 2,048-byte buffer.
TEST_F(LoadUpdateInfoTest, ValuesAreCutAt2047Characters)
{
    UpdateWindow w;
    w->LoadUpdateInfo(WriteIni(Instructions({{"Name", std::string(3000, 'n')}})).string());
    EXPECT_EQ(w->AppName(), std::string(2047, 'n'));
}

// A path value that fills the reader's 2,048-byte buffer was cut, and the cut
// can name something that exists: here each cut names exactly an existing
// file or folder. None is used, the update is refused with the reason, and
// nothing is extracted or deleted.
std::string CutNaming(const fs::path& Existing, const std::string& Tail)
{
    // The cut keeps the first 2,047 bytes: the folder, as many delimiters as
    // fill them up to the last name, and that name.
    const std::string folder = Existing.parent_path().string(), name = Existing.filename().string();
    // With a 20-character folder and an 8-character name, fill is 2048 - 1 - 28 = 2019 slashes, so
    // the first 2047 bytes name the existing entry and Tail falls beyond the cut.
    const std::size_t fill = INI_BUFFER_SIZE - 1 - folder.size() - name.size();
    return folder + std::string(fill, '/') + name + Tail;
}

// Each round fills one of the three path keys with a cut value naming something that exists. That
// value must not be used, the update must fail with the reason as the only listed item, and Run
// must stay disabled. Nothing may be extracted into either folder, and the file the cut named must
// survive.
TEST_F(LoadUpdateInfoTest, APathValueThatFillsTheBufferIsNeverUsed)
{
    MakeZipWithPython(cwd / "other.zip", {{"other-file", "other"}});
    struct Case {
        const char* key;
        std::function<std::string()> value;
    };
    const std::vector<Case> cases = {
        {"DestinationDirectory", [&] { return CutNaming(cwd.Path(), "/../application"); }},
        {"UpdateFilename", [&] { return CutNaming(cwd / "other.zip", ".part"); }},
        {"Executable", [&] { return CutNaming(dest / "tool", "-other"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        // Rebuilt each round because the window's destruction deletes the archive the instructions
        // name.
        MakeZipWithPython(cwd / "update.zip", {{"new-file", "new"}});
        std::vector<std::pair<std::string, std::optional<std::string>>> keys = {
            {"UpdateFilename", (cwd / "update.zip").string()},
            {"DestinationDirectory", dest.Path().string()},
            {"Executable", "tool"},
        };
        // Only the key under test gets the cut value; the other two stay valid, so the refusal
        // comes from that key alone.
        for (auto& [key, value] : keys) {
            if (key == c.key)
                value = c.value();
        }
        const fs::path ini = WriteIni(Instructions(keys));
        std::vector<std::string> trace;
        {
            UpdateWindow w;
            StderrCapture capture;
            w->LoadUpdateInfo(ini.string());
            if (std::string(c.key) == "Executable") {
                EXPECT_FALSE(w->btnRun->Visible()) << w->Executable();
            }
            EXPECT_NE(w->ZipComponent->ZipFilename(), (cwd / "other.zip").string());
            EXPECT_NE(w->DestDirectory(), cwd.Path().string() + "/");
            // Activating the form runs the update, which must stop with the failure message before
            // extracting anything.
            w->FormActivate(w.get());
            EXPECT_EQ(w->lblMessage->Caption(), "Update failed: the application was not changed. Press Ok to exit.");
            ASSERT_EQ(w->lbUpdatedFiles->Items().Count(), 1);
            const std::string why = std::string("The instructions' ") + c.key +
                                    " is 2047 bytes or longer and may have been cut; it was not used.";
            EXPECT_EQ(w->lbUpdatedFiles->Items()[0], why);
            EXPECT_FALSE(w->btnRun->Enabled());
            w.form->DoDestroy();
            w.form.reset();
            trace = capture.Lines();
            // The reason must appear in the trace both alone and behind "Update failed: ".
            EXPECT_NE(std::find(trace.begin(), trace.end(), why), trace.end());
            EXPECT_NE(std::find(trace.begin(), trace.end(), "Update failed: " + why), trace.end());
        }
        EXPECT_FALSE(fs::exists(cwd / "new-file")) << "written into the folder the cut named";
        EXPECT_FALSE(fs::exists(dest / "new-file")) << "extracted although refused";
        EXPECT_TRUE(fs::exists(cwd / "other.zip")) << "the file the cut named was deleted";
        // Back to the start folder for the next round, whatever the run left current.
        fs::current_path(cwd.Path());
    }
}

// An archive that cannot be read must raise EStreamError before the destination reaches the zip
// component: the extraction base stays empty and the buttons keep their state.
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
    // UpdateFilename is already set when the error is raised, so the clean-up still finds the file
    // to delete.
    EXPECT_EQ(w->UpdateFilename(), (cwd / "update.zip").string()) << "known, so that it is deleted at the end";
}

} // namespace
