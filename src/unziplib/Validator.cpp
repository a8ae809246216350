#include "unziplib/Validator.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <unordered_map>

#include "unziplib/ArchiveFile.h"
#include "unziplib/ArchiveLayout.h"
#include "unziplib/Failure.h"
#include "unziplib/FileSystem.h"
#include "unziplib/FolderCursor.h"
#include "unziplib/LocalHeader.h"
#include "unziplib/MemberReader.h"
#include "unziplib/Methods.h"
#include "unziplib/ShownText.h"
#include "unziplib/ZipFormat.h"

namespace unziplib {

namespace {

constexpr int kMaxLinkDepth = 40;

// What kind of encryption a member has, for the message that refuses it.
const char* EncryptionKind(const MemberRecord& r)
{
    if (r.method == kAesMethod)
        return "WinZip AES encryption";
    if ((r.flags & kFlagMaskedHeaders) != 0)
        return "an encrypted central directory";
    if ((r.flags & kFlagStrongEncryption) != 0)
        return "PKWARE strong encryption";
    return "traditional PKWARE encryption";
}

// "./", "." or ".//./": a folder entry for the top of the archive.
bool NamesTheRoot(const std::string& name)
{
    if (name.empty() || name.front() == '/')
        return false;
    for (std::string_view part : SplitTarget(name))
        if (!part.empty() && part != ".")
            return false;
    return true;
}

std::string ReadLinkTarget(const ArchiveFile& archive, const CheckedMember& m)
{
    const MemberRecord& r = *m.record;
    if (r.uncompressedSize > kMaxLinkTarget)
        throw UnzipFailure(UNZIP_ERR_UNSAFE_LINK, r.name + ": the link target is too long");
    MemberReader reader(archive, r, m.dataOffset);
    std::string target(static_cast<size_t>(r.uncompressedSize) + 1, '\0');
    size_t have = 0;
    for (;;) {
        size_t got =
            reader.Read(std::span<uint8_t>(reinterpret_cast<uint8_t*>(target.data()) + have, target.size() - have));
        if (got == 0)
            break;
        have += got;
    }
    target.resize(have);
    if (target.empty())
        throw UnzipFailure(UNZIP_ERR_UNSAFE_LINK, r.name + ": the link target is empty");
    if (target.find('\0') != std::string::npos)
        throw UnzipFailure(UNZIP_ERR_UNSAFE_LINK, r.name + ": the link target holds a NUL character");
    // What a listing of the folder shows must be what the link is.
    switch (FirstShowingHazard(target)) {
    case ShowingHazard::Control:
        throw UnzipFailure(UNZIP_ERR_UNSAFE_LINK, r.name + " -> " + target + " (control character in the target)");
    case ShowingHazard::Bidirectional:
        throw UnzipFailure(UNZIP_ERR_UNSAFE_LINK,
                           r.name + " -> " + target + " (bidirectional control character in the target)");
    case ShowingHazard::None: break;
    }
    if (target.front() == '/')
        throw UnzipFailure(UNZIP_ERR_UNSAFE_LINK, r.name + " -> " + target + " (absolute target)");
    return target;
}

void CheckOverlaps(const std::vector<CheckedMember>& members, const CentralDirectory& directory)
{
    struct Range {
        uint64_t begin, end;
        const MemberRecord* record;
    };
    std::vector<Range> ranges;
    ranges.reserve(members.size());
    for (const CheckedMember& m : members) {
        const uint64_t dataEnd = m.dataOffset + m.record->compressedSize;
        if (m.record->compressedSize > directory.offset || dataEnd > directory.offset)
            throw UnzipFailure(UNZIP_ERR_OVERLAP, m.record->name + ": the data runs into the central directory");
        ranges.push_back({m.record->localHeaderOffset, dataEnd, m.record});
    }
    std::sort(ranges.begin(), ranges.end(), [](const Range& a, const Range& b) { return a.begin < b.begin; });
    for (size_t i = 1; i < ranges.size(); ++i)
        if (ranges[i].begin < ranges[i - 1].end)
            throw UnzipFailure(UNZIP_ERR_OVERLAP, ranges[i - 1].record->name + " and " + ranges[i].record->name);
}

// Looks up whether a path is a symbolic link once the set is in place: the
// set's own entries first, then what is already in the destination.
class LinkLookup {
public:
    LinkLookup(const std::vector<OutputEntry>& outputs, const std::unordered_map<std::string, size_t>& byPath,
               int rootFd)
        : outputs_(outputs),
          byPath_(byPath),
          onDisk_(rootFd, 0, FolderCursor::Use::Look)
    {}

    std::optional<std::string> Target(const PathParts& parts)
    {
        auto it = byPath_.find(fs::NameKey(JoinParts(parts)));
        if (it != byPath_.end()) {
            const CheckedMember& m = *outputs_[it->second].member;
            if (m.kind == MemberKind::Symlink)
                return m.linkTarget;
            return std::nullopt;
        }
        return OnDisk(parts);
    }

private:
    // Looks through the folders without following links: a link in a
    // folder part has already been expanded by the caller, which resolves
    // part by part.
    std::optional<std::string> OnDisk(const PathParts& parts)
    {
        const FolderCursor::Found folder = onDisk_.Find(parts, parts.size() - 1);
        if (folder.stop != FolderCursor::Found::Stop::None)
            return std::nullopt;
        char buffer[kMaxLinkTarget + 1];
        const ssize_t got = fs::ReadLinkAt(folder.fd, parts.back().c_str(), buffer, sizeof buffer);
        if (got < 0)
            return std::nullopt;
        return std::string(buffer, static_cast<size_t>(got));
    }

