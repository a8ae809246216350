// The check of an update archive before anything reads its contents: the
// minisign signatures and the SHA-256 that the instructions and the
// destination's own trusted keys ask for.
#pragma once

#include <string>

namespace verify {

// The destination's file of the publisher keys it trusts, one per line.
inline constexpr const char* TrustedKeysFileName = ".update-helper-keys";

// What the caller asks for. Empty texts ask for nothing.
struct Demands {
    std::string publicKeys;    // the base64 lines of minisign public keys, separated by blanks
    std::string signatureFile; // the detached signature; empty: the archive's name + ".minisig"
    std::string sha256;        // the archive's SHA-256 in hexadecimal
    std::string destination;   // the folder the update goes into: its TrustedKeysFileName decides the keys
};

// The archive as it was checked: the one descriptor its bytes were read
// through, held open for as long as the object lives.
class CheckedArchive {
public:
    CheckedArchive() = default;
    explicit CheckedArchive(int Fd) : fd_(Fd) {}
    ~CheckedArchive();
    CheckedArchive(CheckedArchive&& Other) noexcept;
    CheckedArchive& operator=(CheckedArchive&& Other) noexcept;
    CheckedArchive(const CheckedArchive&) = delete;
    CheckedArchive& operator=(const CheckedArchive&) = delete;

    bool Held() const { return fd_ >= 0; }
    int Descriptor() const { return fd_; }
    // A name that opens the checked file itself, whatever now stands at the
    // archive's own name.
    std::string NameForReading() const;

private:
    int fd_ = -1;
};

struct CheckResult {
    bool accepted = false;
    // Why the archive is refused, in words for the user: empty when accepted.
    std::string reason;
    // One line for the trace when accepted: what was verified, or that
    // nothing was.
    std::string summary;
    // Held when something was verified: read the archive through it.
    CheckedArchive archive;
};

// Checks ArchivePath as Demands and the destination's trusted keys ask. The
// archive is read once, through one descriptor, and only an archive that no
// one but this user can write is checked: see ArchiveCheck.cpp.
CheckResult CheckArchive(const std::string& ArchivePath, const Demands& What);

} // namespace verify
