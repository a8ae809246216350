// The one walk of the library through the destination's folders: opens the
// folders of a path one part at a time below a base folder, never following
// a link, and makes the missing ones when asked. The folders of the last
// path stay open: members of one folder usually come one after another, so
// the next path mostly needs no system call at all.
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
    // What the folders are opened for: to change what is in them, or only
    // to look (a folder that may be searched but not listed is looked
    // into all the same).
    enum class Use { Change, Look };

    // The base folder stands for the first `first` parts of every path.
    explicit FolderCursor(int baseFd, size_t first = 0, Use use = Use::Change) noexcept;
    FolderCursor(const FolderCursor&) = delete;
    FolderCursor& operator=(const FolderCursor&) = delete;

    // Called with the length of the prefix of each folder made.
    using MadeFolder = std::function<void(size_t)>;

    // The folder of the first count parts (count >= first). With create, a
    // missing folder is made (mode 0700) and reported to onMade. Throws
    // UnzipFailure: UNZIP_ERR_DESTINATION where a part is not a folder or is
    // a link, UNZIP_ERR_NO_SPACE and UNZIP_ERR_WRITE; memberName is for the
    // message.
    int Open(const PathParts& parts, size_t count, const std::string& memberName, bool create = false,
             const MadeFolder& onMade = nullptr);

    // Whether the folder of the first count parts is there, for a cursor
    // that only looks: nothing is made and nothing is thrown but bad_alloc.
    struct Found {
        enum class Stop { None, Missing, Link, NotFolder, Error };
        int fd = -1; // the folder, when stop is None
        Stop stop = Stop::None;
        size_t part = 0; // the part where the walk stopped
        int error = 0;   // for Error: why
        int within = -1; // for Error: the open folder in which the walk stopped
    };
    Found Find(const PathParts& parts, size_t count);

    void Close() noexcept;

private:
    // Opens parts first_..count below what is open already; returns how many
    // of them are open: all, or those before the one that failed (errno
    // tells why).
    size_t Walk(const PathParts& parts, size_t count);
    int FolderAt(size_t depth) const noexcept { return depth == 0 ? baseFd_ : openFolders_[depth - 1].Get(); }

    int baseFd_;
    size_t first_;
    bool lookOnly_;
    PathParts openNames_;               // parts first.. of the last path opened
    std::vector<UniqueFd> openFolders_; // openFolders_[i] holds openNames_[0..i]
    // The part that Find last found missing right below the open folders:
    // the paths inside a missing folder then cost no system call. Forgotten
    // whenever Open may have made a folder.
    std::string missingName_;
    bool missingKnown_ = false;
};

} // namespace unziplib
