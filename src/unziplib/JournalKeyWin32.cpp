// The journal's key on Windows: CNG's HMAC-SHA-256 (bcrypt) with a key kept
// in the user's own %LOCALAPPDATA%\unziplib, which the system's default ACL
// closes to other users.
#include "unziplib/JournalKey.h"

#include <windows.h>
#include <bcrypt.h>

#include <cstdio>
#include <string>
#include <vector>

namespace unziplib {

namespace {

// Length of the random key. MakeKey writes exactly this many bytes and ReadKey demands exactly
// this many, refusing a file of any other length rather than cutting or padding it.
constexpr size_t kKeyBytes = 32;
// Hex turns these bytes into 64 characters, the only seal length Verify accepts.
constexpr size_t kSealBytes = 32; // SHA-256

// Thrown only within this file. Load catches it and keeps its text as the key's problem, so it
// never leaves Load.
struct KeyFailure {
    std::string why;
};

// Appends the thread's last Win32 error code to the message. It must run straight after the
// failing call, before another call can reset that code.
[[noreturn]] void Fail(const std::string& what)
{
    throw KeyFailure{what + " (error " + std::to_string(::GetLastError()) + ")"};
}

std::wstring StateFolder()
{
    wchar_t buffer[MAX_PATH];
    // When the value fits, GetEnvironmentVariableW returns its length without the terminator. When
    // it does not fit, it returns the needed size, which is at least MAX_PATH. It returns 0 when
    // the variable is absent. Both failures are refused.
    const DWORD length = ::GetEnvironmentVariableW(L"LOCALAPPDATA", buffer, MAX_PATH);
    if (length == 0 || length >= MAX_PATH)
        throw KeyFailure{"this user has no LOCALAPPDATA folder"};
    return std::wstring(buffer, length) + L"\\unziplib";
}

// Owns a handle from CreateFileW and closes it on every exit, including the throws from Fail.
// CreateFileW reports failure as INVALID_HANDLE_VALUE, so that value, not null, marks a handle
// with nothing to close.
class Handle {
public:
    explicit Handle(HANDLE handle) : handle_(handle) {}
    ~Handle()
    {
        if (handle_ != INVALID_HANDLE_VALUE)
            ::CloseHandle(handle_);
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    HANDLE Get() const { return handle_; }
    bool Valid() const { return handle_ != INVALID_HANDLE_VALUE; }

private:
    HANDLE handle_;
};

std::vector<unsigned char> ReadKey(const std::wstring& path)
{
    // FILE_FLAG_OPEN_REPARSE_POINT opens a link at the key's path itself rather than the file it
    // points to.
    Handle file(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!file.Valid())
        Fail("cannot open the journal key");
    // Asks for one byte more than a key. A longer file then reads 33 bytes and is refused, and a
    // shorter one reads fewer than 32.
    std::vector<unsigned char> key(kKeyBytes + 1);
    DWORD read = 0;
    if (!::ReadFile(file.Get(), key.data(), static_cast<DWORD>(key.size()), &read, nullptr))
        Fail("cannot read the journal key");
    if (read != kKeyBytes)
        throw KeyFailure{"the journal key is not a key of " + std::to_string(kKeyBytes) + " bytes"};
    key.resize(kKeyBytes);
    return key;
}

void MakeKey(const std::wstring& path)
{
    std::vector<unsigned char> key(kKeyBytes);
    if (!BCRYPT_SUCCESS(::BCryptGenRandom(nullptr, key.data(), static_cast<ULONG>(key.size()),
                                          BCRYPT_USE_SYSTEM_PREFERRED_RNG)))
        throw KeyFailure{"no random bytes for the journal key"};
    // The process id in the temporary name keeps two runs that make the key at once from writing
    // the same file.
    const std::wstring temporary = path + L".new-" + std::to_wstring(::GetCurrentProcessId());
    {
        Handle file(::CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                                  nullptr));
        if (!file.Valid())
            Fail("cannot create the journal key");
        DWORD written = 0;
        // A short write counts as a failure. The flush puts the bytes on disk before the rename
        // makes them the key.
        if (!::WriteFile(file.Get(), key.data(), static_cast<DWORD>(key.size()), &written, nullptr) ||
            written != key.size() || !::FlushFileBuffers(file.Get())) {
            ::DeleteFileW(temporary.c_str());
            Fail("cannot write the journal key");
        }
    }
    ::SecureZeroMemory(key.data(), key.size());
    // Without MOVEFILE_REPLACE_EXISTING: a key another run made first stays.
    if (!::MoveFileExW(temporary.c_str(), path.c_str(), MOVEFILE_WRITE_THROUGH)) {
        // Saved before DeleteFileW can overwrite it, then restored so that Fail reports the
        // rename's error.
        const DWORD error = ::GetLastError();
        ::DeleteFileW(temporary.c_str());
        // Another run's key already at the path counts as success. This run then reads that key,
        // so both runs agree on it.
        if (error != ERROR_ALREADY_EXISTS && error != ERROR_FILE_EXISTS) {
            ::SetLastError(error);
            Fail("cannot create the journal key");
        }
    }
}

// HMAC-SHA-256 of bytes under key; empty when CNG cannot compute it.
std::vector<unsigned char> Hmac(const std::vector<unsigned char>& key, std::string_view bytes)
{
    // Opens an HMAC-capable SHA-256 provider on each call and closes it before returning. If any
    // step fails, good turns false and the seal is cleared to empty, which is how callers detect
    // the failure.
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    if (!BCRYPT_SUCCESS(::BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr,
                                                      BCRYPT_ALG_HANDLE_HMAC_FLAG)))
        return {};
    std::vector<unsigned char> seal(kSealBytes);
    BCRYPT_HASH_HANDLE hash = nullptr;
    bool good = BCRYPT_SUCCESS(::BCryptCreateHash(algorithm, &hash, nullptr, 0, const_cast<PUCHAR>(key.data()),
                                                  static_cast<ULONG>(key.size()), 0));
    good = good && BCRYPT_SUCCESS(::BCryptHashData(hash, reinterpret_cast<PUCHAR>(const_cast<char*>(bytes.data())),
                                                   static_cast<ULONG>(bytes.size()), 0));
    good = good && BCRYPT_SUCCESS(::BCryptFinishHash(hash, seal.data(), static_cast<ULONG>(seal.size()), 0));
    // BCryptCreateHash may fail before it sets the handle, so only a hash object that was created
    // gets destroyed.
    if (hash != nullptr)
        ::BCryptDestroyHash(hash);
    ::BCryptCloseAlgorithmProvider(algorithm, 0);
    if (!good)
        seal.clear();
    return seal;
}

// Writes two lowercase hex digits per byte, so the bytes {0x0a, 0xff} give "0aff". digits holds
// the two digits plus the terminator snprintf writes.
std::string Hex(const std::vector<unsigned char>& bytes)
{
    std::string text;
    char digits[3];
    for (unsigned char b : bytes) {
        std::snprintf(digits, sizeof digits, "%02x", b);
        text += digits;
    }
    return text;
}

} // namespace

