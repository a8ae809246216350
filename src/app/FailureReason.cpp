/*
 * Gives the text shown for an unzip library error. Only a write error is rewritten: the
 * destination's nearest existing folder and its access are looked up, and when that folder is not
 * writable the text says whether it is the user's own read-only folder or another owner's.
 */
#include "FailureReason.h"

#include "archive/UnzipLib.h"
#include "platform/system/Files.h"
#include "platform/system/FolderAccess.h"
#include "platform/system/TextFormat.h"

#include <optional>

namespace {

// The destination, or the nearest of its folders that exists: where the
// update would have had to write first.
std::string NearestFolder(std::string Folder)
{
    while (Folder.size() > 1 && Folder.back() == PathDelim)
        Folder.pop_back();
    while (!Folder.empty() && !DirectoryExists(Folder)) {
        const auto delim = Folder.find_last_of(PathDelim);
        // A relative name that runs out of delimiters before reaching an existing folder gives no
        // folder.
        if (delim == std::string::npos)
            return {};
        // Cutting at position 0 keeps the root: with only /opt existing, "/opt/app" becomes
        // "/opt", and "/x" becomes "/".
        Folder.erase(delim == 0 ? 1 : delim);
    }
    return Folder;
}

} // namespace

std::string FailureReason(std::int32_t ErrCode, const std::string& Message, const std::string& DestDirectory)
{
    if (ErrCode != UNZIP_ERR_WRITE)
        return Message;
    const std::string folder = NearestFolder(DestDirectory);
    const std::optional<FolderAccess> access = GetFolderAccess(folder);
    if (!access || access->writable)
        return Message;
    if (access->own)
        return Format("You cannot write to %s: it is read-only; make it writable for yourself (chmod u+w), then "
                      "update again.",
                      folder.c_str());
    return Format("You cannot write to %s: it belongs to %s; an administrator must update it, or install it in a "
                  "folder of your own.",
                  folder.c_str(), access->owner.c_str());
}
