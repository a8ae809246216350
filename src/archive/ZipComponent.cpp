#include "archive/ZipComponent.h"

#include "platform/system/Exceptions.h"
#include "platform/system/FileStream.h"
#include "platform/system/Files.h"
#include "unziplib/LittleEndian.h"

#include <cstring>
#include <unordered_set>

namespace {

// Every live component, so that a callback's Requester can be checked without
// touching memory that may not be a component. Everything runs on the GUI
// thread, so the set needs no lock.
std::unordered_set<const void*>& LiveComponents()
{
    static std::unordered_set<const void*> live;
    return live;
}

} // namespace

void ZipDirEntry::SetHeaderFields(const unsigned char (&Bytes)[HeaderBytes])
{
    using unziplib::Le16;
    using unziplib::Le32;
    VersionNeeded = Le16(Bytes + 0);
    Flag = Le16(Bytes + 2);
    CompressionMethod = Le16(Bytes + 4);
    ModTime = Le16(Bytes + 6);
    ModDate = Le16(Bytes + 8);
    Crc32 = Le32(Bytes + 10);
    CompressedSize = Le32(Bytes + 14);
    UncompressedSize = Le32(Bytes + 18);
    FileNameLength = Le16(Bytes + 22);
    ExtraFieldLength = Le16(Bytes + 24);
}

TZipComponent::TZipComponent(TComponent* AOwner) : TComponent(AOwner)
{
    LiveComponents().insert(this);
}

TZipComponent::~TZipComponent()
{
    LiveComponents().erase(this);
    ClearDirEntries();
}

TZipComponent* TZipComponent::FromRequester(void* Requester)
{
    if (!Requester || !LiveComponents().contains(Requester))
        throw EInvalidCast();
    return static_cast<TZipComponent*>(Requester);
}

void TZipComponent::SetZipFilename(const std::string& Value)
{
    zipFilename_ = Value;
    if (!Designing())
        ReadDirectory();
}

void TZipComponent::ClearDirEntries()
{
    for (int i = DirEntries.Count() - 1; i >= 0; --i) {
        if (DirEntries[i])
            DirEntries.Dispose(i);
        DirEntries.Delete(i);
    }
}

bool BeginsAsZipArchive(const std::string& FileName)
{
    if (!FileExists(FileName))
        return false;
    unsigned char start[4] = {};
    try {
        TFileStream stream(FileName);
        if (stream.Read(start, sizeof start) != static_cast<std::int64_t>(sizeof start))
            return false;
    } catch (const Exception&) {
        return false; // held by another opener, or not readable: not ours to judge
    }
    return std::memcmp(start, "PK\x03\x04", 4) == 0 || std::memcmp(start, "PK\x05\x06", 4) == 0 ||
           std::memcmp(start, "PK\x07\x08", 4) == 0;
}
