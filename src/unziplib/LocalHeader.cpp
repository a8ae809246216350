#include "unziplib/LocalHeader.h"

#include <string>
#include <vector>

#include "unziplib/ArchiveFile.h"
#include "unziplib/ByteCursor.h"
#include "unziplib/CentralDirectory.h"
#include "unziplib/ExtraFields.h"
#include "unziplib/Failure.h"
#include "unziplib/NameDecoding.h"
#include "unziplib/ZipFormat.h"

namespace unziplib {

namespace {

constexpr size_t kLocalFixedSize = 30;
constexpr size_t kLocalReadAhead = 480;

[[noreturn]] void Mismatch(const MemberRecord& m, const std::string& what)
{
    throw UnzipFailure(UNZIP_ERR_LOCAL_HEADER, m.name + ": " + what);
}

// True when the two names are the same once every backslash is a slash.
bool SameButSeparators(std::string_view a, std::string_view b) noexcept
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        const char x = a[i] == '\\' ? '/' : a[i];
        const char y = b[i] == '\\' ? '/' : b[i];
        if (x != y)
            return false;
    }
    return true;
}

// A local name agrees with the central one byte for byte, or, from a
// DOS-family host, where a backslash is a separator as a slash is, once
// the separators are alike (IZArc writes "test\Hello.txt" in the central
// directory and "test/Hello.txt" in the local header).
void CheckLocalName(const MemberRecord& m, std::string_view localName)
{
    if (localName == m.storedName)
        return;
    if (!SameButSeparators(localName, m.storedName))
        Mismatch(m, "the local header names a different member");
    if (!IsDosFamilyHost(m.versionMadeBy))
        Mismatch(m, "the local header's name differs from the central directory's in its separators, \\ against "
                    "/, and from this host a backslash is no separator");
}

} // namespace

uint64_t CheckLocalHeader(const ArchiveFile& archive, const MemberRecord& m, uint64_t dataInFront)
{
    // One read for the usual header: the fixed part and room for the name
    // and extra fields; a longer header is read again in full.
    uint8_t head[kLocalFixedSize + kLocalReadAhead];
    const size_t got =
        m.localHeaderOffset < archive.Size() ? archive.ReadUpTo(m.localHeaderOffset, head, sizeof head) : 0;
    if (got < kLocalFixedSize)
        archive.ReadExact(m.localHeaderOffset, head, kLocalFixedSize, UNZIP_ERR_LOCAL_HEADER);
    ByteCursor in(std::span<const uint8_t>(head, kLocalFixedSize), UNZIP_ERR_LOCAL_HEADER, "a local header");
    if (in.U32() != kLocalHeaderSignature) {
        if (dataInFront == 0)
            Mismatch(m, "no local header at the offset the central directory gives");
        Mismatch(m, "no local header at the offset the central directory gives, with the " +
                        std::to_string(dataInFront) + " bytes of data in front of the archive added");
    }
    in.U16(); // version needed
    const uint16_t flags = in.U16();
    // The CRC-32 and sizes follow the data; the header may hold zeros or the values.
    const bool dataDescriptor = (flags & kFlagDataDescriptor) != 0;
    const uint16_t method = in.U16();
    in.U16(); // time
    in.U16(); // date
    const uint32_t crc = in.U32();
    uint64_t compressedSize = in.U32();
    uint64_t uncompressedSize = in.U32();
    const size_t nameSize = in.U16();
    const size_t extraSize = in.U16();

    std::vector<uint8_t> variable;
    if (got >= kLocalFixedSize + nameSize + extraSize)
        variable.assign(head + kLocalFixedSize, head + kLocalFixedSize + nameSize + extraSize);
    else
        variable =
            archive.ReadBytes(m.localHeaderOffset + kLocalFixedSize, nameSize + extraSize, UNZIP_ERR_LOCAL_HEADER);
    const std::string name(reinterpret_cast<const char*>(variable.data()), nameSize);
    CheckLocalName(m, name);
    if (method != m.method)
        Mismatch(m, "the local header gives a different compression method");
    if ((flags & kFlagEncrypted) != (m.flags & kFlagEncrypted))
        Mismatch(m, "the local header disagrees about encryption");

    Zip64Needs needs;
    needs.uncompressedSize = uncompressedSize == kZip64Mark32;
    needs.compressedSize = compressedSize == kZip64Mark32;
    Zip64Values values;
    const std::span<const uint8_t> extra = std::span<const uint8_t>(variable).subspan(nameSize);
    // A local zip64 field holds both sizes whenever it is there. Without a
    // data descriptor and with no zip64 field at all a saturated size is the
    // size (a member of 4 GiB - 1), which the central directory must give too.
    if (needs.Any() && (dataDescriptor || FindExtraField(extra, kZip64FieldId))) {
        Zip64Needs both;
        both.uncompressedSize = both.compressedSize = true;
        if (!ParseZip64Field(extra, both, values)) {
            if (!dataDescriptor)
                Mismatch(m, "the local header lacks its zip64 sizes");
            values = {};
        }
        uncompressedSize = values.uncompressedSize;
        compressedSize = values.compressedSize;
    }

    if (dataDescriptor) {
        auto agrees = [](uint64_t local, uint64_t central) { return local == 0 || local == central; };
        if (!agrees(crc, m.crc32) || !agrees(compressedSize, m.compressedSize) ||
            !agrees(uncompressedSize, m.uncompressedSize))
            Mismatch(m, "the local header's CRC-32 or sizes differ from the central directory");
    } else if (crc != m.crc32 || compressedSize != m.compressedSize || uncompressedSize != m.uncompressedSize) {
        Mismatch(m, "the local header's CRC-32 or sizes differ from the central directory");
    }
    return m.localHeaderOffset + kLocalFixedSize + nameSize + extraSize;
}

} // namespace unziplib
