#include "unziplib/Methods.h"

#include <algorithm>
#include <vector>

#include "unziplib/ArchiveFile.h"
#include "unziplib/CentralDirectory.h"
#include "unziplib/Failure.h"

namespace unziplib {

namespace {

using StartCheck = StreamStart (*)(std::span<const uint8_t>, const MemberRecord&);
using DecoderMaker = std::unique_ptr<Decoder> (*)(const MemberRecord&);

constexpr uint64_t kMebibyte = 1u << 20;
// A decoder with the largest window, and its state beside it.
constexpr uint64_t kLargestWindowMemory = kMaxDecoderWindow + kMebibyte;

struct Method {
    uint16_t id;
    const char* name;
    DecoderMaker make = nullptr;     // null: not decoded (stored is read as it is)
    StartCheck checkStart = nullptr; // null: nothing to look at before decoding
    uint64_t worstMemory = 0;        // what the decoder takes at most
};

// Built with zlib alone (Windows: no libbz2, liblzma or libzstd there),
// the library decodes stored and deflate only, and reports the others as
// methods it does not support.
#ifdef UNZIPLIB_DEFLATE_ONLY
#define UNZIPLIB_EXTRA(decoder) nullptr
#else
#define UNZIPLIB_EXTRA(decoder) decoder
#endif

// The methods the format assigns, with the decoders of those read here.
constexpr Method kMethods[] = {
    {0, "stored"},
    {1, "Shrink"},
    {2, "Reduce, factor 1"},
    {3, "Reduce, factor 2"},
    {4, "Reduce, factor 3"},
    {5, "Reduce, factor 4"},
    {6, "Implode"},
    {7, "Tokenizing"},
    {8, "deflate", MakeDeflateDecoder, nullptr, 128 * 1024},
    {9, "Deflate64"},
    {10, "PKWARE DCL Implode"},
    {12, "bzip2", UNZIPLIB_EXTRA(MakeBzip2Decoder), UNZIPLIB_EXTRA(Bzip2Start), 4 * kMebibyte},
    {14, "LZMA", UNZIPLIB_EXTRA(MakeLzmaDecoder), UNZIPLIB_EXTRA(LzmaStart), kLargestWindowMemory},
    {16, "IBM z/OS CMPSC"},
    {18, "IBM TERSE"},
    {19, "IBM LZ77 z"},
    {20, "Zstandard under its withdrawn number"},
    {93, "Zstandard", UNZIPLIB_EXTRA(MakeZstdDecoder), UNZIPLIB_EXTRA(ZstdStart), kLargestWindowMemory},
    {94, "MP3"},
    {95, "XZ", UNZIPLIB_EXTRA(MakeXzDecoder), UNZIPLIB_EXTRA(XzStart), kLargestWindowMemory},
    {96, "JPEG"},
    {97, "WavPack"},
    {98, "PPMd"},
    {99, "AES encryption"},
};

const Method* Find(uint16_t id) noexcept
{
    for (const Method& m : kMethods)
        if (m.id == id)
            return &m;
    return nullptr;
}

} // namespace

std::string_view MethodName(uint16_t method) noexcept
{
    const Method* m = Find(method);
    return m != nullptr ? m->name : "an unassigned method";
}

std::string MethodLabel(uint16_t method)
{
    return "method " + std::to_string(method) + " (" + std::string(MethodName(method)) + ")";
}

bool IsDecodedMethod(uint16_t method) noexcept
{
    const Method* m = Find(method);
    return method == 0 || (m != nullptr && m->make != nullptr);
}

std::unique_ptr<Decoder> MakeDecoder(const MemberRecord& member)
{
    const Method* m = Find(member.method);
    if (m == nullptr || m->make == nullptr)
        ThrowUnsupported(member, "is not supported");
    return m->make(member);
}

uint64_t WorstDecoderMemory(uint16_t method) noexcept
{
    const Method* m = Find(method);
    return m != nullptr ? m->worstMemory : 0;
}

uint64_t CheckStreamStart(const ArchiveFile& archive, const MemberRecord& member, uint64_t dataOffset)
{
    const Method* m = Find(member.method);
    uint64_t memory = WorstDecoderMemory(member.method);
    if (m != nullptr && m->checkStart != nullptr) {
        std::vector<uint8_t> start(static_cast<size_t>(std::min<uint64_t>(kStreamStartBytes, member.compressedSize)));
        archive.ReadExact(dataOffset, start.data(), start.size(), UNZIP_ERR_DATA);
        const StreamStart found = m->checkStart(start, member);
        if (!found.problem.empty())
            ThrowUnsupported(member, found.problem);
        memory = found.memory.value_or(memory);
    }
    // A window is only ever filled as far as the member's output reaches.
    return std::min(memory, member.uncompressedSize + kMebibyte);
}

void ThrowDamaged(const MemberRecord& member, const std::string& what)
{
    throw UnzipFailure(UNZIP_ERR_DATA, member.name + ": the " + std::string(MethodName(member.method)) + " " + what);
}

void ThrowUnsupported(const MemberRecord& member, const std::string& what)
{
    throw UnzipFailure(UNZIP_ERR_METHOD, member.name + ": " + MethodLabel(member.method) + " " + what);
}

std::string MebibytesText(uint64_t bytes)
{
    const uint64_t mebibyte = 1u << 20;
    return std::to_string((bytes + mebibyte - 1) / mebibyte) + " MiB";
}

} // namespace unziplib
