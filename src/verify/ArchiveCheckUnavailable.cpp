// The check where this build has no cryptographic library (the Windows build
// for now): an archive that must be verified is refused, never applied
// unchecked; one that asks for nothing is taken as before.
#include "verify/ArchiveCheck.h"

#include <cerrno>
#include <cstdio>

namespace verify {

CheckedArchive::~CheckedArchive() = default;
CheckedArchive::CheckedArchive(CheckedArchive&& Other) noexcept : fd_(Other.fd_)
{
    Other.fd_ = -1;
}
CheckedArchive& CheckedArchive::operator=(CheckedArchive&& Other) noexcept
{
    fd_ = Other.fd_;
    Other.fd_ = -1;
    return *this;
}
std::string CheckedArchive::NameForReading() const
{
    return {};
}

namespace {

bool DestinationHasKeys(std::string Destination)
{
    if (Destination.empty())
        return false;
    if (Destination.back() != '/' && Destination.back() != '\\')
        Destination += '/';
    std::FILE* file = std::fopen((Destination + TrustedKeysFileName).c_str(), "rb");
    if (file) {
        std::fclose(file);
        return true;
    }
    return errno != ENOENT;
}

} // namespace

CheckResult CheckArchive(const std::string&, const Demands& What)
{
    CheckResult result;
    if (What.publicKeys.find_first_not_of(" \t") != std::string::npos ||
        What.sha256.find_first_not_of(" \t") != std::string::npos || DestinationHasKeys(What.destination)) {
        result.reason = "The update cannot be verified: this build of the helper cannot check signatures or SHA-256";
        return result;
    }
    result.accepted = true;
    result.summary = "The archive was not verified: no PublicKey or Sha256 was given";
    return result;
}

} // namespace verify
