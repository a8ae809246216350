// The journal's key on Linux: libsodium's crypto_auth (HMAC-SHA-512-256)
// with a key kept in the user's private state folder.
#include "unziplib/JournalKey.h"

#include <fcntl.h>
#include <pwd.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "unziplib/UniqueFd.h"

namespace unziplib {

namespace {

// Name of the key file inside the state folder.
constexpr char kKeyName[] = "journal.key";

// Every helper below reports trouble with this; Load catches it into problem_ instead of throwing.
struct KeyFailure {
    std::string why;
};

[[noreturn]] void Fail(const std::string& what, int error)
{
    throw KeyFailure{what + ": " + std::strerror(error)};
}

std::string HomeFolder()
{
    // HOME is used only when it is absolute; otherwise the password database is asked for the
    // effective user's entry.
    if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/')
        return home;
    // If 16384 bytes cannot hold the entry's strings, the call fails and the code falls through to
    // the throw.
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
        found->pw_dir != nullptr && found->pw_dir[0] == '/')
        return found->pw_dir;
    throw KeyFailure{"this user has no home folder"};
}

// The state folder's path, and the parts below an existing folder that may
// have to be made (each 0700, as the XDG rules want).
std::string StateFolder()
{
    // XDG_STATE_HOME counts only when absolute. Without it, HOME=/home/u gives
    // /home/u/.local/state/unziplib.
    if (const char* state = std::getenv("XDG_STATE_HOME"); state != nullptr && state[0] == '/')
        return std::string(state) + "/unziplib";
    return HomeFolder() + "/.local/state/unziplib";
}

// Opens the folder at path, making what is missing of it (0700) when make.
UniqueFd OpenFolderPath(const std::string& path, bool make)
{
    // Each part is opened relative to the folder before it, starting at the root. Empty and "."
    // parts are skipped, so doubled slashes do no harm.
    UniqueFd folder(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    size_t start = 1;
    while (start < path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos)
            end = path.size();
        const std::string part = path.substr(start, end - start);
        start = end + 1;
        if (part.empty() || part == ".")
            continue;
        UniqueFd next(::openat(folder.Get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!next.Valid() && errno == ENOENT && make) {
            // EEXIST is tolerated, since another process may make the folder between the open and
            // the mkdir; it is then opened again.
            if (::mkdirat(folder.Get(), part.c_str(), 0700) != 0 && errno != EEXIST)
                Fail("cannot make " + path.substr(0, end), errno);
            next = UniqueFd(::openat(folder.Get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        }
        if (!next.Valid())
            Fail("cannot open " + path.substr(0, end), errno);
        folder = std::move(next);
    }
    // The folder holding the key is the user's, and no one else may put a
    // key of theirs in it.
    struct stat st {};
    if (::fstat(folder.Get(), &st) != 0)
        Fail("cannot look at " + path, errno);
    // Only the final folder is checked: it must be owned by the effective user and writable by no
    // group or other.
    if (st.st_uid != ::geteuid() || (st.st_mode & 022) != 0)
        throw KeyFailure{path + " is not this user's private folder"};
    return folder;
}

std::vector<unsigned char> ReadKey(int folder, const std::string& where)
{
    // O_NOFOLLOW makes a symbolic link named like the key fail to open.
    UniqueFd fd(::openat(folder, kKeyName, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.Valid())
        Fail("cannot open " + where, errno);
    struct stat st {};
    if (::fstat(fd.Get(), &st) != 0)
        Fail("cannot look at " + where, errno);
    // Group and others must have no permission bits at all, not even read.
    if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0)
        throw KeyFailure{where + " is not a file only this user can read"};
    std::vector<unsigned char> key(crypto_auth_KEYBYTES);
    size_t done = 0;
    while (done < key.size()) {
        const ssize_t n = ::read(fd.Get(), key.data() + done, key.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            Fail("cannot read " + where, errno);
        if (n == 0)
            break;
        done += static_cast<size_t>(n);
    }
    // The bytes read and the size from fstat must both equal crypto_auth_KEYBYTES, so a longer
    // file is refused too.
    if (done != key.size() || st.st_size != static_cast<off_t>(key.size()))
        throw KeyFailure{where + " is not a key of " + std::to_string(key.size()) + " bytes"};
    return key;
}

// Writes a fresh key under a temporary name and links it in, so that a key
// is never seen half-written; when another run made one first, that one is
// kept.
void MakeKey(int folder, const std::string& where)
{
    std::vector<unsigned char> key(crypto_auth_KEYBYTES);
    crypto_auth_keygen(key.data());
    // The process id keeps concurrent runs from sharing a temporary name; a leftover with the same
    // name is removed before O_EXCL creates it.
    const std::string temporary = std::string(kKeyName) + ".new-" + std::to_string(::getpid());
    ::unlinkat(folder, temporary.c_str(), 0);
    UniqueFd fd(::openat(folder, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd.Valid())
        Fail("cannot create " + where, errno);
    // A single write must take the whole key; a short write counts as failure.
    const bool written = ::write(fd.Get(), key.data(), key.size()) == static_cast<ssize_t>(key.size()) &&
                         ::fsync(fd.Get()) == 0 && fd.Close();
    // errno is saved before sodium_memzero, and the key bytes are wiped whether or not the write
    // worked.
    const int error = errno;
    sodium_memzero(key.data(), key.size());
    if (!written) {
        ::unlinkat(folder, temporary.c_str(), 0);
        Fail("cannot write " + where, error);
    }
    // linkat fails with EEXIST when a key is already there, so the existing key wins. The
    // temporary name is removed either way, and the folder is synced so that the link persists.
    const int linked = ::linkat(folder, temporary.c_str(), folder, kKeyName, 0);
    const int linkError = errno;
    ::unlinkat(folder, temporary.c_str(), 0);
    if (linked != 0 && linkError != EEXIST)
        Fail("cannot create " + where, linkError);
    ::fsync(folder);
}

} // namespace

JournalKey JournalKey::Load(Use use)
{
    JournalKey key;
    // If libsodium cannot start, the key has only a problem and no key bytes.
    if (sodium_init() < 0) {
        key.problem_ = "libsodium cannot start";
        return key;
    }
    try {
        const std::string folderPath = StateFolder();
        const std::string where = folderPath + "/" + kKeyName;
        const UniqueFd folder = OpenFolderPath(folderPath, use == Use::ReadOrMake);
        // A key is made only when nothing at all has that name; an entry of the wrong kind fails
        // later in ReadKey. With any other Use, missing folders are not made.
        if (use == Use::ReadOrMake && ::faccessat(folder.Get(), kKeyName, F_OK, AT_SYMLINK_NOFOLLOW) != 0 &&
            errno == ENOENT)
            MakeKey(folder.Get(), where);
        key.key_ = ReadKey(folder.Get(), where);
    } catch (const KeyFailure& failure) {
        key.problem_ = failure.why;
    }
    return key;
}

std::string JournalKey::Seal(std::string_view bytes) const
{
    if (!Usable())
        return {};
    unsigned char tag[crypto_auth_BYTES];
    // The tag is crypto_auth_BYTES bytes, written out as twice as many lowercase hex digits.
    crypto_auth(tag, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), key_.data());
    char text[2 * crypto_auth_BYTES + 1];
    sodium_bin2hex(text, sizeof text, tag, sizeof tag);
    return text;
}

bool JournalKey::Verify(std::string_view bytes, std::string_view seal) const
{
    // A seal must be exactly twice crypto_auth_BYTES hex digits, so the "-" seal fails here.
    if (!Usable() || seal.size() != 2 * crypto_auth_BYTES)
        return false;
    unsigned char tag[crypto_auth_BYTES];
    size_t length = 0;
    // No characters are ignored, and the digits must fill every byte of the tag.
    if (sodium_hex2bin(tag, sizeof tag, seal.data(), seal.size(), nullptr, &length, nullptr) != 0 ||
        length != sizeof tag)
        return false;
    // libsodium compares the tags in constant time.
    return crypto_auth_verify(tag, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), key_.data()) ==
           0;
}

} // namespace unziplib
