// The ZIP format's fixed numbers, named once: the records' signatures, the
// general purpose flags, the ids of the extra fields read, and the values
// that leave a number to the zip64 records.
#pragma once

#include <cstdint>

namespace unziplib {

inline constexpr uint32_t kLocalHeaderSignature = 0x04034b50;
inline constexpr uint32_t kCentralHeaderSignature = 0x02014b50;
inline constexpr uint32_t kEndSignature = 0x06054b50;
inline constexpr uint32_t kZip64EndSignature = 0x06064b50;
inline constexpr uint32_t kZip64LocatorSignature = 0x07064b50;
// Stands before a central directory that is encrypted.
inline constexpr uint32_t kArchiveExtraDataSignature = 0x08064b50;

// General purpose flags.
inline constexpr uint16_t kFlagEncrypted = 0x0001;
// LZMA: the stream ends with an end marker.
inline constexpr uint16_t kFlagLzmaEndMarker = 0x0002;
// The CRC-32 and sizes follow the data; the local header may hold zeros.
inline constexpr uint16_t kFlagDataDescriptor = 0x0008;
inline constexpr uint16_t kFlagStrongEncryption = 0x0040;
inline constexpr uint16_t kFlagUtf8Name = 0x0800;
// The local headers are masked: the central directory is encrypted.
inline constexpr uint16_t kFlagMaskedHeaders = 0x2000;

// The method number of WinZip's AES encryption.
inline constexpr uint16_t kAesMethod = 99;

// Extra field ids.
inline constexpr uint16_t kZip64FieldId = 0x0001;
inline constexpr uint16_t kTimestampFieldId = 0x5455;
inline constexpr uint16_t kUnicodePathFieldId = 0x7075;

// A 16- or 32-bit value saturated like this is given by a zip64 record.
inline constexpr uint16_t kZip64Mark16 = 0xFFFF;
inline constexpr uint32_t kZip64Mark32 = 0xFFFFFFFF;

// The host in the upper byte of "version made by" that gives a Unix mode.
inline constexpr unsigned kUnixHost = 3;
// The MS-DOS attribute of a folder, in the low byte of the external attributes.
inline constexpr uint32_t kDosFolderAttribute = 0x10;

} // namespace unziplib
