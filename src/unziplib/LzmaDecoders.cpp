// LZMA (method 14) and XZ (method 95) through liblzma.
//
// An LZMA member begins with its own header: two version bytes, the size of
// the properties (5) and the properties (lc/lp/pb, dictionary size); then a
// raw LZMA stream. General purpose bit 1 tells that the stream ends with an
// end marker; either way the member's size is known, so the stream is
// decoded to that size, and an end marker right there is accepted whatever
// the bit says: PKZIP 6.5, SharpCompress and zip.js write the marker without
// setting the bit. The dictionary is cut to the member's size: the stream
// never reaches further back than its own output.
//
// An XZ member is a whole .xz stream with its own integrity check; its
// dictionary is bounded by the decoder's memory limit.
#include <lzma.h>

#include <algorithm>
#include <array>
#include <new>
#include <optional>

#include "unziplib/CentralDirectory.h"
#include "unziplib/Decoder.h"
#include "unziplib/LittleEndian.h"

namespace unziplib {

namespace {

constexpr size_t kLzmaPropertiesSize = 5; // lc/lp/pb in one byte, the dictionary size in four
constexpr size_t kLzmaHeaderSize = 4 + kLzmaPropertiesSize;
// The decoder's own state beside the dictionary.
constexpr uint64_t kXzMemoryLimit = kMaxDecoderWindow + (1u << 20);

// A raw LZMA stream's settings from the member's header, or what is wrong
// with them.
struct LzmaSettings {
    lzma_options_lzma options{};
    std::string problem;
    uint64_t memory = 0; // what its decoder takes
};

LzmaSettings ReadLzmaHeader(std::span<const uint8_t> header, const MemberRecord& member)
{
    LzmaSettings s;
    if (header.size() < kLzmaHeaderSize) {
        s.problem = "holds data too short for an LZMA stream";
        return s;
    }
    const unsigned propertiesSize = Le16(header.data() + 2);
    if (propertiesSize != kLzmaPropertiesSize) {
        s.problem = "holds an LZMA stream with " + std::to_string(propertiesSize) + " bytes of properties, not 5";
        return s;
    }
    unsigned byte = header[4];
    if (byte >= 9 * 5 * 5) {
        s.problem = "holds data that is not an LZMA stream";
        return s;
    }
    s.options.lc = byte % 9;
    byte /= 9;
    s.options.lp = byte % 5;
    s.options.pb = byte / 5;
    if (s.options.lc + s.options.lp > LZMA_LCLP_MAX) {
        s.problem = "uses LZMA settings (lc " + std::to_string(s.options.lc) + ", lp " + std::to_string(s.options.lp) +
                    ") that the library does not decode";
        return s;
    }
    const uint32_t declared = Le32(header.data() + 5);
    const uint64_t needed =
        std::max<uint64_t>(std::min<uint64_t>(declared, member.uncompressedSize), LZMA_DICT_SIZE_MIN);
    if (needed > kMaxDecoderWindow) {
        s.problem = "needs a " + MebibytesText(needed) + " dictionary, more than the " +
                    MebibytesText(kMaxDecoderWindow) + " the library decodes with";
        return s;
    }
    s.options.dict_size = static_cast<uint32_t>(needed);
    s.options.ext_flags = LZMA_LZMA1EXT_ALLOW_EOPM; // allowed, not required: the size ends the stream
    lzma_set_ext_size(s.options, member.uncompressedSize);
    const lzma_filter filters[] = {{LZMA_FILTER_LZMA1EXT, &s.options}, {LZMA_VLI_UNKNOWN, nullptr}};
    s.memory = lzma_raw_decoder_memusage(filters);
    return s;
}

// A liblzma stream as a decoder: what lzma_code() answers, in the library's
// terms.
class LzmaStream : public Decoder {
public:
    explicit LzmaStream(const MemberRecord& member) : member_(member) {}
    ~LzmaStream() override { lzma_end(&stream_); }
    LzmaStream(const LzmaStream&) = delete;
    LzmaStream& operator=(const LzmaStream&) = delete;

    bool Ended() const noexcept override { return ended_; }

protected:
    Step Run(std::span<const uint8_t> input, std::span<uint8_t> output, bool lastInput)
    {
        stream_.next_in = input.data();
        stream_.avail_in = input.size();
        stream_.next_out = output.data();
        stream_.avail_out = output.size();
        const lzma_ret rc = lzma_code(&stream_, lastInput ? LZMA_FINISH : LZMA_RUN);
        const Step step{input.size() - stream_.avail_in, output.size() - stream_.avail_out};
        switch (rc) {
        case LZMA_OK:
        case LZMA_BUF_ERROR: // no progress: the reader tells why
            return step;
        case LZMA_STREAM_END: ended_ = true; return step;
        default: Fail(rc);
        }
    }

