// The archive's verification with keys, signatures and archives made by the
// real tools (minisign, Python's zipfile), each way a signature or a hash can
// be wrong, and unziplib-extract run as an ordinary user.
#include "verify/ArchiveCheck.h"
#include "verify/Minisign.h"

#include "MinisignTool.h"
#include "TestSupport.h"

#include <fcntl.h>
#include <functional>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using testing::HasSubstr;
using testing::StartsWith;
using namespace testsupport;

namespace {

// The keys of every case, made once by minisign itself, and the archive
// every case starts from, made once by Python's zipfile.
struct Keys {
    // Declared before the keys and the archive, so it is initialised first and their folder exists
    // when they are made.
    TempDir dir{"verify-keys"};
    MinisignKey publisher = MakeMinisignKey(dir.Path(), "publisher");
    MinisignKey stranger = MakeMinisignKey(dir.Path(), "stranger");
    fs::path archive = dir / "app-2.0.zip";
    Keys()
    {
        // Built in the constructor body, after every member is initialised; big.bin's 300000 bytes
        // make the data far larger than the headers.
        MakeZipWithPython(archive, {{"app", "#!/bin/sh\necho 2\n"}, {"data/big.bin", PseudoRandomBytes(300000)}});
    }
};

const Keys& TheKeys()
{
    // A function-local static is made on first call and then shared by every test. Minisign
    // generates both keys and Python writes the archive only once per run.
    static const Keys keys;
    return keys;
}

// One archive, its default signature and a destination, in a folder of its own.
struct Release {
    TempDir dir{"verify-case"};
    fs::path archive = dir / "app-2.0.zip";
    fs::path signature = dir / "app-2.0.zip.minisig";
    fs::path destination = dir / "app";
    verify::Demands demands;

