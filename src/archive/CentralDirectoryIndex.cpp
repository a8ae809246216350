#include "archive/CentralDirectoryIndex.h"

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
            compressedSizes_.emplace(m.localHeaderOffset, m.compressedSize);
        }
    } catch (const unziplib::UnzipFailure&) {
        // No usable central directory: the local headers alone decide.
        firstLocalHeader_ = 0;
        compressedSizes_.clear();
    }
}

std::optional<std::uint64_t> CentralDirectoryIndex::CompressedSizeAt(std::uint64_t Offset) const
{
    const auto found = compressedSizes_.find(Offset);
    if (found == compressedSizes_.end())
        return std::nullopt;
    return found->second;
}
