// Recovery acts only on what this user's library made. A journal beside
// the user's files names what the next run renames and removes; one that
// another user of a shared folder planted, or that the user's own folder
// holds without this user's seal, must change nothing of the user's. Run as
// two local users made up by the test: the victim, who owns the files and
// updates them, and a co-user who may write into the destination.
#include <gtest/gtest.h>

#include <cstdio>

#include "OtherUsers.h"

namespace unziptest {
namespace {

// A journal as the library wrote it before journals were sealed (version 1,
// whose CRC is all that checks it): it "adds" user-data.db and moves in the
// folder settings, so undoing it removes both.
std::string UnsealedJournal()
{
    const std::string body = "unziplib journal 1\nA 0 12 user-data.db\nF 1 8 settings\n";
    char crc[9];
    std::snprintf(crc, sizeof crc, "%08x", Crc(body));
    return body + "E 2 " + crc + "\n";
}

struct PlantCase {
    const char* label;
    // Who makes the staging folder, and its mode.
    unsigned planter;
    const char* mode;
    // Whether the victim's run removes the planted folder (only its own).
    bool removed;
};
UH_CASE_PRINTED_AS(PlantCase, label)

using PlantedJournal = WithOtherUsers<PlantCase>;

TEST_P(PlantedJournal, TheNextUpdateDeletesNothingOfTheUsers)
{
    const PlantCase& c = GetParam();
    // A destination both may write into, sticky as shared folders are.
    const fs::path dest = users.Shared() / "dest";
    fs::create_directory(dest);
    fs::permissions(dest, fs::perms(01777));
    WriteFile(dest / "user-data.db", "the user's data\n", 0600);
    WriteFile(dest / "settings/app.conf", "colour=blue\n", 0600);
    OtherUsers::GiveTo(dest / "user-data.db", OtherUsers::kVictim);
    OtherUsers::GiveTo(dest / "settings", OtherUsers::kVictim);
    const fs::path journal = users.Shared() / "journal";
    WriteFile(journal, UnsealedJournal(), 0644);
    const std::string planted = ".unziplib-staging-0123456789abcdef";
    const std::string folder = Quote((dest / planted).string());
    ASSERT_EQ(0, users.Shell(c.planter, std::string("mkdir -m ") + c.mode + " " + folder + " && cp " +
                                            Quote(journal.string()) + " " + folder + "/journal"));
    const Tree before = Snapshot(dest);

    const fs::path archive = users.Shared() / "update.zip";
    ASSERT_EQ(0, Shell("cd " + Quote(users.Shared().string()) + " && echo new >new.txt && zip -q update.zip new.txt"));
    fs::permissions(archive, fs::perms(0644));
    std::string output;
    EXPECT_EQ(0, users.Extract(OtherUsers::kVictim, archive, dest, &output)) << output;

    Tree after = Snapshot(dest);
    EXPECT_EQ("new\n", ReadFile(dest / "new.txt"));
    after.erase("new.txt");
    if (c.removed) {
        std::erase_if(after, [&](const auto& e) { return e.first.rfind(planted, 0) == 0; });
        Tree expected = before;
        std::erase_if(expected, [&](const auto& e) { return e.first.rfind(planted, 0) == 0; });
        EXPECT_EQ("", Diff(expected, after)) << output;
    } else {
        EXPECT_EQ("", Diff(before, after)) << "the planted folder is left as it is\n" << output;
        EXPECT_NE(std::string::npos, output.find("left alone, as they are not this user's own private folders: " +
                                                 planted))
            << output;
    }
    EXPECT_EQ(std::string::npos, output.find("undone")) << output;
}

INSTANTIATE_TEST_SUITE_P(
    Planters, PlantedJournal,
    ::testing::Values(
        // Another user's folder, open to all so that the victim's run can
        // read the journal.
        PlantCase{"CoUserOpenFolder", OtherUsers::kCoUser, "0777", false},
        // Another user's folder with the mode the library gives its own.
        PlantCase{"CoUserPrivateModeFolder", OtherUsers::kCoUser, "0755", false},
        // The victim's own folder, made as the library makes it, by
        // whatever else the user runs: the journal has no seal of the user's
        // key. Nothing is believed; with no backup beside it, it is a dead
        // run's torn journal and goes.
        PlantCase{"OwnFolderWithoutSeal", OtherUsers::kVictim, "0700", true}),
    [](const ::testing::TestParamInfo<PlantCase>& p) { return std::string(p.param.label); });

} // namespace
} // namespace unziptest