    [[noreturn]] void Fail(lzma_ret rc) const
    {
        switch (rc) {
        case LZMA_MEM_ERROR: throw std::bad_alloc();
        case LZMA_MEMLIMIT_ERROR:
            ThrowUnsupported(member_, "needs more memory to decode than the " + MebibytesText(kXzMemoryLimit) +
                                          " the library decodes with");
        case LZMA_OPTIONS_ERROR: ThrowUnsupported(member_, "uses settings that the library does not decode");
        default: ThrowDamaged(member_, "data is damaged");
        }
    }

    const MemberRecord& member_;
    lzma_stream stream_ = LZMA_STREAM_INIT;
    bool ended_ = false;
};

class LzmaDecoder final : public LzmaStream {
public:
    using LzmaStream::LzmaStream;

    Step Decode(std::span<const uint8_t> input, std::span<uint8_t> output, bool lastInput) override
    {
        Step step;
        if (headerHave_ < kLzmaHeaderSize) {
            const size_t take = std::min(input.size(), kLzmaHeaderSize - headerHave_);
            std::copy_n(input.begin(), take, header_.begin() + static_cast<ptrdiff_t>(headerHave_));
            headerHave_ += take;
            input = input.subspan(take);
            step.consumed = take;
            if (headerHave_ < kLzmaHeaderSize)
                return step;
            Start();
        }
        const Step run = Run(input, output, lastInput);
        step.consumed += run.consumed;
        step.produced = run.produced;
        return step;
    }

private:
    void Start()
    {
        LzmaSettings settings = ReadLzmaHeader(header_, member_);
        if (!settings.problem.empty())
            ThrowUnsupported(member_, settings.problem);
        options_ = settings.options;
        const lzma_filter filters[] = {{LZMA_FILTER_LZMA1EXT, &options_}, {LZMA_VLI_UNKNOWN, nullptr}};
        const lzma_ret rc = lzma_raw_decoder(&stream_, filters);
        if (rc != LZMA_OK)
            Fail(rc);
    }

    std::array<uint8_t, kLzmaHeaderSize> header_{};
    size_t headerHave_ = 0;
    lzma_options_lzma options_{}; // read by the decoder while it runs
};

class XzDecoder final : public LzmaStream {
public:
    explicit XzDecoder(const MemberRecord& member) : LzmaStream(member)
    {
        // One stream, no padding after it: more is trailing data.
        const lzma_ret rc = lzma_stream_decoder(&stream_, kXzMemoryLimit, 0);
        if (rc != LZMA_OK)
            Fail(rc);
    }

    Step Decode(std::span<const uint8_t> input, std::span<uint8_t> output, bool lastInput) override
    {
        return Run(input, output, lastInput);
    }
};

} // namespace

std::unique_ptr<Decoder> MakeLzmaDecoder(const MemberRecord& member)
{
    return std::make_unique<LzmaDecoder>(member);
}

std::unique_ptr<Decoder> MakeXzDecoder(const MemberRecord& member)
{
    return std::make_unique<XzDecoder>(member);
}

StreamStart LzmaStart(std::span<const uint8_t> start, const MemberRecord& member)
{
    const LzmaSettings settings = ReadLzmaHeader(start, member);
    if (!settings.problem.empty())
        return settings.problem;
    return StreamStart::Needing(settings.memory);
}

StreamStart XzStart(std::span<const uint8_t> start, const MemberRecord&)
{
    if (start.size() < LZMA_STREAM_HEADER_SIZE + 1)
        return "holds data too short for an XZ stream";
    lzma_stream_flags flags{};
    switch (lzma_stream_header_decode(&flags, start.data())) {
    case LZMA_OK: break;
    case LZMA_FORMAT_ERROR: return "holds data that is not an XZ stream";
    case LZMA_OPTIONS_ERROR: return "holds an XZ stream with settings that the library does not decode";
    default: // a damaged header is the decoder's to report
        return {};
    }
    // The first block's filters tell the memory its decoding takes (0: no
    // block, the index follows).
    const uint8_t headerSizeByte = start[LZMA_STREAM_HEADER_SIZE];
    lzma_block block{};
    block.header_size = lzma_block_header_size_decode(headerSizeByte);
    if (headerSizeByte == 0 || start.size() < LZMA_STREAM_HEADER_SIZE + block.header_size)
        return {};
    lzma_filter filters[LZMA_FILTERS_MAX + 1];
    block.version = 1;
    block.check = flags.check;
    block.filters = filters;
    switch (lzma_block_header_decode(&block, nullptr, start.data() + LZMA_STREAM_HEADER_SIZE)) {
    case LZMA_OK: break;
    case LZMA_OPTIONS_ERROR: return "holds an XZ stream with settings that the library does not decode";
    default: return {};
    }
    const uint64_t memory = lzma_raw_decoder_memusage(filters);
    lzma_filters_free(filters, nullptr);
    if (memory > kXzMemoryLimit)
        return "needs " + MebibytesText(memory) + " of memory to decode, more than the " +
               MebibytesText(kXzMemoryLimit) + " the library decodes with";
    return StreamStart::Needing(memory);
}

} // namespace unziplib
