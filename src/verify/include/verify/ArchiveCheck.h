// The check of an update archive before anything reads its contents: the
// minisign signatures and the SHA-256 that the instructions and the
// destination's own trusted keys ask for.
#pragma once

#include <cstdint>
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

// The archive as it was checked, held open for as long as the object lives,
// so that what is read through NameForReading is what was checked.
class CheckedArchive {
public:
    CheckedArchive() = default;
    CheckedArchive(std::intptr_t File, std::string Name);
    ~CheckedArchive();
    CheckedArchive(CheckedArchive&& Other) noexcept;
    CheckedArchive& operator=(CheckedArchive&& Other) noexcept;
    CheckedArchive(const CheckedArchive&) = delete;
    CheckedArchive& operator=(const CheckedArchive&) = delete;

    bool Held() const { return file_ != -1; }
    // The name that opens the checked file itself: /proc/self/fd/N on Linux,
    // whatever now stands at the archive's own name; on Windows the name,
    // which no one can rename, delete or write while it is held.
    const std::string& NameForReading() const { return name_; }

private:
    std::intptr_t file_ = -1;
    std::string name_;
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
// archive is read once, through the handle that holds it: see
// ArchiveAccessPosix.cpp and ArchiveAccessWin32.cpp.
CheckResult CheckArchive(const std::string& ArchivePath, const Demands& What);

} // namespace verify
