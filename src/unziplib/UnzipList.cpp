// The library's second entry: the member list, read and checked by the same
// parser and the same checks that UnzipEntry runs before it writes, so that
// whoever shows an archive's members shows what UnzipEntry extracts.
#include "archive/UnzipLib.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "unziplib/ArchiveFile.h"
#include "unziplib/ArchiveLayout.h"
#include "unziplib/CentralDirectory.h"
#include "unziplib/Failure.h"

namespace unziplib {

namespace {

void CopyMessage(std::string_view Text, char* MessageText, int32_t MessageSize)
{
    if (MessageText == nullptr || MessageSize <= 0)
        return;
    const size_t n = std::min(Text.size(), static_cast<size_t>(MessageSize) - 1);
    std::memcpy(MessageText, Text.data(), n);
    MessageText[n] = '\0';
}

int32_t List(const char* ArchiveName, TUnzipMemberProc MemberProc, void* Context)
{
    if (ArchiveName == nullptr || ArchiveName[0] == '\0')
        throw UnzipFailure(UNZIP_ERR_BAD_REQUEST, "no archive name");
    const ArchiveFile archive(ArchiveName);
    const CentralDirectory directory = ReadCentralDirectory(archive);
    // Every member's local header, and what lies between them.
    const std::vector<uint64_t> dataOffsets = CheckLayout(archive, directory);
    if (MemberProc == nullptr)
        return UNZIP_OK;
    for (size_t i = 0; i < directory.members.size(); ++i) {
        const MemberRecord& m = directory.members[i];
        // A name the library cannot write is listed as it is stored:
        // UnzipEntry refuses the archive and says why.
        const std::string& name = m.nameProblem != nullptr ? m.storedName : m.name;
        TUnzipMemberInfo info{};
        info.CompressedSize = m.compressedSize;
        info.UncompressedSize = m.uncompressedSize;
        info.LocalHeaderOffset = m.localHeaderOffset;
        info.DataOffset = dataOffsets[i];
        info.Context = Context;
        info.Name = name.c_str();
        info.NameLength = static_cast<uint32_t>(name.size());
        info.Index = static_cast<uint32_t>(m.index);
        info.Crc32 = m.crc32;
        info.VersionNeeded = m.versionNeeded;
        info.Flags = m.flags;
        info.Method = m.method;
        info.DosTime = m.dosTime;
        info.DosDate = m.dosDate;
        info.StoredNameLength = static_cast<uint16_t>(m.storedName.size());
        if (MemberProc(&info) != UNZIP_FALSE)
            throw UnzipFailure(UNZIP_ERR_ABORTED, "the listing was stopped on request");
    }
    return UNZIP_OK;
}

} // namespace

} // namespace unziplib

extern "C" UNZIP_EXPORT int32_t UNZIP_CALL UnzipListEntry(const char* ArchiveName, TUnzipMemberProc MemberProc,
                                                          void* Context, char* MessageText, int32_t MessageSize)
{
    unziplib::CopyMessage("", MessageText, MessageSize);
    try {
        return unziplib::List(ArchiveName, MemberProc, Context);
    } catch (const unziplib::UnzipFailure& failure) {
        unziplib::CopyMessage(failure.what(), MessageText, MessageSize);
        return failure.Code();
    } catch (const std::bad_alloc&) {
        unziplib::CopyMessage(unziplib::ErrorText(UNZIP_ERR_NO_MEMORY), MessageText, MessageSize);
        return UNZIP_ERR_NO_MEMORY;
    } catch (const std::exception& error) {
        unziplib::CopyMessage(std::string(unziplib::ErrorText(UNZIP_ERR_INTERNAL)) + ": " + error.what(), MessageText,
                              MessageSize);
        return UNZIP_ERR_INTERNAL;
    }
}
