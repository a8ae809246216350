// The secret that proves a journal is one this user's library wrote. A
// journal in the destination can be read by whoever can read the folder
// and, before this key, could be planted by an archive or by another user
// of a shared folder; the next run's recovery renames and removes what a
// journal names, so it acts only on a journal sealed with this key.
//
// One random key per user, kept outside every destination in the user's
// private state folder (Linux: $XDG_STATE_HOME/unziplib/journal.key, else
// ~/.local/state/unziplib/journal.key; Windows: the same name in
// %LOCALAPPDATA%), the folder the user's own and closed to others, the file
// 0600. A twin per system: JournalKeySodium.cpp (libsodium's crypto_auth,
// HMAC-SHA-512-256) and JournalKeyWin32.cpp (CNG's HMAC-SHA-256).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace unziplib {

class JournalKey {
public:
    enum class Use { Read, ReadOrMake };
    // The user's key; with ReadOrMake it is made when there is none yet.
    // Never throws for a key that cannot be had: the key is then unusable
    // and Problem() says why.
    static JournalKey Load(Use use);

    bool Usable() const noexcept { return !key_.empty(); }
    const std::string& Problem() const noexcept { return problem_; }

    // The seal of bytes, as lowercase hexadecimal digits; empty when the
    // key is unusable.
    std::string Seal(std::string_view bytes) const;
    // True only when seal is the seal of bytes under a usable key.
    bool Verify(std::string_view bytes, std::string_view seal) const;

private:
    std::vector<unsigned char> key_;
    std::string problem_;
};

} // namespace unziplib