    const std::vector<OutputEntry>& outputs_;
    const std::unordered_map<std::string, size_t>& byPath_;
    FolderCursor onDisk_;
};

// Follows target from the folder `stack`, expanding every link on the way;
// throws when the walk leaves the destination.
void Resolve(LinkLookup& lookup, PathParts& stack, std::string_view target, int depth, const std::string& linkName)
{
    if (depth > kMaxLinkDepth)
        throw UnzipFailure(UNZIP_ERR_UNSAFE_LINK, linkName + ": too many levels of links");
    if (!target.empty() && target.front() == '/')
        throw UnzipFailure(UNZIP_ERR_UNSAFE_LINK,
                           linkName + ": leads through a link with an absolute target (" + std::string(target) + ")");
    for (std::string_view part : SplitTarget(target)) {
        if (part.empty() || part == ".")
            continue;
        if (part == "..") {
            if (stack.empty())
                throw UnzipFailure(UNZIP_ERR_UNSAFE_LINK, linkName + ": the target leaves the destination");
            stack.pop_back();
            continue;
        }
        stack.emplace_back(part);
        if (std::optional<std::string> next = lookup.Target(stack)) {
            stack.pop_back();
            Resolve(lookup, stack, *next, depth + 1, linkName);
        }
    }
}

} // namespace

std::vector<CheckedMember> CheckArchive(const ArchiveFile& archive, const CentralDirectory& directory)
{
    std::vector<CheckedMember> members;
    members.reserve(directory.members.size());
    for (const MemberRecord& r : directory.members) {
        CheckedMember m;
        m.record = &r;
        m.kind = r.Kind();
        if (m.kind == MemberKind::Directory && r.uncompressedSize == 0 && r.nameProblem == nullptr &&
            NamesTheRoot(r.name))
            continue; // "./" from some writers: the destination itself
        if (r.nameProblem != nullptr)
            RefuseUnsafeName(r.name, r.nameProblem);
        m.parts = SplitMemberName(r.name);
        if (r.Encrypted())
            throw UnzipFailure(UNZIP_ERR_ENCRYPTED, r.name + ": the archive is encrypted (" + EncryptionKind(r) + ")");
        // A folder's data is never read (the folder is made, the data is
        // noticed and ignored), so its method does not matter. Only a name
        // ending in "/" makes such a member a folder beyond doubt.
        const bool folderWithData = m.kind == MemberKind::Directory && r.uncompressedSize != 0;
        if (folderWithData && r.name.back() != '/')
            throw UnzipFailure(UNZIP_ERR_SIZE, r.name + ": a folder member carries data");
        if (!folderWithData && !IsDecodedMethod(r.method))
            throw UnzipFailure(UNZIP_ERR_METHOD, r.name + ": " + MethodLabel(r.method) + " is not supported");
        if (r.method == 0 && r.compressedSize != r.uncompressedSize)
            throw UnzipFailure(UNZIP_ERR_SIZE, r.name + ": a stored member's two sizes differ");
#ifdef _WIN32
        // Windows lets only privileged or developer-mode users make links.
        if (m.kind == MemberKind::Symlink)
            throw UnzipFailure(UNZIP_ERR_UNSAFE_LINK, r.name + ": symbolic links are not made on Windows");
#endif
        m.dataOffset = CheckLocalHeader(archive, r, directory.dataInFront);
        if (m.kind != MemberKind::Directory)
            m.decoderMemory = CheckStreamStart(archive, r, m.dataOffset);
        members.push_back(std::move(m));
    }
    CheckOverlaps(members, directory);
    // What a walk of the local headers would list is what is extracted.
    CheckLayout(archive, directory);
    for (CheckedMember& m : members)
        if (m.kind == MemberKind::Symlink)
            m.linkTarget = ReadLinkTarget(archive, m);
    return members;
}

void CheckOutputs(const std::vector<OutputEntry>& outputs, int rootFd)
{
    // Keyed by the path as the system compares paths (fs::NameKey): two
    // members that Windows would put into one file are duplicates there.
    std::unordered_map<std::string, size_t> byPath;
    byPath.reserve(outputs.size());
    for (size_t i = 0; i < outputs.size(); ++i) {
        auto [it, added] = byPath.emplace(fs::NameKey(JoinParts(outputs[i].parts)), i);
        if (!added)
            throw UnzipFailure(UNZIP_ERR_DUPLICATE_NAME,
                               outputs[it->second].member->record->name + " and " + outputs[i].member->record->name);
    }
    for (const OutputEntry& out : outputs) {
        for (size_t n = 1; n < out.parts.size(); ++n) {
            auto it = byPath.find(fs::NameKey(JoinParts(out.parts, n)));
            if (it != byPath.end() && outputs[it->second].member->kind != MemberKind::Directory)
                throw UnzipFailure(UNZIP_ERR_NAME_CONFLICT, out.member->record->name + " runs through " +
                                                                outputs[it->second].member->record->name);
        }
    }
    LinkLookup lookup(outputs, byPath, rootFd);
    for (const OutputEntry& out : outputs) {
        if (out.member->kind != MemberKind::Symlink)
            continue;
        PathParts stack(out.parts.begin(), out.parts.end() - 1);
        Resolve(lookup, stack, out.member->linkTarget, 0, out.member->record->name + " -> " + out.member->linkTarget);
    }
}

} // namespace unziplib
