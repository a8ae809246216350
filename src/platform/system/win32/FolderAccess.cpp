#include "platform/system/FolderAccess.h"

// A folder's access on Windows is its access control list, which a plain
// test of the attributes cannot answer: the system is not asked, and the
// user is told the library's own reason.
std::optional<FolderAccess> GetFolderAccess(const std::string&)
{
    return std::nullopt;
}
