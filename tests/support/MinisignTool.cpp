/*
 * Drives the minisign command-line tool to make password-less key pairs and signatures, then lets
 * a test rewrite single lines of a signature file. A key from MakeMinisignKey supplies the
 * secret-key path that MinisignSign uses, and the signature file it writes is what
 * EditSignatureLine reads back. Each command reads from /dev/null and discards its output, so only
 * a nonzero exit status reports failure, raised as runtime_error.
 */
#include "MinisignTool.h"

#include "TestSupport.h"

#include <algorithm>

#include <stdexcept>
#include <vector>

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
    // The id runs from just after the marker to the first newline, so the marker must sit on the
    // first line; a first line ending in "minisign public key ABCD" gives id "ABCD".
    key.id = text.substr(idAt + marker.size(), lineEnd - idAt - marker.size());
    // Takes the second line; if it has no newline, find returns npos and substr runs to the end of
    // the text.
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

void EditSignatureLine(const std::filesystem::path& Signature, std::size_t Index,
                       const std::function<void(std::string&)>& Edit)
{
    std::vector<std::string> lines;
    const std::string text = ReadFile(Signature);
    // Splits on newlines without keeping a trailing empty line; a last line without a newline is
    // still kept, and the rewrite ends every line with one.
    for (std::size_t start = 0; start < text.size();) {
        const std::size_t end = std::min(text.find('\n', start), text.size());
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    // at throws out_of_range when Index is past the last line.
    Edit(lines.at(Index));
    std::string out;
    for (const std::string& line : lines)
        out += line + "\n";
    WriteFile(Signature, out, 0644);
}

} // namespace testsupport
