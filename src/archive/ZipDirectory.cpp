// The member list: read by the unzip library's own parser (UnzipListEntry),
// so that the list shows exactly the members the library extracts, in
// archive order and under the names it writes them as. An archive the
// library finds damaged (its local headers and central directory disagree,
// say) is refused here, at start-up: the local headers are walked as the
// component always walked them, from the first byte to the first central
// directory file header or end of central directory record, which names the
// damage the walk can see ("Error 1 reading Zip File" to "Error 5 reading Zip
// file"); damage only the library sees is "Error 6 reading Zip file" with the
// library's reason.
#include "BufferedFileReader.h"
#include "archive/ZipComponent.h"

#include "platform/system/Exceptions.h"
#include "platform/system/Files.h"
#include "unziplib/LittleEndian.h"

#include <algorithm>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr std::uint32_t LocalFileHeaderSignature = 0x04034B50;
constexpr std::uint32_t CentralFileHeaderSignature = 0x02014B50;
constexpr std::uint32_t EndOfCentralDirSignature = 0x06054B50;
// The end of central directory record's fixed part: no member data may reach
// into the last this many bytes.
constexpr std::int64_t EndRecordBytes = 22;
constexpr std::uint64_t LocalHeaderFixedBytes = 30;

[[noreturn]] void Fail(const std::string& Message)
{
    throw EStreamError(Message);
}

// What UnzipListEntry reported, gathered on this thread during the call.
struct ListedMembers {
    std::vector<std::unique_ptr<ZipDirEntry>> entries;
    bool outOfMemory = false;
};

std::uint32_t Clamped32(std::uint64_t Value)
{
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(Value, std::numeric_limits<std::uint32_t>::max()));
}

TUnzipBool UNZIP_CALL AddListedMember(const TUnzipMemberInfo* Member)
{
    auto& listed = *static_cast<ListedMembers*>(Member->Context);
    try {
        auto entry = std::make_unique<ZipDirEntry>();
        entry->VersionNeeded = Member->VersionNeeded;
        entry->Flag = Member->Flags;
        entry->CompressionMethod = Member->Method;
        entry->ModTime = Member->DosTime;
        entry->ModDate = Member->DosDate;
        entry->Crc32 = Member->Crc32;
        // As a local header holds them: a zip64 size is marked 0xFFFFFFFF.
        entry->CompressedSize = Clamped32(Member->CompressedSize);
        entry->UncompressedSize = Clamped32(Member->UncompressedSize);
        entry->FileNameLength = Member->StoredNameLength;
        entry->ExtraFieldLength = static_cast<std::uint16_t>(Member->DataOffset - Member->LocalHeaderOffset -
                                                             LocalHeaderFixedBytes - Member->StoredNameLength);
        // Shown up to a zero byte, as the local header walk shows names.
        const std::string_view name(Member->Name, Member->NameLength);
        entry->FileName = name.substr(0, std::min(name.find('\0'), name.size()));
        entry->CompressedSize64 = Member->CompressedSize;
        entry->UncompressedSize64 = Member->UncompressedSize;
        listed.entries.push_back(std::move(entry));
        return UNZIP_FALSE;
    } catch (const std::bad_alloc&) {
        listed.outOfMemory = true;
        return UNZIP_TRUE;
    }
}

// The walk over the local headers alone, each header trusted: appends one
// entry per header and raises the error the walk meets.
void WalkLocalHeaders(BufferedFileReader& archive, TList<ZipDirEntry>& DirEntries)
{
    for (;;) {
        unsigned char signatureBytes[4];
        if (archive.Read(signatureBytes, 4) < 4)
            Fail("Error 1 reading Zip File");
        const std::uint32_t signature = unziplib::Le32(signatureBytes);
        if (signature == CentralFileHeaderSignature || signature == EndOfCentralDirSignature)
            return;
        if (signature != LocalFileHeaderSignature)
            continue; // passed over 4 bytes at a time

        auto entry = std::make_unique<ZipDirEntry>();
        unsigned char header[ZipDirEntry::HeaderBytes];
        if (archive.Read(header, sizeof header) < static_cast<std::int64_t>(sizeof header))
            Fail("Error 2 reading Zip file");
        entry->SetHeaderFields(header);

        std::string stored(entry->FileNameLength, '\0');
        if (archive.Read(stored.data(), entry->FileNameLength) < entry->FileNameLength)
            Fail("Error 2 reading Zip file");
        // The whole name field is kept, up to its first zero byte.
        entry->FileName = stored.substr(0, std::min(stored.find('\0'), stored.size()));
        const std::int64_t extraLength = entry->ExtraFieldLength;
        const std::uint64_t compressedSize = entry->CompressedSize;
        DirEntries.Add(std::move(entry));

        // Compared so that nothing can overflow: the file's size bounds the
        // other terms.
        const std::int64_t behindName = archive.Position();
        const std::int64_t room = archive.Size() - EndRecordBytes - behindName - extraLength;
        if (room < 0 || compressedSize > static_cast<std::uint64_t>(room))
            Fail("Error 3 reading Zip file");
        if (extraLength != 0 && archive.SeekForward(extraLength) != behindName + extraLength)
            Fail("Error 4 reading Zip file");
        const std::int64_t beforeData = archive.Position();
        const auto dataLength = static_cast<std::int64_t>(compressedSize);
        if (archive.SeekForward(dataLength) != beforeData + dataLength)
            Fail("Error 5 reading Zip file");
    }
}

} // namespace

void TZipComponent::ReadDirectory()
{
    if (Designing())
        return;
    ClearDirEntries();
    if (!FileExists(zipFilename_))
        return;

    {
        // Held open, exclusively, for the whole reading.
        BufferedFileReader archive(zipFilename_);
        ListedMembers listed;
        char reason[UNZIP_MESSAGE_TEXT_SIZE];
        const std::int32_t result =
            UnzipListEntry(zipFilename_.c_str(), &AddListedMember, &listed, reason, sizeof reason);
        if (listed.outOfMemory || result == UNZIP_ERR_NO_MEMORY)
            throw std::bad_alloc();
        if (result != UNZIP_OK) {
            WalkLocalHeaders(archive, DirEntries);
            Fail(std::string("Error 6 reading Zip file: ") + reason);
        }
        for (auto& entry : listed.entries)
            DirEntries.Add(std::move(entry));
    } // the archive is closed here, before anyone hears of the list

    if (OnDirUpdate)
        OnDirUpdate(this);
}
