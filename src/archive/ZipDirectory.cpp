// The member list, read from the archive's local file headers: from the first
// byte to the first central directory file header or end of central directory
// record. The scan trusts each local header and never reads member data.
#include "BufferedFileReader.h"
#include "CentralDirectoryIndex.h"
#include "archive/ZipComponent.h"

#include "platform/system/Exceptions.h"
#include "platform/system/Files.h"
#include "unziplib/LittleEndian.h"

#include <algorithm>
#include <memory>
#include <string>

namespace {

constexpr std::uint32_t LocalFileHeaderSignature = 0x04034B50;
constexpr std::uint32_t CentralFileHeaderSignature = 0x02014B50;
constexpr std::uint32_t EndOfCentralDirSignature = 0x06054B50;
// The end of central directory record's fixed part: no member data may reach
// into the last this many bytes.
constexpr std::int64_t EndRecordBytes = 22;
// General purpose bit 3: the header's CRC and sizes follow the data.
constexpr std::uint16_t DataDescriptorFlag = 0x0008;
// A size that a zip64 header leaves to its zip64 fields.
constexpr std::uint32_t Zip64SizeMark = 0xFFFFFFFF;

[[noreturn]] void Fail(const char* Message)
{
    throw EStreamError(Message);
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
        BufferedFileReader archive(zipFilename_);
        const CentralDirectoryIndex central(zipFilename_);
        archive.SeekForward(static_cast<std::int64_t>(central.FirstLocalHeader()));
        for (;;) {
            const std::int64_t headerStart = archive.Position();
            unsigned char signatureBytes[4];
            if (archive.Read(signatureBytes, 4) < 4)
                Fail("Error 1 reading Zip File");
            const std::uint32_t signature = unziplib::Le32(signatureBytes);
            if (signature == CentralFileHeaderSignature || signature == EndOfCentralDirSignature)
                break;
            if (signature != LocalFileHeaderSignature)
                continue; // passed over 4 bytes at a time, a data descriptor too: each of its forms is 12 to 24 bytes
                          // long, a multiple of 4

            auto entry = std::make_unique<ZipDirEntry>();
            unsigned char header[ZipDirEntry::HeaderBytes];
            if (archive.Read(header, sizeof header) < static_cast<std::int64_t>(sizeof header))
                Fail("Error 2 reading Zip file");
            entry->SetHeaderFields(header);

            std::string stored(entry->FileNameLength, '\0');
            if (archive.Read(stored.data(), entry->FileNameLength) < entry->FileNameLength)
                Fail("Error 2 reading Zip file");
            // The whole name field is kept, up to its first zero byte.
            std::string name = stored.substr(0, std::min(stored.find('\0'), stored.size()));

            const std::int64_t extraLength = entry->ExtraFieldLength;
            // The header is trusted, except where it leaves the size to a
            // data descriptor or to zip64 fields: the central directory has
            // it then. The name of the member the central directory knows is
            // shown as the library writes it.
            std::uint64_t compressedSize = entry->CompressedSize;
            entry->Size = entry->UncompressedSize;
            if (const CentralDirectoryIndex::Member* known = central.At(static_cast<std::uint64_t>(headerStart))) {
                if ((entry->Flag & DataDescriptorFlag) != 0 || entry->CompressedSize == Zip64SizeMark)
                    compressedSize = known->compressedSize;
                entry->Size = known->uncompressedSize;
                if (stored == known->storedName)
                    name = known->name;
            }
            entry->FileName = std::move(name);
            DirEntries.Add(std::move(entry));

            // Compared so that nothing can overflow: the file's size bounds
            // the other terms.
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
    } // the archive is closed here, before anyone hears of the list

    if (OnDirUpdate)
        OnDirUpdate(this);
}
