// The real update helper killed in the middle of its commit (SIGKILL on a
// chosen system call, through strace) and started again with the files it
// kept: the interrupted update is undone first, then the update applies as
// if nothing had happened. And two helpers on one destination at once: the
// second fails at once and says why, the first goes on.
#include "UpdateRun.h"

#include "TestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace e2e;
using testing::Contains;
using testing::HasSubstr;

namespace {

constexpr const char* kCaption = "Application Update";
constexpr int kFullClientHeight = 266;

// Replaces the program and its settings (in that order: the archive's),
// adds a file to data/ and a new folder.
const std::vector<std::pair<std::string, std::string>> kNewVersion = {
    {"sample-app", "#!/bin/sh\necho version 2\n"},
    {"data/", ""},
    {"data/settings.ini", "version 2\n"},
    {"data/big.bin", testsupport::PseudoRandomBytes(200000)},
    {"lib/plugin.so", testsupport::PseudoRandomBytes(5000, 2)},
    {"lib/more/notes.txt", "notes\n"},
};

void WaitForCompletion(const Window& W, int Looks = 200)
{
    for (int i = 0; i < Looks && W.Geometry().height != kFullClientHeight; ++i)
        usleep(50000);
    ASSERT_EQ(W.Geometry().height, kFullClientHeight);
}

// The helper started under strace with these options (its main thread
// only: the library runs there). LeakSanitizer does not work under ptrace.
Program StartTraced(const UpdateRun& Run, std::vector<std::string> StraceOptions)
{
    LaunchOptions options;
    options.program = "strace";
    options.args = std::move(StraceOptions);
    options.args.insert(options.args.begin(), {"-qq", "-o", "/dev/null"});
    options.args.push_back(UPDATE_HELPER);
    options.args.push_back(Run.ini.string());
    options.workingDirectory = Run.dir.Path();
    const char* asan = std::getenv("ASAN_OPTIONS");
    options.environment["ASAN_OPTIONS"] = std::string(asan != nullptr ? asan : "") + ":detect_leaks=0";
    // The state folder the run's other starts use: the journal key is there.
    options.environment["XDG_STATE_HOME"] = Run.state.Path().string();
    return Program(XServer::Shared(), options);
}

bool CanTrace()
{
    LaunchOptions options;
    options.program = "strace";
    options.args = {"-qq", "-o", "/dev/null", "true"};
    try {
        return RunCommand(options).exitCode == 0;
    } catch (const HarnessError&) {
        return false;
    }
}

bool JournalWritten(const fs::path& Dest)
{
    for (const auto& entry : fs::directory_iterator(Dest))
        if (entry.path().filename().string().rfind(".unziplib-staging-", 0) == 0 &&
            fs::exists(entry.path() / "journal"))
            return true;
    return false;
}

bool HasLeftovers(const fs::path& Dest)
{
    for (const auto& entry : fs::directory_iterator(Dest))
        if (entry.path().filename().string().rfind(".unziplib-", 0) == 0)
            return true;
    return false;
}

// Starts the helper, lets it complete, closes it with OK; its trace.
std::vector<std::string> ApplyAndClose(const UpdateRun& Run)
{
    Program helper = Run.Start();
    Window w = helper.WaitForWindow(kCaption);
    WaitForCompletion(w);
    w.PressButton("OK");
    EXPECT_EQ(helper.WaitForExit(), 0);
    return helper.TraceLines();
}

UpdateRun& WithTheNewVersion(UpdateRun& Run)
{
    Run.WriteUsualInstructions("0");
    Run.MakeArchive(kNewVersion);
    return Run;
}

// The destination after the update ran once, uninterrupted.
std::vector<std::string> UpdatedTree()
{
    UpdateRun run;
    ApplyAndClose(WithTheNewVersion(run));
    return run.DestinationTree();
}

TEST(CrashRecovery, AHelperKilledDuringTheCommitIsUndoneAndTheNextStartAppliesTheUpdate)
{
    if (!CanTrace())
        GTEST_SKIP() << "strace cannot trace here";
    const std::vector<std::string> updated = UpdatedTree();
    UpdateRun run;
    WithTheNewVersion(run);

    // At the fourth move: the new program is in place, the old settings
    // moved aside, the new ones not yet in.
    {
        Program killed = StartTraced(run, {"-e", "trace=renameat2", "-e", "inject=renameat2:signal=SIGKILL:when=4"});
        for (int i = 0; i < 400 && killed.Running(); ++i)
            usleep(50000);
        ASSERT_FALSE(killed.Running());
        EXPECT_THAT(killed.Describe(), HasSubstr("killed by signal 9"));
    }
    EXPECT_EQ(testsupport::ReadFile(run.dest / "sample-app"), "#!/bin/sh\necho version 2\n");
    EXPECT_FALSE(fs::exists(run.dest / "data/settings.ini")) << "killed between the two moves of the settings";
    EXPECT_TRUE(JournalWritten(run.dest));
    ASSERT_TRUE(fs::exists(run.ini)) << "the killed helper never reached its clean-up";
    ASSERT_TRUE(fs::exists(run.archive));

    const std::vector<std::string> trace = ApplyAndClose(run);
    EXPECT_THAT(trace, Contains(HasSubstr("ZIP message: an interrupted update was undone")));
    EXPECT_THAT(trace, Contains(HasSubstr("ZIP message: removed what an interrupted update left")));
    EXPECT_EQ(run.DestinationTree(), updated);
    EXPECT_FALSE(HasLeftovers(run.dest));
    EXPECT_FALSE(fs::exists(run.ini));
    EXPECT_FALSE(fs::exists(run.archive));
}

TEST(CrashRecovery, ASecondHelperOnTheSameFolderFailsAtOnceAndTheFirstGoesOn)
{
    if (!CanTrace())
        GTEST_SKIP() << "strace cannot trace here";
    UpdateRun first;
    WithTheNewVersion(first);
    // Held at its first sync: staged, its journal written, the lock taken;
    // long enough for the second to start and look for blockers first on a
    // busy machine.
    Program held = StartTraced(first, {"-e", "trace=syncfs", "-e", "inject=syncfs:delay_enter=20s:when=1"});
    Window firstWindow = XServer::Shared().WaitForWindow(kCaption);
    for (int i = 0; i < 400 && !JournalWritten(first.dest); ++i)
        usleep(50000);
    ASSERT_TRUE(JournalWritten(first.dest));

    UpdateRun second;
    second.WriteInstructions({{"Instance", "0"},
                              {"Name", "Sample App"},
                              {"Executable", "sample-app"},
                              {"UpdateFilename", second.archive.string()},
                              {"DestinationDirectory", first.dest.string()}});
    second.MakeArchive({{"data/settings.ini", "version 3\n"}});
    Program refused = second.Start();
    Window w = refused.WaitForWindow(kCaption);
    // The refusal names the lock's holder, a process of this user.
    const std::string busy =
        "Update failed: The destination folder is busy: another update of this folder is in progress (held by "
        "process ";
    refused.WaitForTrace([&](const std::string& line) { return line.rfind(busy, 0) == 0; }, busy);
    EXPECT_TRUE(JournalWritten(first.dest)) << "the first is still held";
    w.PressButton("OK");
    EXPECT_EQ(refused.WaitForExit(), 0);

    WaitForCompletion(firstWindow, 800); // its sync held for 20 s
    firstWindow.PressButton("OK");
    EXPECT_EQ(held.WaitForExit(), 0);
    EXPECT_EQ(testsupport::ReadFile(first.dest / "data/settings.ini"), "version 2\n");
    EXPECT_FALSE(HasLeftovers(first.dest));
}

} // namespace