JournalKey JournalKey::Load(Use use)
{
    JournalKey key;
    try {
        const std::wstring folder = StateFolder();
        const std::wstring path = folder + L"\\journal.key";
        // ReadOrMake creates the folder and the key when they are absent. Any other use only reads
        // a key that must already exist.
        if (use == Use::ReadOrMake) {
            if (!::CreateDirectoryW(folder.c_str(), nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS)
                Fail("cannot make the folder of the journal key");
            // A missing key is made here. If another run creates it between this check and the
            // rename, MakeKey keeps that run's key.
            if (::GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES)
                MakeKey(path);
        }
        key.key_ = ReadKey(path);
        // An HMAC of the empty string checks that CNG works with this key. A key that cannot seal
        // is therefore cleared at load rather than failing at first use.
        if (Hmac(key.key_, "").empty()) {
            key.key_.clear();
            throw KeyFailure{"CNG cannot compute HMAC-SHA-256"};
        }
    } catch (const KeyFailure& failure) {
        // Load never lets a KeyFailure out. It returns a key whose problem_ holds the reason
        // instead.
        key.problem_ = failure.why;
    }
    return key;
}

std::string JournalKey::Seal(std::string_view bytes) const
{
    if (!Usable())
        return {};
    return Hex(Hmac(key_, bytes));
}

bool JournalKey::Verify(std::string_view bytes, std::string_view seal) const
{
    // A seal must be 64 characters, two for each of the 32 bytes. Seal writes lowercase, so a seal
    // in uppercase hex never matches.
    if (!Usable() || seal.size() != 2 * kSealBytes)
        return false;
    const std::string expected = Seal(bytes);
    // Covers the case where Hmac failed and Seal came back empty.
    if (expected.size() != seal.size())
        return false;
    // Every byte compared, whatever the first difference.
    unsigned char difference = 0;
    for (size_t i = 0; i < seal.size(); ++i)
        difference |= static_cast<unsigned char>(expected[i] ^ seal[i]);
    return difference == 0;
}

} // namespace unziplib
