#pragma once
// A raw archive writer, for the archives no tool makes: damaged, hostile, or
// with fields set byte by byte. Every value has a default that makes a plain
// archive made on Unix.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

// One member for the raw archive writer. Defaults make a regular stored
// file made on Unix with mode 0644.
struct RawMember {
    std::string name;
    std::string data;
    uint16_t method = 0; // 0 stored, 8 deflate (compressed here), other: data as is
    uint16_t flags = 0;
    uint16_t madeBy = 0x031E;
    uint32_t externalAttributes = 0100644u << 16;
    uint16_t dosTime = 0x6000;                // 12:00:00
    uint16_t dosDate = 0x5A21;                // 2025-01-01
    std::optional<uint32_t> crc;              // both headers
    std::optional<uint64_t> uncompressedSize; // both headers
    std::optional<std::string> localName;
    std::optional<uint32_t> localCrc;
    std::optional<uint32_t> localUncompressedSize;
    bool zip64 = false;        // sizes in a zip64 field in both headers
    bool zip64Missing = false; // saturated sizes in the central entry without the field
    std::string centralExtra;
    std::optional<std::string> rawStored; // bytes written as the data instead of data, compressed or not
};
RawMember LinkMember(const std::string& name, const std::string& target);
// A file member whose data is compressed by the method's own tool: bzip2
// (12), LZMA with its ZIP header and end marker as Python's zipfile writes
// it (14, general purpose bit 1 set), Zstandard (93) and XZ (95).
RawMember CompressedMember(const std::string& name, const std::string& data, uint16_t method);
std::string CompressWith(uint16_t method, const std::string& data);
// A word for a method in test names: Stored, Deflated, Bzip2, Lzma,
// Zstandard, Xz.
std::string MethodWord(uint16_t method);
RawMember FolderMember(const std::string& name);

struct RawArchiveOptions {
    int64_t centralBytesCut = 0; // bytes of the central directory left out
    int64_t entryCountExtra = 0; // added to the end record's count
};
std::string BuildArchive(const std::vector<RawMember>& members, RawArchiveOptions options = {});

// Pieces for archives laid out by hand.
std::string CompressRaw(const std::string& data);
std::string LocalHeader(const RawMember& m, const std::string& stored);
std::string CentralHeader(const RawMember& m, const std::string& stored, uint64_t localOffset);
std::string EndRecord(uint64_t entries, uint64_t centralSize, uint64_t centralOffset);
uint32_t Crc(const std::string& data);
// The CRC-32 of count zero bytes, without making them.
uint32_t CrcOfZeros(uint64_t count);

// Archives whose local headers and central directory disagree. An orphan
// local header between two members: README.txt, then a header of
// README-harmless.txt that no central entry names, whose data spans the
// member evil.sh that the central directory lists. Walking the local headers
// shows README.txt and README-harmless.txt; the central directory holds
// README.txt and evil.sh.
std::string OrphanHeaderArchive();
// Two members with Gap bytes between the first one's data and the second
// one's local header that belong to no member.
std::string HiddenGapArchive(const std::string& Gap);

} // namespace testsupport
