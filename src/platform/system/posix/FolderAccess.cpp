/*
 * Reports, for an existing directory, whether this process may write into it, whether it owns it,
 * and the owner's name.
 */
#include "platform/system/FolderAccess.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

std::string OwnerName(uid_t Owner)
{
    // If the lookup fails or finds no entry, the name falls back to text such as "the user 1000".
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(Owner, &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_name)
        return found->pw_name;
    return "the user " + std::to_string(Owner);
}

} // namespace

std::optional<FolderAccess> GetFolderAccess(const std::string& DirName)
{
    struct stat st {};
    if (DirName.empty() || stat(DirName.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return std::nullopt;
    // By the effective ids, which are the ones the writes are made with.
    const bool writable = faccessat(AT_FDCWD, DirName.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
    // Ownership is also judged by the effective user id.
    return FolderAccess{writable, st.st_uid == geteuid(), OwnerName(st.st_uid)};
}
