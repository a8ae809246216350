// Zstandard (method 93) through libzstd: one or more frames, each with a
// window of at most kMaxDecoderWindow; frames that need a dictionary are
// not decoded.
#include <zstd.h>
#include <zstd_errors.h>

#include <new>

#include "unziplib/Decoder.h"
#include "unziplib/LittleEndian.h"

namespace unziplib {

namespace {

constexpr uint32_t kFrameMagic = 0xFD2FB528;
constexpr uint32_t kSkippableMagicMask = 0xFFFFFFF0;
constexpr uint32_t kSkippableMagic = 0x184D2A50;
// The decoder's own state and block buffers beside the window.
constexpr uint64_t kZstdStateMemory = 512 * 1024;

int WindowLogLimit()
{
    int log = 10;
    while ((uint64_t{1} << (log + 1)) <= kMaxDecoderWindow)
        ++log;
    return log;
}

class ZstdDecoder final : public Decoder {
public:
    explicit ZstdDecoder(const MemberRecord& member) : member_(member), context_(ZSTD_createDCtx())
    {
        if (context_ == nullptr)
            throw std::bad_alloc();
        Check(ZSTD_DCtx_setParameter(context_, ZSTD_d_windowLogMax, WindowLogLimit()));
    }
    ~ZstdDecoder() override { ZSTD_freeDCtx(context_); }
    ZstdDecoder(const ZstdDecoder&) = delete;
    ZstdDecoder& operator=(const ZstdDecoder&) = delete;

    Step Decode(std::span<const uint8_t> input, std::span<uint8_t> output, bool lastInput) override
    {
        ZSTD_inBuffer in{input.data(), input.size(), 0};
        ZSTD_outBuffer out{output.data(), output.size(), 0};
        const size_t rc = Check(ZSTD_decompressStream(context_, &out, &in));
        // 0: a frame has ended and all of it is out. Another frame may follow.
        ended_ = rc == 0 && lastInput && in.pos == in.size;
        return {in.pos, out.pos};
    }

    bool Ended() const noexcept override { return ended_; }

private:
    size_t Check(size_t rc) const
    {
        if (!ZSTD_isError(rc))
            return rc;
        switch (ZSTD_getErrorCode(rc)) {
        case ZSTD_error_memory_allocation: throw std::bad_alloc();
        case ZSTD_error_frameParameter_windowTooLarge:
            ThrowUnsupported(member_, "needs a window of more than the " + MebibytesText(kMaxDecoderWindow) +
                                          " the library decodes with");
        case ZSTD_error_dictionary_wrong:
        case ZSTD_error_dictionary_corrupted:
            ThrowUnsupported(member_, "needs a dictionary, which the library does not have");
        default: ThrowDamaged(member_, "data is damaged");
        }
    }

    const MemberRecord& member_;
    ZSTD_DCtx* context_;
    bool ended_ = false;
};

} // namespace

std::unique_ptr<Decoder> MakeZstdDecoder(const MemberRecord& member)
{
    return std::make_unique<ZstdDecoder>(member);
}

StreamStart ZstdStart(std::span<const uint8_t> start, const MemberRecord&)
{
    if (start.size() < 5)
        return "holds data too short for a Zstandard frame";
    const uint32_t magic = Le32(start.data());
    if ((magic & kSkippableMagicMask) == kSkippableMagic)
        return {}; // the frames after it are checked as they are decoded
    if (magic != kFrameMagic)
        return "holds data that is not a Zstandard frame";
    // The frame header descriptor and, for a frame that is not one segment,
    // the window descriptor after it.
    const uint8_t descriptor = start[4];
    const bool singleSegment = (descriptor & 0x20) != 0;
    const unsigned dictionaryIdSize = descriptor & 0x03;
    if (dictionaryIdSize != 0) {
        const size_t at = singleSegment ? 5 : 6;
        const size_t width = dictionaryIdSize == 3 ? 4 : dictionaryIdSize;
        if (start.size() < at + width)
            return "holds data too short for a Zstandard frame";
        if (LoadLittleEndian(start.data() + at, width) != 0)
            return "needs a dictionary, which the library does not have";
    }
    // The window: from its descriptor, or for a frame of one segment its
    // content size.
    uint64_t window = 0;
    if (!singleSegment) {
        if (start.size() < 6)
            return "holds data too short for a Zstandard frame";
        const unsigned exponent = start[5] >> 3;
        const unsigned mantissa = start[5] & 0x07;
        const uint64_t base = uint64_t{1} << (10 + exponent);
        window = base + base / 8 * mantissa;
    } else {
        const size_t at = 5 + (dictionaryIdSize == 3 ? 4 : dictionaryIdSize);
        const unsigned sizeFlag = descriptor >> 6;
        const size_t width = sizeFlag == 0 ? 1 : size_t{1} << sizeFlag;
        if (start.size() < at + width)
            return "holds data too short for a Zstandard frame";
        window = LoadLittleEndian(start.data() + at, width);
        if (sizeFlag == 1)
            window += 256;
    }
    if (window > kMaxDecoderWindow)
        return "needs a " + MebibytesText(window) + " window, more than the " + MebibytesText(kMaxDecoderWindow) +
               " the library decodes with";
    return StreamStart::Needing(window + kZstdStateMemory);
}

} // namespace unziplib
