// The check of the archive: the keys that count, the signature and the hash,
// computed in one pass over the archive as it is held for the extraction
// (ArchiveAccessPosix.cpp and ArchiveAccessWin32.cpp say how it is held).
#include "verify/ArchiveCheck.h"

#include "ArchiveAccess.h"
#include "verify/Minisign.h"

#include <sodium.h>

#include <algorithm>
#include <new>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace verify {

namespace {

// Every refusal begins with one of these three prefixes, which tell the user what kind of failure
// it is.
constexpr std::string_view NotSigned = "The update is not signed by its publisher: ";
constexpr std::string_view NotReleased = "The update is not the one its publisher released: ";
constexpr std::string_view CannotVerify = "The update cannot be verified: ";
constexpr std::string_view SignatureSuffix = ".minisig";
// A signature file is four short lines, a key file one line per key.
constexpr std::size_t MaxSignatureFileBytes = 64 * 1024;
constexpr std::size_t MaxKeysFileBytes = 1024 * 1024;
// The one buffer ReadOnce reuses for each ReadAt.
constexpr std::size_t ReadChunkBytes = 1024 * 1024;

// Ends the check with the reason the user is given.
struct Refusal {
    std::string reason;
};

// Throws; CheckArchive catches the Refusal and turns it into the result's reason.
[[noreturn]] void Refuse(std::string_view Kind, const std::string& Why)
{
    throw Refusal{std::string(Kind) + Why};
}

// Splits on spaces, tabs, CR and LF. For example, " a\tb\n" gives "a" and "b", and blank text
// gives nothing. The views point into Text, which must outlive them.
std::vector<std::string_view> Words(std::string_view Text)
{
    std::vector<std::string_view> words;
    constexpr std::string_view blanks = " \t\r\n";
    for (;;) {
        const std::size_t start = Text.find_first_not_of(blanks);
        if (start == std::string_view::npos)
            return words;
        Text.remove_prefix(start);
        // The last word has no blank after it, so find_first_of returns npos and the word runs to
        // the end.
        const std::size_t end = std::min(Text.find_first_of(blanks), Text.size());
        words.push_back(Text.substr(0, end));
        Text.remove_prefix(end);
    }
}

// Joins the key ids with commas, for example "X, Y".
std::string KeyList(const std::vector<PublicKey>& Keys)
{
    std::string list;
    for (const PublicKey& key : Keys)
        list += (list.empty() ? "" : ", ") + KeyIdText(key.id);
    return list;
}

// Every word of the instructions' key text must parse as a public key; empty text gives no keys.
std::vector<PublicKey> InstructionKeys(const std::string& Text)
{
    std::vector<PublicKey> keys;
    for (std::string_view word : Words(Text)) {
        const std::optional<PublicKey> key = ParsePublicKey(word);
        if (!key)
            Refuse(CannotVerify, "the public key \"" + std::string(word) + "\" is not a minisign public key");
        keys.push_back(*key);
    }
    return keys;
}

struct TrustedKeys {
    bool present = false;
    std::string path;
    std::vector<PublicKey> keys;
};

// The destination's trusted keys. A file that is there but cannot be read,
// or holds anything but keys, refuses every update: the application asked
// for its keys to be checked.
TrustedKeys DestinationKeys(const std::string& Destination)
{
    TrustedKeys trusted;
    // With no destination there is no trusted-keys file, and the instructions' keys apply.
    if (Destination.empty())
        return trusted;
    trusted.path = Destination;
    if (trusted.path.back() != '/')
        trusted.path += '/';
    trusted.path += TrustedKeysFileName;
    std::string text, error;
    const access::SmallFile read = access::ReadSmallFile(trusted.path, MaxKeysFileBytes, text, error);
    // A missing file leaves present false, so the instructions' keys are used.
    if (read == access::SmallFile::Missing)
        return trusted;
    trusted.present = true;
    if (read == access::SmallFile::Failed)
        Refuse(CannotVerify, "the application's trusted keys in " + trusted.path + " cannot be read (" + error + ")");
    // ReadSmallFile only reads past the limit when the file is longer than it, so such a file is
    // refused.
    if (text.size() > MaxKeysFileBytes)
        Refuse(CannotVerify, "the application's trusted keys in " + trusted.path + " are not a list of keys");
    std::size_t lineNumber = 0;
    std::string_view rest = text;
    while (!rest.empty()) {
        const std::size_t end = std::min(rest.find('\n'), rest.size());
        const std::vector<std::string_view> words = Words(rest.substr(0, end));
        // Drops the line and its newline; on a last line with no newline, end + 1 would pass the
        // end, so the minimum is taken.
        rest.remove_prefix(std::min(end + 1, rest.size()));
        ++lineNumber;
        // Blank lines, comments and the comment line of a minisign .pub file
        // may stand between the keys.
        if (words.empty() || words.front().starts_with("#") || words.front() == "untrusted")
            continue;
        // A line of two or more words is refused even when its first word is a key.
        const std::optional<PublicKey> key = words.size() == 1 ? ParsePublicKey(words.front()) : std::nullopt;
        if (!key)
            Refuse(CannotVerify, "line " + std::to_string(lineNumber) + " of the application's trusted keys in " +
                                     trusted.path + " is not a minisign public key");
        trusted.keys.push_back(*key);
    }
    // A file of only blanks and comments refuses every update rather than falling back to the
    // instructions.
    if (trusted.keys.empty())
        Refuse(CannotVerify, "the application's trusted keys in " + trusted.path + " name no key");
    return trusted;
}

// Blank text means no hash was asked for. Otherwise the text must be one word of exactly 64
// hexadecimal digits: the decoded length must be 32 bytes and decoding must stop at the word's
// end, so "ab" (1 byte) or "12zz…" is refused.
std::optional<std::array<unsigned char, 32>> ExpectedSha256(const std::string& Hex)
{
    const std::vector<std::string_view> words = Words(Hex);
    if (words.empty())
        return std::nullopt;
    std::array<unsigned char, 32> digest{};
    std::size_t length = 0;
    const char* end = nullptr;
    if (words.size() != 1 ||
        sodium_hex2bin(digest.data(), digest.size(), words[0].data(), words[0].size(), nullptr, &length, &end) != 0 ||
        length != digest.size() || end != words[0].data() + words[0].size())
        Refuse(CannotVerify, "Sha256 \"" + Hex + "\" is not 64 hexadecimal digits");
    return digest;
}

// A signature file that is missing or cannot be read refuses the update as unsigned. A file over
// the limit is not parsed at all.
Signature ReadSignature(const std::string& Path)
{
    std::string text, error;
    if (access::ReadSmallFile(Path, MaxSignatureFileBytes, text, error) != access::SmallFile::Read)
        Refuse(NotSigned, "its signature " + Path + " cannot be read (" + error + ")");
    std::optional<Signature> sig;
    if (text.size() <= MaxSignatureFileBytes)
        sig = ParseSignature(text);
    if (!sig)
        Refuse(NotSigned, Path + " is not a minisign signature");
    return *sig;
}

// The archive, held for as long as the object lives.
class HeldArchive {
public:
    // Refuses when the archive cannot be opened, or when OpenArchive will not hold it.
    explicit HeldArchive(const std::string& Path)
    {
        std::string refusal;
        file_ = access::OpenArchive(Path, refusal);
        if (file_ == -1)
            Refuse(CannotVerify, refusal);
    }
    ~HeldArchive() { access::Close(file_); }
    HeldArchive(const HeldArchive&) = delete;
    HeldArchive& operator=(const HeldArchive&) = delete;
    access::Native Get() const { return file_; }
    // Hands the handle over, so that the destructor no longer closes it.
    access::Native Release() { return std::exchange(file_, -1); }

private:
    access::Native file_ = -1;
};

struct Digests {
    std::array<unsigned char, 64> blake2b{};
    std::array<unsigned char, 32> sha256{};
    // A non-prehashed signature covers the archive itself, so its whole content is kept in memory;
    // running out is caught as bad_alloc.
    std::vector<unsigned char> whole; // for a legacy signature only
};

// What the one pass over the archive computes: each digest only when it is
// needed (libsodium's SHA-256 is the slower of the two by far).
struct Needs {
    bool blake2b = false;
    bool sha256 = false;
    bool whole = false;
};

// One pass over the archive through Fd, from its first byte to its end.
Digests ReadOnce(access::Native File, const std::string& Path, const Needs& What)
{
    Digests digests;
    Blake2b512 blake;
    crypto_hash_sha256_state sha;
    crypto_hash_sha256_init(&sha);
    std::vector<unsigned char> buffer(ReadChunkBytes);
    std::uint64_t offset = 0;
    for (;;) {
        std::string error;
        const std::int64_t got = access::ReadAt(File, buffer.data(), buffer.size(), offset, error);
        if (got < 0)
            Refuse(CannotVerify, Path + " cannot be read (" + error + ")");
        if (got == 0)
            break;
        const std::span<const unsigned char> bytes(buffer.data(), static_cast<std::size_t>(got));
        if (What.blake2b)
            blake.Update(bytes);
        if (What.sha256)
            crypto_hash_sha256_update(&sha, bytes.data(), bytes.size());
        if (What.whole)
            digests.whole.insert(digests.whole.end(), bytes.begin(), bytes.end());
        offset += static_cast<std::uint64_t>(got);
    }
    digests.blake2b = blake.Final();
    crypto_hash_sha256_final(&sha, digests.sha256.data());
    return digests;
}

std::string Hex(std::span<const unsigned char> Bytes)
{
    // sodium_bin2hex writes a terminating NUL, so the string gets one extra byte, which pop_back
    // removes.
    std::string hex(Bytes.size() * 2 + 1, '\0');
    sodium_bin2hex(hex.data(), hex.size(), Bytes.data(), Bytes.size());
    hex.pop_back();
    return hex;
}

CheckResult Check(const std::string& ArchivePath, const Demands& What)
{
    // The keys and the expected hash are parsed before the archive is touched, so bad instructions
    // refuse without opening it.
    const TrustedKeys trusted = DestinationKeys(What.destination);
    const std::vector<PublicKey> named = InstructionKeys(What.publicKeys);
    // The application's own keys, when it has them, whatever the instructions say.
    const std::vector<PublicKey>& keys = trusted.present ? trusted.keys : named;
    const std::optional<std::array<unsigned char, 32>> sha256 = ExpectedSha256(What.sha256);

    CheckResult result;
    // With no key and no hash the archive is accepted, with a summary that says it was not
    // verified.
    if (keys.empty() && !sha256) {
        result.accepted = true;
        result.summary = "The archive was not verified: no PublicKey or Sha256 was given";
        return result;
    }

    std::optional<Signature> sig;
    const PublicKey* signer = nullptr;
    if (!keys.empty()) {
        // The default signature path is the archive path plus ".minisig".
        const std::string sigPath =
            What.signatureFile.empty() ? ArchivePath + std::string(SignatureSuffix) : What.signatureFile;
        sig = ReadSignature(sigPath);
        // The signature is read and its signer chosen before the archive is held, so an unknown
        // key ends the check without reading the archive.
        for (const PublicKey& key : keys)
            if (key.id == sig->keyId)
                signer = &key;
        if (!signer)
            Refuse(NotSigned, "the signature was made with key " + KeyIdText(sig->keyId) +
                                  ", which this application does not trust (it trusts " + KeyList(keys) + ")");
    }

    HeldArchive archive(ArchivePath);
    // BLAKE2b is computed for a prehashed signature, the whole content for a legacy one, and
    // SHA-256 only when a hash was given.
    const Digests digests =
        ReadOnce(archive.Get(), ArchivePath, Needs{sig && sig->prehashed, sha256.has_value(), sig && !sig->prehashed});

    std::string summary = "Archive verified:";
    if (sig) {
        const std::span<const unsigned char> message = sig->prehashed ? std::span<const unsigned char>(digests.blake2b)
                                                                      : std::span<const unsigned char>(digests.whole);
        if (!FileSignatureHolds(*sig, *signer, message))
            Refuse(NotSigned,
                   "the signature by key " + KeyIdText(sig->keyId) +
                       " does not match the archive: the archive or its signature was changed after signing");
        // The signature over the archive and the signature over the trusted comment are checked
        // separately; both must hold.
        if (!TrustedCommentHolds(*sig, *signer))
            Refuse(NotSigned, "the trusted comment of the signature by key " + KeyIdText(sig->keyId) +
                                  " was changed after signing");
        summary += " signed by key " + KeyIdText(sig->keyId) +
                   (trusted.present ? " (trusted by " + trusted.path + ")" : "") +
                   ", trusted comment: " + sig->trustedComment + ";";
    }
    if (sha256) {
        // sodium_memcmp compares in constant time.
        if (sodium_memcmp(sha256->data(), digests.sha256.data(), sha256->size()) != 0)
            Refuse(NotReleased, "its SHA-256 is " + Hex(digests.sha256) + ", not " + Hex(*sha256));
        summary += " SHA-256 " + Hex(digests.sha256) + ";";
    }
    // At least one part was added, and each part ends in ';', which is dropped: "Archive verified:
    // SHA-256 …;" becomes "… SHA-256 …".
    summary.pop_back();
    result.accepted = true;
    result.summary = std::move(summary);
    // The name is taken before Release, because on POSIX it is built from the descriptor number.
    const std::string name = access::NameForReading(archive.Get(), ArchivePath);
    result.archive = CheckedArchive(archive.Release(), name);
    return result;
}

} // namespace

