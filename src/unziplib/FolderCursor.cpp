/*
 * Keeps a chain of open folder descriptors below a base descriptor, so that successive paths
 * sharing leading parts reuse folders already opened instead of opening them again from the base.
 * Walk trims the chain to the prefix the new path shares with it and opens the rest one part at a
 * time. Open builds on Walk, making missing folders on request and throwing on failure, while Find
 * reports where and why the walk stopped. Find also remembers the last missing name, so that
 * siblings under a missing folder are answered without walking again; Open and Close both drop
 * that memory.
 */
#include "unziplib/FolderCursor.h"

#include <algorithm>
#include <cerrno>

#include "unziplib/Failure.h"
#include "unziplib/FileSystem.h"

namespace unziplib {

// first is the index, in every PathParts given later, of the part opened directly under baseFd;
// earlier parts are never opened here.
FolderCursor::FolderCursor(int baseFd, size_t first, Use use) noexcept
    : baseFd_(baseFd),
      first_(first),
      lookOnly_(use == Use::Look)
{}

size_t FolderCursor::Walk(const PathParts& parts, size_t count)
{
    // Callers need count >= first_; with first 1 and count 4, three folders must be open below the
    // base.
    const size_t depth = count - first_;
    size_t shared = 0;
    // Entry i of openNames_ and openFolders_ always belong together: the folder named by part
    // first_ + i.
    while (shared < depth && shared < openFolders_.size() && openNames_[shared] == parts[first_ + shared])
        ++shared;
    // If the chain held a, b, c and the path is a, b, d, shared is 2, so c is dropped and only d
    // is opened below.
    openFolders_.resize(shared);
    openNames_.resize(shared);
    for (size_t i = shared; i < depth; ++i) {
        UniqueFd next(fs::OpenFolderAt(FolderAt(i), parts[first_ + i].c_str(), lookOnly_));
        // A failed open ends the walk with errno still set by it; the return value counts the
        // folders reached, and the chain keeps exactly those.
        if (!next.Valid())
            return i;
        openNames_.push_back(parts[first_ + i]);
        openFolders_.push_back(std::move(next));
    }
    return depth;
}

int FolderCursor::Open(const PathParts& parts, size_t count, const std::string& memberName, bool create,
                       const MadeFolder& onMade)
{
    // Open may create the folder Find last saw as missing, so that memory is dropped.
    missingKnown_ = false;
    // Index of the part this call created; all ones matches no part. If the folder just made still
    // cannot be opened, it is reported as an error, not made again.
    size_t made = ~size_t{0}; // a folder made here is opened once more, not made again
    for (;;) {
        const size_t reached = Walk(parts, count);
        if (reached == count - first_)
            return FolderAt(reached);
        // errno is taken at once, before any other call can change it.
        const int error = errno;
        const size_t part = first_ + reached;
        // Only a missing part is created. The loop then walks again, and the shared prefix is kept
        // open.
        if (error == ENOENT && create && part != made) {
            if (fs::MakeFolderAt(FolderAt(reached), parts[part].c_str()) != 0) {
                const int mkdirError = errno;
                ThrowWriteFailure("cannot create the folder " + JoinParts(parts, part + 1), mkdirError);
            }
            made = part;
            // onMade gets the number of parts through the new folder: making part 2 reports 3, the
            // same count JoinParts uses here.
            if (onMade)
                onMade(part + 1);
            continue;
        }
        // A link or a non-folder where a folder should be is a destination failure that names the
        // member.
        if (error == ELOOP || error == ENOTDIR)
            throw UnzipFailure(UNZIP_ERR_DESTINATION,
                               JoinParts(parts, part + 1) + " is not a folder (for " + memberName + ")");
        ThrowSystemFailure(UNZIP_ERR_WRITE, "cannot open the folder " + JoinParts(parts, part + 1), error);
    }
}

FolderCursor::Found FolderCursor::Find(const PathParts& parts, size_t count)
{
    const size_t open = openNames_.size();
    // The shortcut applies when the path goes deeper than the chain, the chain matches its leading
    // parts, and its next part is the name last found missing. It returns Missing with ENOENT and
    // no descriptor, without any system call.
    if (missingKnown_ && count - first_ > open &&
        std::equal(openNames_.begin(), openNames_.end(), parts.begin() + static_cast<ptrdiff_t>(first_)) &&
        parts[first_ + open] == missingName_)
        return {-1, Found::Stop::Missing, first_ + open, ENOENT};
    missingKnown_ = false;
    const size_t reached = Walk(parts, count);
    if (reached == count - first_)
        return {FolderAt(reached), Found::Stop::None, 0, 0};
    const int error = errno;
    // The last field is the deepest folder reached, in which the failing part was looked up.
    Found found{-1, Found::Stop::Error, first_ + reached, error, FolderAt(reached)};
    const std::string& name = parts[found.part];
    if (error == ENOENT) {
        found.stop = Found::Stop::Missing;
        // The chain now ends at the missing part's parent, which is exactly what the shortcut
        // above checks.
        missingName_ = name;
        missingKnown_ = true;
    } else if (error == ELOOP || error == ENOTDIR) {
        // Opening refuses a link and anything else that is no folder alike.
        fs::EntryInfo info;
        // If the entry cannot be looked at either, it is reported as NotFolder; any other errno
        // leaves Stop::Error.
        const bool link = fs::LookAt(FolderAt(reached), name.c_str(), info) == 0 && info.type == fs::EntryType::Link;
        found.stop = link ? Found::Stop::Link : Found::Stop::NotFolder;
    }
    return found;
}

void FolderCursor::Close() noexcept
{
    // The remembered missing name refers to the chain, so it goes with it.
    openFolders_.clear();
    openNames_.clear();
    missingKnown_ = false;
}

} // namespace unziplib
