// Deflate through zlib, where ISA-L is not built (Windows): raw deflate, the
// CRC-32 checked separately as for ISA-L's decoder.
#include <zlib.h>

#include <algorithm>
#include <limits>
#include <new>

#include "unziplib/Decoder.h"

namespace unziplib {

namespace {

class DeflateDecoder final : public Decoder {
public:
    explicit DeflateDecoder(const MemberRecord& member) : member_(member)
    {
        if (::inflateInit2(&stream_, -MAX_WBITS) != Z_OK)
            throw std::bad_alloc();
    }
    ~DeflateDecoder() override { ::inflateEnd(&stream_); }
    DeflateDecoder(const DeflateDecoder&) = delete;
    DeflateDecoder& operator=(const DeflateDecoder&) = delete;

    Step Decode(std::span<const uint8_t> input, std::span<uint8_t> output, bool) override
    {
        if (ended_)
            return {0, 0};
        stream_.next_in = const_cast<Bytef*>(input.data());
        stream_.avail_in = static_cast<uInt>(std::min<size_t>(input.size(), std::numeric_limits<uInt>::max()));
        stream_.next_out = output.data();
        stream_.avail_out = static_cast<uInt>(std::min<size_t>(output.size(), std::numeric_limits<uInt>::max()));
        const uInt inBefore = stream_.avail_in;
        const uInt outBefore = stream_.avail_out;
        const int rc = ::inflate(&stream_, Z_NO_FLUSH);
        if (rc == Z_STREAM_END)
            ended_ = true;
        else if (rc == Z_MEM_ERROR)
            throw std::bad_alloc();
        else if (rc != Z_OK && rc != Z_BUF_ERROR)
            ThrowDamaged(member_, "data is damaged");
        return {inBefore - stream_.avail_in, outBefore - stream_.avail_out};
    }

    // zlib gives back the whole bytes it did not use when the stream ends:
    // nothing is held back.
    bool Ended() const noexcept override { return ended_; }

private:
    const MemberRecord& member_;
    z_stream stream_{};
    bool ended_ = false;
};

} // namespace

std::unique_ptr<Decoder> MakeDeflateDecoder(const MemberRecord& member)
{
    return std::make_unique<DeflateDecoder>(member);
}

} // namespace unziplib