CheckedArchive::CheckedArchive(std::intptr_t File, std::string Name) : file_(File), name_(std::move(Name)) {}

CheckedArchive::~CheckedArchive()
{
    access::Close(file_);
}

CheckedArchive::CheckedArchive(CheckedArchive&& Other) noexcept
    : file_(std::exchange(Other.file_, -1)),
      name_(std::move(Other.name_))
{}

// Closes the file it holds before it takes the other's, and leaves the other at -1.
CheckedArchive& CheckedArchive::operator=(CheckedArchive&& Other) noexcept
{
    if (this != &Other) {
        access::Close(file_);
        file_ = std::exchange(Other.file_, -1);
        name_ = std::move(Other.name_);
    }
    return *this;
}

// The result's accepted flag stays false on every path that fills reason. Exceptions other than
// Refusal and bad_alloc pass through to the caller.
CheckResult CheckArchive(const std::string& ArchivePath, const Demands& What)
{
    CheckResult result;
    if (sodium_init() < 0) {
        result.reason = std::string(CannotVerify) + "the cryptographic library could not be started";
        return result;
    }
    try {
        return Check(ArchivePath, What);
    } catch (const Refusal& refusal) {
        result.reason = refusal.reason;
    } catch (const std::bad_alloc&) {
        result.reason = std::string(CannotVerify) + "there is not enough memory to read it";
    }
    return result;
}

} // namespace verify
