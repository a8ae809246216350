/*
 * Reads minisign public keys and signature files into fixed-size byte arrays and checks them with
 * libsodium's Ed25519 and BLAKE2b. Base64Exactly refuses any text that does not decode to exactly
 * the expected length. ParseSignature splits the file with Lines before decoding its two base64
 * lines. For a prehashed signature the caller feeds the archive through Blake2b512; otherwise it
 * passes the whole file to FileSignatureHolds. The trusted comment is checked apart, with
 * TrustedCommentHolds, and the two checks share only the parsed Signature and PublicKey.
 */
#include "verify/Minisign.h"

#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace verify {

namespace {

constexpr std::string_view UntrustedPrefix = "untrusted comment: ";
constexpr std::string_view TrustedPrefix = "trusted comment: ";
// 42 bytes: the two algorithm bytes, the 8-byte key id at offset 2 and the 32-byte Ed25519 key at
// offset 10, as ParsePublicKey copies them.
constexpr std::size_t PublicKeyBytes = 2 + 8 + 32;
// 74 bytes: the algorithm, the key id at offset 2 and the 64-byte file signature at offset 10.
constexpr std::size_t SignatureLineBytes = 2 + 8 + 64;

// Blake2b512 keeps libsodium's state in its own 384-byte array, so the build stops if the
// library's state outgrows it.
static_assert(sizeof(crypto_generichash_state) <= 384, "Blake2b512's state is too small");
static_assert(crypto_generichash_BYTES_MAX == 64 && crypto_sign_PUBLICKEYBYTES == 32 && crypto_sign_BYTES == 64);

// Exactly Size bytes of standard base64 (padding required), nothing around.
std::optional<std::vector<unsigned char>> Base64Exactly(std::string_view Text, std::size_t Size)
{
    // One byte more than wanted, so that a text decoding to Size+1 bytes still decodes and is then
    // refused by the length test.
    std::vector<unsigned char> bytes(Size + 1);
    std::size_t length = 0;
    const char* end = nullptr;
    // end must reach the text's end, so trailing characters are refused rather than ignored.
    if (sodium_base642bin(bytes.data(), bytes.size(), Text.data(), Text.size(), nullptr, &length, &end,
                          sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != Text.data() + Text.size() || length != Size)
        return std::nullopt;
    bytes.resize(Size);
    return bytes;
}

// The lines of a text, each without its CR LF or LF.
std::vector<std::string_view> Lines(std::string_view Text)
{
    std::vector<std::string_view> lines;
    while (!Text.empty()) {
        // On a last line without a newline find gives npos, and min turns it into the text's
        // length.
        const std::size_t end = std::min(Text.find('\n'), Text.size());
        std::string_view line = Text.substr(0, end);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        lines.push_back(line);
        // Skips the newline too; a text ending in a newline gives no empty last line, while empty
        // lines in between are kept.
        Text.remove_prefix(std::min(end + 1, Text.size()));
    }
    return lines;
}

crypto_generichash_state* State(unsigned char* Storage)
{
    return reinterpret_cast<crypto_generichash_state*>(Storage);
}

} // namespace

std::string KeyIdText(const KeyId& Id)
{
    // minisign prints the id as a little-endian 64-bit number.
    KeyId reversed = Id;
    // Reversing makes the hex read as the little-endian number: bytes 01 02 … 08 become
    // "0807060504030201", and after the zeros are cut "807060504030201".
    std::reverse(reversed.begin(), reversed.end());
    char hex[2 * sizeof reversed + 1];
    sodium_bin2hex(hex, sizeof hex, reversed.data(), reversed.size());
    std::string text(hex);
    // sodium_bin2hex writes lower case; only the letters a to f are at or above 'a', so digits
    // pass unchanged.
    std::transform(text.begin(), text.end(), text.begin(), [](char c) { return c >= 'a' ? char(c - 'a' + 'A') : c; });
    // Without leading zeros, as minisign prints it.
    text.erase(0, std::min(text.find_first_not_of('0'), text.size() - 1));
    return text;
}

std::optional<PublicKey> ParsePublicKey(std::string_view Base64)
{
    const auto bytes = Base64Exactly(Base64, PublicKeyBytes);
    if (!bytes || (*bytes)[0] != 'E' || (*bytes)[1] != 'd')
        return std::nullopt;
    PublicKey key;
    std::memcpy(key.id.data(), bytes->data() + 2, key.id.size());
    std::memcpy(key.key.data(), bytes->data() + 10, key.key.size());
    return key;
}

std::optional<Signature> ParseSignature(std::string_view Text)
{
    const std::vector<std::string_view> lines = Lines(Text);
    // At least four lines; anything after the global signature line is not looked at.
    if (lines.size() < 4 || !lines[0].starts_with(UntrustedPrefix) || !lines[2].starts_with(TrustedPrefix))
        return std::nullopt;
    const auto line = Base64Exactly(lines[1], SignatureLineBytes);
    const auto global = Base64Exactly(lines[3], 64);
    if (!line || !global || (*line)[0] != 'E' || ((*line)[1] != 'D' && (*line)[1] != 'd'))
        return std::nullopt;
    Signature sig;
    // 'D' marks the BLAKE2b-512 form, 'd' the legacy whole-file form; any other second byte was
    // refused above.
    sig.prehashed = (*line)[1] == 'D';
    std::memcpy(sig.keyId.data(), line->data() + 2, sig.keyId.size());
    std::memcpy(sig.fileSignature.data(), line->data() + 10, sig.fileSignature.size());
    sig.trustedComment = std::string(lines[2].substr(TrustedPrefix.size()));
    std::memcpy(sig.globalSignature.data(), global->data(), sig.globalSignature.size());
    return sig;
}

Blake2b512::Blake2b512()
{
    // Unkeyed BLAKE2b with a 64-byte output, the digest an "ED" signature covers.
    crypto_generichash_init(State(state_), nullptr, 0, 64);
}

void Blake2b512::Update(std::span<const unsigned char> Bytes)
{
    crypto_generichash_update(State(state_), Bytes.data(), Bytes.size());
}

std::array<unsigned char, 64> Blake2b512::Final()
{
    std::array<unsigned char, 64> digest{};
    crypto_generichash_final(State(state_), digest.data(), digest.size());
    return digest;
}

bool FileSignatureHolds(const Signature& Sig, const PublicKey& Key, std::span<const unsigned char> Message)
{
    return crypto_sign_verify_detached(Sig.fileSignature.data(), Message.data(), Message.size(), Key.key.data()) == 0;
}

bool TrustedCommentHolds(const Signature& Sig, const PublicKey& Key)
{
    // The global signature covers the 64 bytes of the file signature followed by the comment's
    // text, without its prefix or line ending.
    std::vector<unsigned char> signedPart(Sig.fileSignature.begin(), Sig.fileSignature.end());
    signedPart.insert(signedPart.end(), Sig.trustedComment.begin(), Sig.trustedComment.end());
    return crypto_sign_verify_detached(Sig.globalSignature.data(), signedPart.data(), signedPart.size(),
                                       Key.key.data()) == 0;
}

} // namespace verify
