#include "unziplib/Methods.h"

#include <algorithm>
#include <vector>

#include "unziplib/ArchiveFile.h"
#include "unziplib/CentralDirectory.h"
#include "unziplib/Failure.h"

namespace unziplib {

namespace {

using StartCheck = std::string (*)(std::span<const uint8_t>, const MemberRecord &);
using DecoderMaker = std::unique_ptr<Decoder> (*)(const MemberRecord &);

struct Method {
    uint16_t id;
    const char *name;
    DecoderMaker make = nullptr;    // null: not decoded (stored is read as it is)
    StartCheck checkStart = nullptr; // null: nothing to look at before decoding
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
    {8, "deflate", MakeDeflateDecoder},
    {9, "Deflate64"},
    {10, "PKWARE DCL Implode"},
    {12, "bzip2", UNZIPLIB_EXTRA(MakeBzip2Decoder), UNZIPLIB_EXTRA(Bzip2StartProblem)},
    {14, "LZMA", UNZIPLIB_EXTRA(MakeLzmaDecoder), UNZIPLIB_EXTRA(LzmaStartProblem)},
    {16, "IBM z/OS CMPSC"},
    {18, "IBM TERSE"},
    {19, "IBM LZ77 z"},
    {20, "Zstandard under its withdrawn number"},
    {93, "Zstandard", UNZIPLIB_EXTRA(MakeZstdDecoder), UNZIPLIB_EXTRA(ZstdStartProblem)},
    {94, "MP3"},
    {95, "XZ", UNZIPLIB_EXTRA(MakeXzDecoder), UNZIPLIB_EXTRA(XzStartProblem)},
    {96, "JPEG"},
    {97, "WavPack"},
    {98, "PPMd"},
    {99, "AES encryption"},
};

const Method *Find(uint16_t id) noexcept
{
    for (const Method &m : kMethods)
        if (m.id == id)
            return &m;
    return nullptr;
}

} // namespace

std::string_view MethodName(uint16_t method) noexcept
{
    const Method *m = Find(method);
    return m != nullptr ? m->name : "an unassigned method";
}

std::string MethodLabel(uint16_t method)
{
    return "method " + std::to_string(method) + " (" + std::string(MethodName(method)) + ")";
}

bool IsDecodedMethod(uint16_t method) noexcept
{
    const Method *m = Find(method);
    return method == 0 || (m != nullptr && m->make != nullptr);
}

std::unique_ptr<Decoder> MakeDecoder(const MemberRecord &member)
{
    const Method *m = Find(member.method);
    if (m == nullptr || m->make == nullptr)
        ThrowUnsupported(member, "is not supported");
    return m->make(member);
}

void CheckStreamStart(const ArchiveFile &archive, const MemberRecord &member, uint64_t dataOffset)
{
    const Method *m = Find(member.method);
    if (m == nullptr || m->checkStart == nullptr)
        return;
    std::vector<uint8_t> start(static_cast<size_t>(std::min<uint64_t>(kStreamStartBytes, member.compressedSize)));
    archive.ReadExact(dataOffset, start.data(), start.size(), UNZIP_ERR_DATA);
    const std::string problem = m->checkStart(start, member);
    if (!problem.empty())
        ThrowUnsupported(member, problem);
}

void ThrowDamaged(const MemberRecord &member, const char *what)
{
    throw UnzipFailure(UNZIP_ERR_DATA, member.name + ": the " + std::string(MethodName(member.method)) + " " + what);
}

void ThrowUnsupported(const MemberRecord &member, const std::string &what)
{
    throw UnzipFailure(UNZIP_ERR_METHOD, member.name + ": " + MethodLabel(member.method) + " " + what);
}

std::string MebibytesText(uint64_t bytes)
{
    const uint64_t mebibyte = 1u << 20;
    return std::to_string((bytes + mebibyte - 1) / mebibyte) + " MiB";
}

} // namespace unziplib
