// The real helper verifying archives signed by the real minisign: a good
// signature applies; every wrong signature, key or hash is refused at once
// (no wait, no extraction) with the reason in the window and the trace, exit
// code 1, the destination unchanged and the archive deleted; an archive
// swapped after start-up is not the one applied. Run as an ordinary user and
// as root.
#include "UpdateRun.h"

#include "MinisignTool.h"
#include "TestSupport.h"

#include <functional>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace e2e;
using testing::Contains;
using testing::HasSubstr;
using testing::Not;
using testing::StartsWith;

namespace {

constexpr const char* kCaption = "Application Update";
// The client height the helper's window reaches in its failure and completed states; tests poll
// for it before looking at the list or pressing OK.
constexpr int kFullClientHeight = 266;
constexpr Rect kList{8, 128, 353, 129};
// User and group id the helper is switched to in ordinary-user runs started as root.
constexpr uid_t kOrdinaryUser = 65534;

// Every SignedRun signs this release; the tests compare big.bin with a second
// PseudoRandomBytes(100000) call, so that function must give the same bytes each time.
const std::vector<std::pair<std::string, std::string>> kNewVersion = {
    {"sample-app", "#!/bin/sh\necho 2\n"},
    {"data/settings.ini", "version 2\n"},
    {"data/big.bin", testsupport::PseudoRandomBytes(100000)},
};

struct Keys {
    TempDir dir{"e2e-keys"};
    testsupport::MinisignKey publisher = testsupport::MakeMinisignKey(dir.Path(), "publisher");
    testsupport::MinisignKey stranger = testsupport::MakeMinisignKey(dir.Path(), "stranger");
};

const Keys& TheKeys()
{
    // Built on first use and then shared by every test in the process, so the two key pairs are
    // generated once.
    static const Keys keys;
    return keys;
}

// A run of the helper on a signed release, as root or as an ordinary user
// (then the run's folder and the program are that user's to use).
struct SignedRun : UpdateRun {
    fs::path signature = dir / "update.zip.minisig";
    bool ordinaryUser;
    // A folder outside dir, holding the helper's copy for ordinary-user runs and the refusal
    // screenshot.
    TempDir programDir{"e2e-program"};

