// The compression methods by number: their names for messages, which ones
// the library decodes, their decoders, and the check of each member's
// stream start that runs before anything is written.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "unziplib/Decoder.h"

namespace unziplib {

class ArchiveFile;
struct MemberRecord;

// The method's name ("Deflate64"), "an unassigned method" for numbers the
// format does not assign.
std::string_view MethodName(uint16_t method) noexcept;
// "method 9 (Deflate64)".
std::string MethodLabel(uint16_t method);
// Stored (0), deflate (8), bzip2 (12), LZMA (14), Zstandard (93), XZ (95).
bool IsDecodedMethod(uint16_t method) noexcept;

// What a decoder of the method takes at most, whatever its stream.
uint64_t WorstDecoderMemory(uint16_t method) noexcept;

// The decoder of a member of a decoded method other than stored.
std::unique_ptr<Decoder> MakeDecoder(const MemberRecord& member);

// Looks at the start of the member's data, for the methods whose streams
// begin with a header: throws UnzipFailure(UNZIP_ERR_METHOD) naming the
// member and the method when it is not a stream of that method or needs
// settings the library does not decode. Returns the memory the member's
// decoder takes at most.
uint64_t CheckStreamStart(const ArchiveFile& archive, const MemberRecord& member, uint64_t dataOffset);

} // namespace unziplib
