#pragma once
// Keys and signatures made by the real minisign tool.

#include <cstddef>
#include <filesystem>
#include <functional>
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

// Changes line Index (from 0) of a signature file with Edit, as a forger would.
void EditSignatureLine(const std::filesystem::path& Signature, std::size_t Index,
                       const std::function<void(std::string&)>& Edit);

} // namespace testsupport
