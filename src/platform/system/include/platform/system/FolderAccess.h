#pragma once
// Whether this process may write in a folder, and whose the folder is: what a
// user is told when an update cannot be written where it should go.

#include <optional>
#include <string>

struct FolderAccess {
    // Entries may be made and removed in it by this process.
    bool writable = false;
    // The folder is this process's user's own.
    bool own = false;
    // The owner's name ("root"), or its number where it has no name.
    std::string owner;
};

// How the folder DirName stands for this process; nothing when DirName names
// no folder or the system cannot tell.
std::optional<FolderAccess> GetFolderAccess(const std::string& DirName);
