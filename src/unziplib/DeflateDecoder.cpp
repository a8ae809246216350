// Deflate through ISA-L's igzip, several times faster than zlib; its state
// keeps the window, so it is independent of the caller's buffers between
// calls.
#include <isa-l/igzip_lib.h>

#include <algorithm>
#include <limits>

#include "unziplib/Decoder.h"

namespace unziplib {

namespace {

class DeflateDecoder final : public Decoder {
public:
    explicit DeflateDecoder(const MemberRecord& member) : member_(member)
    {
        isal_inflate_init(&state_);
        state_.crc_flag = ISAL_DEFLATE; // raw deflate; the CRC-32 is checked separately
    }

    Step Decode(std::span<const uint8_t> input, std::span<uint8_t> output, bool) override
    {
        state_.next_in = const_cast<uint8_t*>(input.data());
        state_.avail_in = static_cast<uint32_t>(std::min<size_t>(input.size(), std::numeric_limits<uint32_t>::max()));
        state_.next_out = output.data();
        state_.avail_out = static_cast<uint32_t>(std::min<size_t>(output.size(), std::numeric_limits<uint32_t>::max()));
        const uint32_t inBefore = state_.avail_in;
        const uint32_t outBefore = state_.avail_out;
        const int rc = isal_inflate(&state_);
        if (rc < 0 || rc == ISAL_NEED_DICT)
            ThrowDamaged(member_, "data is damaged");
        return {inBefore - state_.avail_in, outBefore - state_.avail_out};
    }

    bool Ended() const noexcept override { return state_.block_state == ISAL_BLOCK_FINISH; }

    // The whole bytes the decoder holds in its bit reserve.
    uint64_t HeldBack() const noexcept override
    {
        return static_cast<uint64_t>(std::max<int32_t>(state_.read_in_length, 0) / 8);
    }

private:
    const MemberRecord& member_;
    inflate_state state_; // isal_inflate_init sets what the decoder reads
};

} // namespace

std::unique_ptr<Decoder> MakeDeflateDecoder(const MemberRecord& member)
{
    return std::make_unique<DeflateDecoder>(member);
}

} // namespace unziplib
