#include "unziplib/Plan.h"

#ifndef _WIN32
#include <fnmatch.h>
#endif

#include <cerrno>
#include <cstdio>
#include <unordered_map>

#include "unziplib/Failure.h"
#include "unziplib/FileSystem.h"
#include "unziplib/FolderCursor.h"
#include "unziplib/ModTime.h"
#include "unziplib/Reporter.h"
#include "unziplib/Wildcards.h"

namespace unziplib {

namespace {

bool Matches(const std::string& pattern, const std::string& name) noexcept
{
#ifdef _WIN32
    return MatchesWildcards(pattern, name);
#else
    return ::fnmatch(pattern.c_str(), name.c_str(), 0) == 0;
#endif
}

} // namespace

namespace {

// Modes from an archive keep their permission bits only: a set-user,
// set-group or sticky bit is never what an application's files need.
constexpr mode_t kPermissionBits = 0777;
// What a file or folder gets where the archive says nothing, less the mask.
constexpr mode_t kPlainFileMode = 0666;
constexpr mode_t kPlainFolderMode = 0777;
// Every folder the library makes lets its owner list and enter it: a
// folder stored without its x bit (real jars store them as 0644) would
// leave the files below it unreadable and every later update in its way.
constexpr mode_t kOwnerEnters = 0500;

enum class Existing { None, File, Folder, Link, Other };

struct Found {
    Existing type = Existing::None;
    mode_t mode = 0;
    int64_t modTime = 0;
    size_t missingFolderDepth = 0; // the first folder on the path not there, by its number of parts; 0 for none
};

// Why a look into the folder `path` (open as folderFd) failed. A folder
// that cannot be searched is in the way, and the message says so: archives
// that store folders as drw-r--r-- leave such folders behind them.
[[noreturn]] void ThrowCannotLookInto(int folderFd, const std::string& path, const std::string& name,
                                      const std::string& memberName, int error)
{
    fs::EntryInfo folder;
    if (error == EACCES && fs::LookAtOpen(folderFd, folder) == 0 && folder.type == fs::EntryType::Folder) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(folder.mode & 07777));
        const std::string shown = path.empty() ? "the destination folder" : "the folder " + path;
        const char* why = (folder.mode & 0100) == 0 ? ": its owner has no search permission (x) on it" : "";
        ThrowSystemFailure(UNZIP_ERR_DESTINATION,
                           shown + " (mode " + mode + ") cannot be entered" + why + " (for " + memberName + ")", error);
    }
    ThrowSystemFailure(UNZIP_ERR_DESTINATION, "cannot look at " + name + " (for " + memberName + ")", error);
}

// Looks at what the destination holds at a path, through the folders on
// the way (never following a link).
class DestinationSurvey {
public:
    explicit DestinationSurvey(int rootFd) : folders_(rootFd, 0, FolderCursor::Use::Look) {}

    Found Inspect(const PathParts& parts, const std::string& memberName)
    {
        const FolderCursor::Found parent = folders_.Find(parts, parts.size() - 1);
        using Stop = FolderCursor::Found::Stop;
        const std::string where = parent.stop == Stop::None ? "" : JoinParts(parts, parent.part + 1);
        switch (parent.stop) {
        case Stop::None: return Stat(parent.fd, parts, memberName);
        case Stop::Missing: {
            Found none;
            none.missingFolderDepth = parent.part + 1;
            return none;
        }
        case Stop::Link:
            throw UnzipFailure(UNZIP_ERR_DESTINATION, where + " is a symbolic link (for " + memberName + ")");
        case Stop::NotFolder:
            throw UnzipFailure(UNZIP_ERR_DESTINATION, where + " is not a folder (for " + memberName + ")");
        case Stop::Error: break;
        }
        ThrowCannotLookInto(parent.within, JoinParts(parts, parent.part), parts[parent.part], memberName, parent.error);
    }

private:
    static Found Stat(int dirFd, const PathParts& parts, const std::string& memberName)
    {
        const std::string& name = parts.back();
        fs::EntryInfo info;
        if (fs::LookAt(dirFd, name.c_str(), info) != 0) {
            if (errno == ENOENT)
                return {};
            ThrowCannotLookInto(dirFd, JoinParts(parts, parts.size() - 1), name, memberName, errno);
        }
        Found f;
        f.mode = static_cast<mode_t>(info.mode);
        f.modTime = info.modTime;
        switch (info.type) {
        case fs::EntryType::File: f.type = Existing::File; break;
        case fs::EntryType::Folder: f.type = Existing::Folder; break;
        case fs::EntryType::Link: f.type = Existing::Link; break;
        case fs::EntryType::Other: f.type = Existing::Other; break;
        }
        return f;
    }

    FolderCursor folders_;
};

