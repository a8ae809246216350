// minisign's key and signature files, read and checked with libsodium.
//
// A public key is base64 of "Ed", an 8-byte key id and the 32-byte Ed25519
// key. A signature file has four lines: an untrusted comment, base64 of the
// algorithm ("ED": Ed25519 over the file's BLAKE2b-512, minisign's default;
// "Ed": over the whole file, the legacy form), the key id and the 64-byte
// signature; the trusted comment; and base64 of the 64-byte signature over
// the file signature followed by the trusted comment.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace verify {

using KeyId = std::array<unsigned char, 8>;

struct PublicKey {
    KeyId id{};
    std::array<unsigned char, 32> key{};
};

struct Signature {
    // "ED": the signed message is the file's BLAKE2b-512; "Ed": the file.
    bool prehashed = true;
    KeyId keyId{};
    std::array<unsigned char, 64> fileSignature{};
    std::string trustedComment;
    std::array<unsigned char, 64> globalSignature{};
};

// The key id as minisign prints it: the little-endian number in upper-case
// hexadecimal, without leading zeros.
std::string KeyIdText(const KeyId& Id);

// The base64 line of a public key file; nothing when it is not one.
std::optional<PublicKey> ParsePublicKey(std::string_view Base64);

// A signature file's text; nothing when it is not one.
std::optional<Signature> ParseSignature(std::string_view Text);

// BLAKE2b-512 of a file, fed in pieces: the message of an "ED" signature.
class Blake2b512 {
public:
    Blake2b512();
    void Update(std::span<const unsigned char> Bytes);
    std::array<unsigned char, 64> Final();

private:
    alignas(64) unsigned char state_[384];
};

// Whether Sig's file signature holds for Message (the digest for "ED", the
// whole file for "Ed") under Key.
bool FileSignatureHolds(const Signature& Sig, const PublicKey& Key, std::span<const unsigned char> Message);

// Whether Sig's trusted comment is the one that was signed with Key.
bool TrustedCommentHolds(const Signature& Sig, const PublicKey& Key);

} // namespace verify
