#include "unziplib/Plan.h"

#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>

#include <cerrno>
#include <unordered_map>

#include "unziplib/Failure.h"
#include "unziplib/ModTime.h"
#include "unziplib/Reporter.h"
#include "unziplib/UniqueFd.h"

namespace unziplib {

namespace {

constexpr mode_t kPermissionBits = 01777; // never set-user or set-group bits

enum class Existing { None, File, Folder, Link, Other };

struct Found {
    Existing type = Existing::None;
    mode_t mode = 0;
    int64_t modTime = 0;
    size_t missingFolderDepth = 0; // the first folder on the path not there, by its number of parts; 0 for none
};

// Looks at what the destination holds at a path, opening every folder on
// the way without following links. Keeps the last parent folder open, as
// members of one folder usually come together.
class DestinationSurvey {
public:
    explicit DestinationSurvey(int rootFd) : rootFd_(rootFd) {}

    Found Inspect(const PathParts &parts, const std::string &memberName)
    {
        const std::string parent = JoinParts(parts, parts.size() - 1);
        if (parts.size() == 1) {
            return Stat(rootFd_, parts.back(), memberName);
        }
        if (!parentValid_ || parent != parentPath_) {
            parentAbsent_ = false;
            missingDepth_ = 0;
            parentFd_ = UniqueFd();
            parentPath_ = parent;
            parentValid_ = true;
            int dirFd = rootFd_;
            UniqueFd current;
            for (size_t i = 0; i + 1 < parts.size(); ++i) {
                Found f = Stat(dirFd, parts[i], memberName);
                if (f.type == Existing::None) {
                    parentAbsent_ = true;
                    missingDepth_ = i + 1;
                    break;
                }
                const std::string where = JoinParts(parts, i + 1);
                if (f.type == Existing::Link)
                    throw UnzipFailure(UNZIP_ERR_DESTINATION, where + " is a symbolic link (for " + memberName + ")");
                if (f.type != Existing::Folder)
                    throw UnzipFailure(UNZIP_ERR_DESTINATION, where + " is not a folder (for " + memberName + ")");
                UniqueFd next(::openat(dirFd, parts[i].c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
                if (!next.Valid())
                    ThrowSystemFailure(UNZIP_ERR_DESTINATION, "cannot open " + where, errno);
                current = std::move(next);
                dirFd = current.Get();
            }
            if (!parentAbsent_)
                parentFd_ = std::move(current);
        }
        if (parentAbsent_) {
            Found none;
            none.missingFolderDepth = missingDepth_;
            return none;
        }
        return Stat(parentFd_.Get(), parts.back(), memberName);
    }

private:
    static Found Stat(int dirFd, const std::string &name, const std::string &memberName)
    {
        struct stat st {};
        if (::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT)
                return {};
            ThrowSystemFailure(UNZIP_ERR_DESTINATION, "cannot look at " + name + " (for " + memberName + ")", errno);
        }
        Found f;
        f.mode = st.st_mode;
        f.modTime = static_cast<int64_t>(st.st_mtim.tv_sec);
        if (S_ISREG(st.st_mode))
            f.type = Existing::File;
        else if (S_ISDIR(st.st_mode))
            f.type = Existing::Folder;
        else if (S_ISLNK(st.st_mode))
            f.type = Existing::Link;
        else
            f.type = Existing::Other;
        return f;
    }

    int rootFd_;
    bool parentValid_ = false;
    bool parentAbsent_ = false;
    size_t missingDepth_ = 0;
    std::string parentPath_;
    UniqueFd parentFd_;
};

bool Selected(const CheckedMember &m, const RunOptions &options, std::vector<bool> &patternUsed)
{
    if (options.patterns.empty())
        return true;
    bool any = false;
    const std::string normal = JoinParts(m.parts);
    for (size_t i = 0; i < options.patterns.size(); ++i) {
        const char *pattern = options.patterns[i].c_str();
        if (::fnmatch(pattern, m.record->name.c_str(), 0) == 0 || ::fnmatch(pattern, normal.c_str(), 0) == 0) {
            patternUsed[i] = true;
            any = true;
        }
    }
    return any;
}

mode_t FileMode(const CheckedMember &m, const Found &existing)
{
    if (m.record->HasUnixMode())
        return static_cast<mode_t>(m.record->UnixMode()) & kPermissionBits;
    if (existing.type == Existing::File)
        return existing.mode & kPermissionBits;
    return 0644;
}

} // namespace

Plan MakePlan(const std::vector<CheckedMember> &members, const RunOptions &options, int rootFd, Reporter &reporter)
{
    std::vector<bool> patternUsed(options.patterns.size(), false);
    std::vector<OutputEntry> outputs;
    for (const CheckedMember &m : members) {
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
    DestinationSurvey survey(rootFd);
    DosTimeConverter times;
    std::unordered_map<std::string, size_t> treeSlots; // new folders by path: the slot each is staged under
    for (OutputEntry &out : outputs) {
        const CheckedMember &m = *out.member;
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
            action.mode = m.record->HasUnixMode() ? (static_cast<mode_t>(m.record->UnixMode()) & kPermissionBits)
                                                  : 0755;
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
            action.mode = FileMode(m, existing);
            action.newFolderDepth = existing.missingFolderDepth;
            ++plan.fileCount;
        }
        if (action.newFolderDepth != 0)
            action.treeSlot =
                treeSlots.try_emplace(JoinParts(out.parts, action.newFolderDepth), plan.actions.size()).first->second;
        action.parts = std::move(out.parts);
        action.path = path;
        plan.actions.push_back(std::move(action));
    }
    return plan;
}

} // namespace unziplib
