#include "CentralDirectoryIndex.h"

#include "unziplib/ArchiveFile.h"
#include "unziplib/CentralDirectory.h"
#include "unziplib/Failure.h"

#include <algorithm>

CentralDirectoryIndex::CentralDirectoryIndex(const std::string& ArchivePath)
{
    try {
        const unziplib::ArchiveFile archive(ArchivePath);
        const unziplib::CentralDirectory directory = unziplib::ReadCentralDirectory(archive);
        if (directory.members.empty())
            return;
        firstLocalHeader_ = directory.members.front().localHeaderOffset;
        for (const unziplib::MemberRecord& m : directory.members) {
            firstLocalHeader_ = std::min(firstLocalHeader_, m.localHeaderOffset);
            // A name the library cannot read (the archive is refused) is
            // shown as it is stored.
            members_.emplace(m.localHeaderOffset,
                             Member{m.compressedSize, m.uncompressedSize, m.storedName, m.nameProblem ? m.storedName : m.name});
        }
    } catch (const unziplib::UnzipFailure&) {
        // No usable central directory: the local headers alone decide.
        firstLocalHeader_ = 0;
        members_.clear();
    }
}

const CentralDirectoryIndex::Member* CentralDirectoryIndex::At(std::uint64_t Offset) const
{
    const auto found = members_.find(Offset);
    return found == members_.end() ? nullptr : &found->second;
}