bool Selected(const CheckedMember& m, const RunOptions& options, std::vector<bool>& patternUsed)
{
    if (options.patterns.empty())
        return true;
    bool any = false;
    const std::string normal = JoinParts(m.parts);
    for (size_t i = 0; i < options.patterns.size(); ++i) {
        const char* pattern = options.patterns[i].c_str();
        if (Matches(pattern, m.record->name) || Matches(pattern, normal)) {
            patternUsed[i] = true;
            any = true;
        }
    }
    return any;
}

// A file replaced by a member without a mode keeps the mode it had.
mode_t FileMode(const CheckedMember& m, const Found& existing, mode_t mask)
{
    if (m.record->HasUnixMode())
        return static_cast<mode_t>(m.record->UnixMode()) & kPermissionBits & ~mask;
    if (existing.type == Existing::File)
        return existing.mode & kPermissionBits;
    return kPlainFileMode & ~mask;
}

mode_t FolderMode(const CheckedMember& m, mode_t mask)
{
    const mode_t stored = m.record->HasUnixMode() ? static_cast<mode_t>(m.record->UnixMode()) : kPlainFolderMode;
    return (stored & kPermissionBits & ~mask) | kOwnerEnters;
}

} // namespace

Plan MakePlan(const std::vector<CheckedMember>& members, const RunOptions& options, int rootFd, Reporter& reporter)
{
    std::vector<bool> patternUsed(options.patterns.size(), false);
    std::vector<OutputEntry> outputs;
    for (const CheckedMember& m : members) {
        if (!Selected(m, options, patternUsed))
            continue;
        if (!options.dirNames) {
            if (m.kind == MemberKind::Directory)
                continue;
            outputs.push_back({&m, PathParts{m.parts.back()}});
        } else {
            outputs.push_back({&m, m.parts});
        }
    }
    for (size_t i = 0; i < options.patterns.size(); ++i)
        if (!patternUsed[i])
            reporter.Notice("no member matches " + options.patterns[i]);
    if (!options.dirNames)
        CheckOutputs(outputs, rootFd); // the full names were checked with the archive

    Plan plan;
    // The mask as a tool run by the user applies it (bsdtar, 7z); with a
    // default ACL on the destination, the ACL applies itself instead.
    const mode_t mask = static_cast<mode_t>(fs::ArchiveModeMask(rootFd).value_or(0));
    plan.newFolderMode = (kPlainFolderMode & ~mask) | kOwnerEnters;
    DestinationSurvey survey(rootFd);
    DosTimeConverter times;
    // New folders by path, as the system compares paths (fs::NameKey): the
    // slot each is staged under. On Windows "Docs/a" and "docs/b" share one
    // new folder, named as the first member spells it, as the destination's
    // own folders are found whatever their case; staged as two, the second
    // would meet the first only at its move into place.
    std::unordered_map<std::string, size_t> treeSlots;
    for (OutputEntry& out : outputs) {
        const CheckedMember& m = *out.member;
        const std::string path = JoinParts(out.parts);
        const Found existing = survey.Inspect(out.parts, m.record->name);
        Action action;
        action.member = &m;
        action.modTime = MemberModTime(*m.record, times);
        if (m.kind == MemberKind::Directory) {
            if (existing.type != Existing::None && existing.type != Existing::Folder)
                throw UnzipFailure(UNZIP_ERR_DESTINATION, path + " is in the way of the folder " + m.record->name);
            if (options.freshen && !options.update)
                continue; // freshening adds no folders
            action.existingFolder = existing.type == Existing::Folder;
            if (!action.existingFolder)
                action.newFolderDepth =
                    existing.missingFolderDepth != 0 ? existing.missingFolderDepth : out.parts.size();
            action.mode = FolderMode(m, mask);
            if (!action.existingFolder)
                ++plan.folderCount;
        } else {
            if (existing.type == Existing::Folder || existing.type == Existing::Other)
                throw UnzipFailure(UNZIP_ERR_DESTINATION, path + " is in the way of " + m.record->name);
            if (existing.type != Existing::None) {
                if (options.freshen || options.update) {
                    if (existing.modTime >= action.modTime) {
                        reporter.Notice("skipped " + path + ": the file there is not older");
                        continue;
                    }
                } else if (!options.overwrite) {
                    reporter.Notice("skipped " + path + ": it exists already");
                    continue;
                }
                action.replaces = true;
            } else if (options.freshen && !options.update) {
                reporter.Notice("skipped " + path + ": freshening only replaces files");
                continue;
            }
            action.mode = FileMode(m, existing, mask);
            action.newFolderDepth = existing.missingFolderDepth;
            ++plan.fileCount;
        }
        if (action.newFolderDepth != 0)
            action.treeSlot =
                treeSlots.try_emplace(fs::NameKey(JoinParts(out.parts, action.newFolderDepth)), plan.actions.size())
                    .first->second;
        action.parts = std::move(out.parts);
        action.path = path;
        plan.actions.push_back(std::move(action));
    }
    return plan;
}

void MakeNewFoldersInPlace(Plan& plan) noexcept
{
    for (Action& action : plan.actions) {
        action.newFolderDepth = 0;
        action.treeSlot = 0;
    }
}

} // namespace unziplib
