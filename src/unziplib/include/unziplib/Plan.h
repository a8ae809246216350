// What a run will do: which members are selected (name patterns,
// folder names kept or dropped), what the destination already holds at each
// path, and the overwrite, freshen and update choices.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "unziplib/Validator.h"

namespace unziplib {

class Reporter;

struct RunOptions {
    bool dirNames = true;
    bool overwrite = false;
    bool freshen = false;
    bool update = false;
    std::vector<std::string> patterns; // wildcard patterns on member names; none selects all
};

struct Action {
    const CheckedMember* member = nullptr;
    PathParts parts;             // where it lands, relative to the destination
    std::string path;            // the same, joined
    bool replaces = false;       // a file or link already at path is moved aside
    bool existingFolder = false; // a folder member whose folder is there
    // Permission bits to give it: the member's (or for a file it replaces,
    // that file's), less the process's umask; never a set-user, set-group
    // or sticky bit; a folder's owner may always list and enter it.
    mode_t mode = 0;
    int64_t modTime = 0;
    // Where the destination lacks a folder on the path (or the folder member
    // itself): parts[0..newFolderDepth) is the first folder missing, made
    // whole in the staging folder and moved into place in one step with
    // everything below it. 0 when every folder on the path is there.
    size_t newFolderDepth = 0;
    // The slot under which that new folder is staged: the first action's
    // inside it.
    size_t treeSlot = 0;
};

struct Plan {
    std::vector<Action> actions; // in archive order
    uint64_t fileCount = 0;      // files and links to write
    uint64_t folderCount = 0;    // folder members to create
    mode_t newFolderMode = 0755; // a folder made on the way to a member, with no folder member of its own
};

// Throws UnzipFailure: UNZIP_ERR_DESTINATION when the destination holds
// something in the way (a link or a file where a folder is needed, a folder
// where a file goes); the output-set errors of CheckOutputs with folder
// names dropped. Notices for skipped members go to the reporter.
Plan MakePlan(const std::vector<CheckedMember>& members, const RunOptions& options, int rootFd, Reporter& reporter);

// For a file system whose folders lose what is in them when they move: no
// folder is staged, the commit makes each new folder in place and moves
// every member in on its own.
void MakeNewFoldersInPlace(Plan& plan) noexcept;

} // namespace unziplib
