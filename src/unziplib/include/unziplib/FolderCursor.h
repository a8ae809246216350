// Opens the folders of a path one part at a time below a base folder, never
// following a link, and makes the missing ones when asked. The folders of
// the last path stay open: members of one folder usually come one after
// another, so the next path mostly needs no system call at all.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "unziplib/MemberNames.h"
#include "unziplib/UniqueFd.h"

namespace unziplib {

class FolderCursor {
public:
    // The base folder stands for the first `first` parts of every path.
    explicit FolderCursor(int baseFd, size_t first = 0) noexcept : baseFd_(baseFd), first_(first) {}
    FolderCursor(const FolderCursor &) = delete;
    FolderCursor &operator=(const FolderCursor &) = delete;

    // Called with the length of the prefix of each folder made.
    using MadeFolder = std::function<void(size_t)>;

    // The folder of the first count parts (count >= first). With create, a
    // missing folder is made (mode 0700) and reported to onMade. Throws
    // UnzipFailure: UNZIP_ERR_DESTINATION where a part is not a folder or is
    // a link, UNZIP_ERR_NO_SPACE and UNZIP_ERR_WRITE; memberName is for the
    // message.
    int Open(const PathParts &parts, size_t count, const std::string &memberName, bool create = false,
             const MadeFolder &onMade = nullptr);
    void Close() noexcept;

private:
    int baseFd_;
    size_t first_;
    PathParts openNames_;              // parts first.. of the last path opened
    std::vector<UniqueFd> openFolders_; // openFolders_[i] holds openNames_[0..i]
};

} // namespace unziplib