    Release()
    {
        // Each case changes its own copy, never the shared archive. The mode is set to 0644
        // because the check refuses an archive other users can write, as ArchiveWritableByOthers
        // shows.
        fs::copy_file(TheKeys().archive, archive);
        fs::permissions(archive, fs::perms(0644));
        // TrustOnly writes its keys file inside this folder, and demands.destination points the
        // check at it.
        fs::create_directories(destination);
        demands.destination = destination.string();
    }
    void Sign(const MinisignKey& Key, bool Legacy = false) const
    {
        // Writes the default name, the archive's name plus ".minisig". Its trusted comment
        // "release 2.0" is what TrustedCommentChanged edits and the summary test expects.
        MinisignSign(Key, archive, signature, "release 2.0", Legacy);
    }
    std::string Sha256() const
    {
        // sha256sum prints the hex digest, then the file name; cut keeps the first 64 characters
        // of each line, and substr drops the newline left after them.
        return ShellOutput("sha256sum " + Quote(archive.string()) + " | cut -c1-64").substr(0, 64);
    }
    void TrustOnly(const std::string& KeysFileText) const
    {
        WriteFile(destination / verify::TrustedKeysFileName, KeysFileText);
    }
};

// Replaces one byte of File at Offset (from the end when negative).
void ChangeByte(const fs::path& File, long Offset, char To)
{
    std::string bytes = ReadFile(File);
    // A negative Offset counts back from the end: -3 on a 1000-byte file gives index 997.
    const std::size_t at =
        Offset >= 0 ? static_cast<std::size_t>(Offset) : bytes.size() - static_cast<std::size_t>(-Offset);
    // The byte must really differ, so a refusal can only come from a changed byte. A failed ASSERT
    // returns from this function, but the calling test goes on.
    ASSERT_NE(bytes[at], To);
    bytes[at] = To;
    WriteFile(File, bytes, 0644);
}

struct CheckCase {
    const char* name;
    std::function<void(Release&)> prepare;
    // Empty: accepted; else a part of the reason.
    std::function<std::string()> refusal;
};
UH_CASE_PRINTED_AS(CheckCase, name)

const std::string& Publisher()
{
    return TheKeys().publisher.publicKey;
}
std::string Accepted()
{
    // The empty string is the mark for a case that must be accepted.
    return "";
}

const CheckCase kCases[] = {
    {"PrehashedSignature",
     [](Release& r) {
         r.Sign(TheKeys().publisher);
         r.demands.publicKeys = Publisher();
     },
     Accepted},
    {"LegacySignature",
     [](Release& r) {
         r.Sign(TheKeys().publisher, true);
         r.demands.publicKeys = Publisher();
     },
     Accepted},
    {"OneOfSeveralKeys",
     [](Release& r) {
         r.Sign(TheKeys().publisher);
         // The list is padded with spaces and split by a tab, so the keys must be separated by any
         // whitespace, and the matching key need not come first.
         r.demands.publicKeys = "  " + TheKeys().stranger.publicKey + "\t" + Publisher() + " ";
     },
     Accepted},
    {"SignatureElsewhere",
     [](Release& r) {
         MinisignSign(TheKeys().publisher, r.archive, r.dir / "sig", "elsewhere");
         r.demands.publicKeys = Publisher();
         // An explicit signatureFile replaces the default name beside the archive, which stays
         // unwritten here.
         r.demands.signatureFile = (r.dir / "sig").string();
     },
     Accepted},
    {"Sha256Only", [](Release& r) { r.demands.sha256 = r.Sha256(); }, Accepted},
    {"Sha256InCapitals",
     [](Release& r) {
         std::string hex = r.Sha256();
         // The cast to unsigned char keeps toupper's argument in range for any byte value.
         for (char& c : hex)
             c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
         r.demands.sha256 = hex;
     },
     Accepted},
    {"SignatureAndSha256",
     [](Release& r) {
         r.Sign(TheKeys().publisher);
         r.demands.publicKeys = Publisher();
         r.demands.sha256 = r.Sha256();
     },
     Accepted},
    {"ArchiveByteChanged",
     [](Release& r) {
         r.Sign(TheKeys().publisher);
         r.demands.publicKeys = Publisher();
         ChangeByte(r.archive, 100, 'X');
     },
     [] {
         return "The update is not signed by its publisher: the signature by key " + TheKeys().publisher.id +
                " does not match the archive";
     }},
    {"ArchiveByteChangedLegacy",
     [](Release& r) {
         r.Sign(TheKeys().publisher, true);
         r.demands.publicKeys = Publisher();
         ChangeByte(r.archive, -3, 'X');
     },
     [] { return std::string("does not match the archive"); }},
    {"SignatureByteChanged",
     [](Release& r) {
         r.Sign(TheKeys().publisher);
         r.demands.publicKeys = Publisher();
         // A base64 digit of the signature proper, behind algorithm and key id.
         EditSignatureLine(r.signature, 1, [](std::string& Line) { Line[40] = Line[40] == 'A' ? 'B' : 'A'; });
     },
     [] { return std::string("does not match the archive"); }},
    {"TrustedCommentChanged",
     [](Release& r) {
         r.Sign(TheKeys().publisher);
         r.demands.publicKeys = Publisher();
         EditSignatureLine(r.signature, 2, [](std::string& Line) { Line.replace(Line.find("2.0"), 3, "9.9"); });
     },
     [] { return "the trusted comment of the signature by key " + TheKeys().publisher.id + " was changed"; }},
    {"OtherKey",
     [](Release& r) {
         r.Sign(TheKeys().stranger);
         r.demands.publicKeys = Publisher();
     },
     [] {
         return "The update is not signed by its publisher: the signature was made with key " + TheKeys().stranger.id +
                ", which this application does not trust (it trusts " + TheKeys().publisher.id + ")";
     }},
    {"MissingSignature", [](Release& r) { r.demands.publicKeys = Publisher(); },
     [] { return std::string("The update is not signed by its publisher: its signature "); }},
    {"NoSignatureFile",
     [](Release& r) {
         // The file exists at the default name but its second line is not base64, so the refusal
         // is about format, not about a missing file.
         WriteFile(r.signature, "untrusted comment: hello\nnot base64\n");
         r.demands.publicKeys = Publisher();
     },
     [] { return std::string(".minisig is not a minisign signature"); }},
    {"WrongSha256",
     [](Release& r) {
         r.Sign(TheKeys().publisher);
         r.demands.publicKeys = Publisher();
         // 64 hex digits make a well-formed hash that differs from the real one, unlike
         // MalformedSha256.
         r.demands.sha256 = std::string(64, 'a');
     },
     [] { return "The update is not the one its publisher released: its SHA-256 is "; }},
    {"MalformedPublicKey", [](Release& r) { r.demands.publicKeys = "RWQnotakey"; },
     [] {
         return std::string(
             "The update cannot be verified: the public key \"RWQnotakey\" is not a minisign public key");
     }},
    {"SecretKeyForPublicKey",
     [](Release& r) { r.demands.publicKeys = ReadFile(TheKeys().publisher.secretKey).substr(0, 80); },
     [] { return std::string("is not a minisign public key"); }},
    {"MalformedSha256", [](Release& r) { r.demands.sha256 = "abc"; },
     [] { return std::string("The update cannot be verified: Sha256 \"abc\" is not 64 hexadecimal digits"); }},
    {"TrustedKeysOutrankTheInstructions",
     [](Release& r) {
         r.Sign(TheKeys().publisher);
         r.demands.publicKeys = Publisher();
         // The instructions name the publisher and the keys file names only the stranger. The
         // expected refusal shows that the file decides which keys are trusted.
         r.TrustOnly(ReadFile(TheKeys().stranger.publicKeyFile));
     },
     [] {
         return "made with key " + TheKeys().publisher.id + ", which this application does not trust (it trusts " +
                TheKeys().stranger.id + ")";
     }},
    {"TrustedKeysAlone",
     [](Release& r) {
         r.Sign(TheKeys().publisher);
         // No publicKeys are given. The file mixes a comment line, a blank line, a CRLF ending and
         // a whole .pub file with its own comment line, and all of it must parse.
         r.TrustOnly("# keys of the publisher\n\n" + TheKeys().stranger.publicKey + "\r\n" +
                     ReadFile(TheKeys().publisher.publicKeyFile));
     },
     Accepted},
    {"TrustedKeysNeedASignature", [](Release& r) { r.TrustOnly(Publisher() + "\n"); },
     [] { return std::string("The update is not signed by its publisher: its signature "); }},
    {"TrustedKeysUnreadable",
     [](Release& r) {
         r.Sign(TheKeys().publisher);
         // A folder at the keys file's name exists but cannot be read as a file.
         fs::create_directories(r.destination / verify::TrustedKeysFileName);
     },
     [] { return std::string("The update cannot be verified: the application's trusted keys in "); }},
    {"TrustedKeysNotKeys",
     [](Release& r) {
         r.Sign(TheKeys().publisher);
         r.TrustOnly(Publisher() + "\nsomething else\n");
     },
     [] { return std::string("line 2 of the application's trusted keys"); }},
    {"TrustedKeysEmpty", [](Release& r) { r.TrustOnly("\n"); }, [] { return std::string("name no key"); }},
    {"ArchiveWritableByOthers",
     [](Release& r) {
         r.demands.sha256 = r.Sha256();
         // 0664 adds group write only, and that alone is enough to refuse.
         fs::permissions(r.archive, fs::perms(0664));
     },
     [] { return std::string("can be written by other users, who could change it after it was checked"); }},
    {"ArchiveIsAFolder",
     [](Release& r) {
         // A hash is given only so that a check is asked for; the folder is refused before any
         // hashing could fail.
         r.demands.sha256 = std::string(64, '0');
         fs::remove(r.archive);
         fs::create_directories(r.archive);
     },
     [] { return std::string("is not a regular file"); }},
};

class Check : public ::testing::TestWithParam<CheckCase> {};

TEST_P(Check, AcceptsOnlyWhatItsKeysAndHashSay)
{
    Release release;
    GetParam().prepare(release);
    // Every case runs the same check. Only prepare and the expected refusal differ.
    const verify::CheckResult result = verify::CheckArchive(release.archive.string(), release.demands);
    const std::string refusal = GetParam().refusal();
    if (refusal.empty()) {
        EXPECT_TRUE(result.accepted) << result.reason;
        EXPECT_THAT(result.summary, StartsWith("Archive verified:"));
        ASSERT_TRUE(result.archive.Held());
        // On acceptance the check holds the archive, and the name it gives for reading yields
        // exactly the bytes on disk.
        EXPECT_EQ(ReadFile(result.archive.NameForReading()), ReadFile(release.archive));
    } else {
        EXPECT_FALSE(result.accepted);
        EXPECT_THAT(result.reason, HasSubstr(refusal));
        // A refused archive is never held, so nothing can read it later.
        EXPECT_FALSE(result.archive.Held());
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, Check, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<CheckCase>& p) { return std::string(p.param.name); });

// Messages name a key as minisign prints it, so that the publisher finds it
// in their .pub file: without leading zeros (one key in 256 has one).
TEST(KeyIdText, IsTheNumberMinisignPrints)
{
    // The eight bytes are read as a little-endian number and printed in capital hex without
    // leading zeros. In the second case the last byte 00 is the highest, so it drops and 14 digits
    // remain; all zero bytes print "0".
    const std::pair<verify::KeyId, const char*> cases[] = {
        {{0x60, 0xCE, 0xD9, 0xF3, 0x5B, 0xFF, 0x04, 0xEB}, "EB04FF5BF3D9CE60"},
        {{0xC2, 0xDA, 0x58, 0x96, 0x13, 0xF6, 0xD7, 0x00}, "D7F6139658DAC2"},
        {{0x01, 0, 0, 0, 0, 0, 0, 0}, "1"},
        {{0, 0, 0, 0, 0, 0, 0, 0}, "0"},
    };
    for (const auto& [id, text] : cases)
        EXPECT_EQ(verify::KeyIdText(id), text);
}

TEST(CheckSummary, NamesTheSignerItsCommentAndTheHash)
{
    Release release;
    release.Sign(TheKeys().publisher);
    release.demands.publicKeys = Publisher();
    release.demands.sha256 = release.Sha256();
    const verify::CheckResult result = verify::CheckArchive(release.archive.string(), release.demands);
    EXPECT_EQ(result.summary, "Archive verified: signed by key " + TheKeys().publisher.id +
                                  ", trusted comment: release 2.0; SHA-256 " + release.Sha256());
}

TEST(CheckSummary, NothingAskedIsNothingVerifiedAndNothingHeld)
{
    Release release;
    // Without a key or a hash the file is never examined, so even a mode of 0666 is accepted.
    fs::permissions(release.archive, fs::perms(0666)); // not looked at
    const verify::CheckResult result = verify::CheckArchive(release.archive.string(), release.demands);
    EXPECT_TRUE(result.accepted);
    EXPECT_EQ(result.summary, "The archive was not verified: no PublicKey or Sha256 was given");
    EXPECT_FALSE(result.archive.Held());
}

// The name the library is given opens the file that was checked, whatever is
// renamed into the archive's place or written at its name afterwards.
TEST(CheckedArchive, ReadsTheCheckedBytesAfterAnotherFileTakesItsName)
{
    Release release;
    release.Sign(TheKeys().publisher);
    release.demands.publicKeys = Publisher();
    const std::string checked = ReadFile(release.archive);
    const verify::CheckResult result = verify::CheckArchive(release.archive.string(), release.demands);
    ASSERT_TRUE(result.accepted) << result.reason;
    // An end-of-central-directory signature with 18 zero bytes is an empty but valid archive.
    // Renaming it over the checked path replaces the name, yet the held archive must still read
    // the signed bytes.
    WriteFile(release.dir / "other.zip", "PK\x05\x06" + std::string(18, '\0'));
    fs::rename(release.dir / "other.zip", release.archive);
    EXPECT_EQ(ReadFile(result.archive.NameForReading()), checked);
}

TEST(CheckedArchive, AnArchiveOfAnotherUserIsRefused)
{
    // Giving a file away needs root, so other users skip this test.
    if (geteuid() != 0)
        GTEST_SKIP() << "only root can give the archive to another user";
    Release release;
    release.demands.sha256 = release.Sha256();
    // Any uid other than the checker's should be refused, whatever the archive's content and hash.
    ASSERT_EQ(chown(release.archive.c_str(), 65534, 65534), 0);
    const verify::CheckResult result = verify::CheckArchive(release.archive.string(), release.demands);
    EXPECT_FALSE(result.accepted);
    EXPECT_THAT(result.reason, HasSubstr("belongs to another user, who could change it after it was checked"));
}

// unziplib-extract as an ordinary user: a good signature applies, a changed
// archive is refused with exit status 65 and nothing written.
TEST(ExtractTool, VerifiesAsTheUserWhoRunsIt)
{
    TempDir place("verify-tool");
    // 0777 lets the other user create out-good, out-bad and bad.err here.
    fs::permissions(place.Path(), fs::perms(0777));
    // The program and its library where the other user can run them.
    fs::copy_file(UNZIPLIB_EXTRACT, place / "unziplib-extract");
    fs::copy_file(UNZIPLIB, place / fs::path(UNZIPLIB).filename());
    // A link under the soname is made only when the copied library does not already carry that
    // name.
    for (const char* soname : {"libunziplib.so.1"})
        if (!fs::exists(place / soname))
            fs::create_symlink(fs::path(UNZIPLIB).filename(), place / soname);
    const fs::path archive = place / "app.zip";
    fs::copy_file(TheKeys().archive, archive);
    // The secret key is copied into this folder, and a copy of the key names it there, so signing
    // reads it from the shared place.
    fs::copy_file(TheKeys().publisher.secretKey, place / "k.key");
    MinisignKey key = TheKeys().publisher;
    key.secretKey = place / "k.key";
    MinisignSign(key, archive, place / "app.zip.minisig");
    fs::copy_file(archive, place / "changed.zip");
    ChangeByte(place / "changed.zip", 40, 'X');
    // changed.zip carries the signature made for app.zip, so only the changed byte at offset 40
    // can cause the refusal.
    fs::copy_file(place / "app.zip.minisig", place / "changed.zip.minisig");
    const bool root = geteuid() == 0;
    if (root) {
        // As root, every entry is handed to the other user; lchown changes a soname link itself,
        // not its target.
        for (const auto& entry : fs::directory_iterator(place.Path()))
            ASSERT_EQ(lchown(entry.path().c_str(), 65534, 65534), 0);
    }

    const std::string tool = Quote((place / "unziplib-extract").string());
    const std::string key64 = Quote(Publisher());
    // Both runs happen inside one call as the other user, and their exit statuses return as "good
    // bad".
    const std::string result = AsAnotherUser([&] {
        const int good = testsupport::Run("cd " + Quote(place.Path().string()) + " && " + tool + " --public-key " +
                                          key64 + " app.zip out-good >/dev/null 2>&1");
        const int bad =
            testsupport::Run("cd " + Quote(place.Path().string()) + " && " + tool + " --public-key " + key64 +
                             " changed.zip out-bad >/dev/null 2>" + Quote((place / "bad.err").string()));
        return std::to_string(good) + " " + std::to_string(bad);
    });
    EXPECT_EQ(result, "0 65");
    EXPECT_EQ(ReadFile(place / "out-good/app"), "#!/bin/sh\necho 2\n");
    EXPECT_EQ(ReadFile(place / "out-good/data/big.bin"), PseudoRandomBytes(300000));
    // A refused archive must not even create its destination folder.
    EXPECT_FALSE(fs::exists(place / "out-bad"));
    EXPECT_THAT(ReadFile(place / "bad.err"), HasSubstr("does not match the archive"));
}

} // namespace
