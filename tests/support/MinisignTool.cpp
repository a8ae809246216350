#include "MinisignTool.h"

#include "TestSupport.h"

#include <stdexcept>

namespace testsupport {

MinisignKey MakeMinisignKey(const std::filesystem::path& Folder, const std::string& Name)
{
    MinisignKey key;
    key.secretKey = Folder / (Name + ".key");
    key.publicKeyFile = Folder / (Name + ".pub");
    if (Run("minisign -G -f -W -p " + Quote(key.publicKeyFile.string()) + " -s " + Quote(key.secretKey.string()) +
            " </dev/null >/dev/null 2>&1") != 0)
        throw std::runtime_error("minisign -G failed");
    const std::string text = ReadFile(key.publicKeyFile);
    const std::string marker = "minisign public key ";
    const std::size_t idAt = text.find(marker);
    const std::size_t lineEnd = text.find('\n');
    if (idAt == std::string::npos || lineEnd == std::string::npos)
        throw std::runtime_error("minisign wrote no public key file");
    key.id = text.substr(idAt + marker.size(), lineEnd - idAt - marker.size());
    key.publicKey = text.substr(lineEnd + 1, text.find('\n', lineEnd + 1) - lineEnd - 1);
    return key;
}

void MinisignSign(const MinisignKey& Key, const std::filesystem::path& File, const std::filesystem::path& Signature,
                  const std::string& TrustedComment, bool Legacy)
{
    if (Run("minisign -S " + std::string(Legacy ? "-l " : "") + "-s " + Quote(Key.secretKey.string()) + " -m " +
            Quote(File.string()) + " -x " + Quote(Signature.string()) + " -t " + Quote(TrustedComment) +
            " </dev/null >/dev/null 2>&1") != 0)
        throw std::runtime_error("minisign -S failed");
}

} // namespace testsupport
