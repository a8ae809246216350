#pragma once
// Keys and signatures made by the real minisign tool.

#include <filesystem>
#include <string>

namespace testsupport {

struct MinisignKey {
    std::filesystem::path secretKey;
    std::filesystem::path publicKeyFile;
    std::string publicKey; // the base64 line of the public key file
    std::string id;        // as minisign prints it
};

// A key pair without a password (minisign -G -W) in Folder, as Name.key and Name.pub.
MinisignKey MakeMinisignKey(const std::filesystem::path& Folder, const std::string& Name);

// Signs File into Signature (minisign -S; -l for the legacy form).
void MinisignSign(const MinisignKey& Key, const std::filesystem::path& File, const std::filesystem::path& Signature,
                  const std::string& TrustedComment = "release", bool Legacy = false);

} // namespace testsupport