    explicit SignedRun(bool OrdinaryUser) : ordinaryUser(OrdinaryUser)
    {
        MakeArchive(kNewVersion);
        // 0644 so the archive stays readable when the helper runs as the ordinary user.
        fs::permissions(archive, fs::perms(0644));
        // The trusted comment "release 2" is what the accepted test expects back in the trace.
        testsupport::MinisignSign(TheKeys().publisher, archive, signature, "release 2");
    }
    std::string Sha256() const
    {
        // sha256sum prints the 64 hex digits before the file name; only the digits are kept.
        return testsupport::ShellOutput("sha256sum " + testsupport::Quote(archive.string())).substr(0, 64);
    }
    void Instruct(const std::string& Instance, const std::map<std::string, std::optional<std::string>>& More) const
    {
        std::map<std::string, std::optional<std::string>> keys = {{"Instance", Instance},
                                                                  {"Name", "Sample App"},
                                                                  {"Executable", "sample-app"},
                                                                  {"UpdateFilename", archive.string()},
                                                                  {"DestinationDirectory", dest.string()}};
        // insert keeps the value already present for a key, so More can add keys such as PublicKey
        // or Sha256 but cannot change the five base keys.
        keys.insert(More.begin(), More.end());
        WriteInstructions(keys);
    }
    Program StartAs(std::vector<std::pair<int, int>> Descriptors = {})
    {
        // Runs the built helper as the current user unless an ordinary user was asked for and the
        // tests are root, since switching users with setpriv needs root.
        if (!ordinaryUser || geteuid() != 0)
            return Start(std::nullopt, std::move(Descriptors));
        // The program and its library where the user can run them, whatever
        // folder the build is in.
        fs::permissions(programDir.Path(), fs::perms(0755));
        const fs::path helper = programDir / "update-helper";
        // fs::copy_file fails if the target exists, so this path of StartAs can run once per
        // SignedRun.
        fs::copy_file(program, helper);
        const fs::path library = fs::canonical(fs::path(program).parent_path() / "libunziplib.so.1");
        fs::copy_file(library, programDir / "libunziplib.so.1");
        // Hands the run folder, with instructions, archive, signature and destination, to that
        // user so the helper can read, change and delete files there.
        testsupport::Run("chown -R " + std::to_string(kOrdinaryUser) + ":" + std::to_string(kOrdinaryUser) + " " +
                         testsupport::Quote(dir.Path().string()));
        SignedRun& self = *this;
        LaunchOptions options;
        options.program = "setpriv";
        // Sets real and effective uid and gid to kOrdinaryUser and clears supplementary groups
        // before running the copied helper on the instructions.
        options.args = {"--reuid=" + std::to_string(kOrdinaryUser), "--regid=" + std::to_string(kOrdinaryUser),
                        "--clear-groups", helper.string(), ini.string()};
        options.workingDirectory = self.dir.Path();
        options.passDescriptors = std::move(Descriptors);
        // HOME points into the run folder and XDG_RUNTIME_DIR is removed; unlike Start,
        // XDG_STATE_HOME is not set here.
        options.environment = {{"HOME", self.dir.Path().string()}, {"XDG_RUNTIME_DIR", std::nullopt}};
        return Program(XServer::Shared(), options);
    }
};

void ChangeByte(const fs::path& File, std::size_t Offset)
{
    std::string bytes = testsupport::ReadFile(File);
    // XOR with 0x20 flips one bit, so the byte always differs: 'a' becomes 'A'; at() throws if the
    // file is shorter than Offset plus one.
    bytes.at(Offset) = static_cast<char>(bytes.at(Offset) ^ 0x20);
    testsupport::WriteFile(File, bytes, 0644);
}

struct RefusalCase {
    const char* name;
    // Changes the release and gives the keys the instructions add.
    std::function<std::map<std::string, std::optional<std::string>>(SignedRun&)> prepare;
    // The text expected after both "Update failed: " and "Update refused: " for this case.
    std::function<std::string(const SignedRun&)> reason;
};
UH_CASE_PRINTED_AS(RefusalCase, name)

std::map<std::string, std::optional<std::string>> ThePublisher()
{
    return {{"PublicKey", TheKeys().publisher.publicKey}};
}

const RefusalCase kRefusals[] = {
    {"ArchiveByteChanged",
     [](SignedRun& r) {
         ChangeByte(r.archive, 200);
         return ThePublisher();
     },
     [](const SignedRun&) {
         return "The update is not signed by its publisher: the signature by key " + TheKeys().publisher.id +
                " does not match the archive: the archive or its signature was changed after signing";
     }},
    {"SignatureByteChanged",
     [](SignedRun& r) {
         // Changes one character of that signature line to Q, or to R if it was Q, so the line
         // always differs.
         testsupport::EditSignatureLine(r.signature, 1,
                                        [](std::string& Line) { Line[60] = Line[60] == 'Q' ? 'R' : 'Q'; });
         return ThePublisher();
     },
     [](const SignedRun&) {
         return "The update is not signed by its publisher: the signature by key " + TheKeys().publisher.id +
                " does not match the archive: the archive or its signature was changed after signing";
     }},
    {"TrustedCommentChanged",
     [](SignedRun& r) {
         // Only the trusted comment line changes, and the expected reason names that comment
         // rather than the archive.
         testsupport::EditSignatureLine(r.signature, 2, [](std::string& Line) { Line += " (patched)"; });
         return ThePublisher();
     },
     [](const SignedRun&) {
         return "The update is not signed by its publisher: the trusted comment of the signature by key " +
                TheKeys().publisher.id + " was changed after signing";
     }},
    {"SignedByAnotherKey",
     [](SignedRun& r) {
         // Replaces the good signature with one by the stranger key, while the instructions still
         // trust the publisher.
         testsupport::MinisignSign(TheKeys().stranger, r.archive, r.signature);
         return ThePublisher();
     },
     [](const SignedRun&) {
         return "The update is not signed by its publisher: the signature was made with key " + TheKeys().stranger.id +
                ", which this application does not trust (it trusts " + TheKeys().publisher.id + ")";
     }},
    {"SignatureMissing",
     [](SignedRun& r) {
         fs::remove(r.signature);
         return ThePublisher();
     },
     [](const SignedRun& r) {
         return "The update is not signed by its publisher: its signature " + r.signature.string() +
                " cannot be read (No such file or directory)";
     }},
    {"WrongSha256",
     [](SignedRun& r) {
         const std::string good = r.Sha256();
         // Only Sha256 is added; reversing the 64 hex digits gives another digest of the same
         // form, different unless it reads the same both ways.
         return std::map<std::string, std::optional<std::string>>{{"Sha256", std::string(good.rbegin(), good.rend())}};
     },
     [](const SignedRun& r) {
         const std::string good = r.Sha256();
         return "The update is not the one its publisher released: its SHA-256 is " + good + ", not " +
                std::string(good.rbegin(), good.rend());
     }},
    {"TrustedKeysOfTheApplicationWin",
     [](SignedRun& r) {
         // A destination keys file trusting only the stranger; the expected reason shows it
         // overrides the PublicKey in the instructions.
         testsupport::WriteFile(r.dest / ".update-helper-keys", TheKeys().stranger.publicKey + "\n");
         return ThePublisher();
     },
     [](const SignedRun&) {
         return "The update is not signed by its publisher: the signature was made with key " + TheKeys().publisher.id +
                ", which this application does not trust (it trusts " + TheKeys().stranger.id + ")";
     }},
};

class Refused : public ::testing::TestWithParam<std::tuple<RefusalCase, bool>> {};

// Before, every one of these archives was applied.
TEST_P(Refused, AtOnceWithTheReasonAndNothingChanged)
{
    const auto& [c, ordinaryUser] = GetParam();
    SignedRun run(ordinaryUser);
    Caller caller(120); // still running: a refused update does not wait for it
    // prepare runs before reason is computed, so the reason sees the changed release; Instance 10
    // matches the number the caller's pidfd gets in the helper.
    run.Instruct("10", c.prepare(run));
    const std::string reason = c.reason(run);
    // Taken before the helper starts, for the unchanged-destination check at the end.
    const auto before = run.DestinationTree();
    Program helper = run.StartAs({{10, caller.Pidfd()}});
    Window w = helper.WaitForWindow(kCaption);
    // WaitForTrace returns the first line starting with "Update failed: ", and the whole line must
    // match the expected reason.
    EXPECT_EQ(helper.WaitForTrace([](const std::string& Line) { return Line.rfind("Update failed: ", 0) == 0; },
                                  "the failure"),
              "Update failed: " + reason);
    // Up to 200 polls 50 ms apart, about ten seconds, for the window to reach its failure height
    // before the screenshot.
    for (int i = 0; i < 200 && w.Geometry().height != kFullClientHeight; ++i)
        usleep(50000);
    ASSERT_EQ(w.Geometry().height, kFullClientHeight) << "the failure state, with the reason in the list";
    const fs::path shot = run.programDir / "refused.png";
    w.Screenshot(shot);
    // More than 10 distinct colours in the list area is taken as text drawn there.
    EXPECT_GT(ColoursIn(shot, kList), 10) << "the list shows the reason";
    w.PressButton("OK");
    EXPECT_EQ(helper.WaitForExit(), 1);
    EXPECT_THAT(helper.TraceLines(), Contains("Update refused: " + reason));
    // Neither a wait trace nor a ZIP message may appear: the helper neither waited for the running
    // caller nor extracted anything.
    EXPECT_THAT(helper.TraceLines(), Not(Contains(HasSubstr("WaitForSingleObject"))));
    EXPECT_THAT(helper.TraceLines(), Not(Contains(HasSubstr("ZIP message"))));
    EXPECT_EQ(run.DestinationTree(), before);
    EXPECT_FALSE(fs::exists(run.archive)) << "deleted as after any failure at start-up";
    EXPECT_FALSE(fs::exists(run.ini));
}

// Combine pairs each of the seven cases with false and true, giving 14 tests named like
// ArchiveByteChanged_AsRoot or WrongSha256_AsOrdinaryUser.
INSTANTIATE_TEST_SUITE_P(Cases, Refused, ::testing::Combine(::testing::ValuesIn(kRefusals), ::testing::Bool()),
                         [](const ::testing::TestParamInfo<std::tuple<RefusalCase, bool>>& p) {
                             return std::string(std::get<0>(p.param).name) +
                                    (std::get<1>(p.param) ? "_AsOrdinaryUser" : "_AsRoot");
                         });

// Completes the run: waits for the completed window and presses OK.
int Complete(Program& Helper)
{
    Window w = Helper.WaitForWindow(kCaption);
    // Up to 400 polls 50 ms apart, about twenty seconds; EXPECT rather than ASSERT so OK is still
    // pressed, and refused runs reach the same height, so the returned exit code tells the
    // outcomes apart.
    for (int i = 0; i < 400 && w.Geometry().height != kFullClientHeight; ++i)
        usleep(50000);
    EXPECT_EQ(w.Geometry().height, kFullClientHeight);
    w.PressButton("OK");
    return Helper.WaitForExit();
}

class Accepted : public ::testing::TestWithParam<bool> {};

TEST_P(Accepted, AGoodSignatureAndHashApply)
{
    SignedRun run(GetParam());
    // Two keys separated by a space, the stranger first; the trace must name the publisher, so a
    // signature by any listed key is accepted.
    run.Instruct("0", {{"PublicKey", TheKeys().stranger.publicKey + " " + TheKeys().publisher.publicKey},
                       {"Sha256", run.Sha256()}});
    // Hashed before the helper starts, for the expected trace line.
    const std::string sha = run.Sha256();
    Program helper = run.StartAs();
    EXPECT_EQ(Complete(helper), 0);
    EXPECT_THAT(helper.TraceLines(), Contains("Archive verified: signed by key " + TheKeys().publisher.id +
                                              ", trusted comment: release 2; SHA-256 " + sha));
    EXPECT_EQ(testsupport::ReadFile(run.dest / "data/settings.ini"), "version 2\n");
    EXPECT_EQ(testsupport::ReadFile(run.dest / "data/big.bin"), testsupport::PseudoRandomBytes(100000));
}

// The archive is renamed away and another put in its place while the helper
// waits for the caller: the archive that was verified is the one applied.
TEST_P(Accepted, AnArchiveSwappedAfterStartUpIsNotTheOneApplied)
{
    SignedRun run(GetParam());
    Caller caller(120);
    run.Instruct("10", ThePublisher());
    Program helper = run.StartAs({{10, caller.Pidfd()}});
    // The swap is made only after the helper has logged its verification.
    helper.WaitForTrace([](const std::string& Line) { return Line.rfind("Archive verified: ", 0) == 0; },
                        "the verification");
    const fs::path other = run.dir / "other.zip";
    testsupport::MakeZipWithPython(other, {{"sample-app", "#!/bin/sh\necho evil\n"}, {"data/settings.ini", "evil\n"}});
    // As root in ordinary-user mode, the replacement gets the same owner as the chowned original.
    if (run.ordinaryUser && geteuid() == 0) {
        ASSERT_EQ(chown(other.c_str(), kOrdinaryUser, kOrdinaryUser), 0);
    }
    // The verified archive stays on disk under another name while the other archive takes its
    // path.
    fs::rename(run.archive, run.dir / "verified.zip");
    fs::rename(other, run.archive);
    // Ending the caller lets the helper go past its wait and apply the release.
    caller.End();
    EXPECT_EQ(Complete(helper), 0);
    EXPECT_EQ(testsupport::ReadFile(run.dest / "data/settings.ini"), "version 2\n");
    EXPECT_EQ(testsupport::ReadFile(run.dest / "sample-app"), "#!/bin/sh\necho 2\n");
}

INSTANTIATE_TEST_SUITE_P(Users, Accepted, ::testing::Bool(), [](const ::testing::TestParamInfo<bool>& p) {
    return std::string(p.param ? "AsOrdinaryUser" : "AsRoot");
});

// The application's trusted keys move on with an update signed by a key they
// trust: the next archive must be signed by the new key.
TEST(TrustedKeys, AreReplacedOnlyByAnArchiveSignedByAKeyTheyTrust)
{
    // Run as the current user; the destination's keys file trusts only the publisher.
    SignedRun first(false);
    testsupport::WriteFile(first.dest / ".update-helper-keys", TheKeys().publisher.publicKey + "\n");
    // The new release ships a keys file trusting only the stranger and is signed by the publisher,
    // which the destination still trusts.
    first.MakeArchive(
        {{"sample-app", "#!/bin/sh\necho 2\n"}, {".update-helper-keys", TheKeys().stranger.publicKey + "\n"}});
    testsupport::MinisignSign(TheKeys().publisher, first.archive, first.signature, "rotation");
    // No PublicKey in the instructions, so trust comes from the destination's keys file alone.
    first.Instruct("0", {});
    Program rotate = first.StartAs();
    EXPECT_EQ(Complete(rotate), 0);
    EXPECT_EQ(testsupport::ReadFile(first.dest / ".update-helper-keys"), TheKeys().stranger.publicKey + "\n");

    // The old key is no longer trusted, whatever the instructions say.
    first.MakeArchive({{"sample-app", "#!/bin/sh\necho 3\n"}});
    testsupport::MinisignSign(TheKeys().publisher, first.archive, first.signature, "old key");
    // The instructions now name the publisher, yet the expected reason shows the destination's
    // keys file, trusting only the stranger, decides.
    first.Instruct("0", ThePublisher());
    Program refused = first.StartAs();
    // A refused run also reaches the full-height window, so Complete serves here and returns exit
    // code 1.
    EXPECT_EQ(Complete(refused), 1);
    EXPECT_THAT(refused.TraceLines(),
                Contains("Update failed: The update is not signed by its publisher: the signature was made with key " +
                         TheKeys().publisher.id + ", which this application does not trust (it trusts " +
                         TheKeys().stranger.id + ")"));
    // sample-app is still the version from the first run.
    EXPECT_EQ(testsupport::ReadFile(first.dest / "sample-app"), "#!/bin/sh\necho 2\n");
}

} // namespace
