// bzip2 (method 12) through libbz2: one stream of blocks of at most
// 900 kB, decoded in under 4 MiB of memory.
#include <bzlib.h>

#include <algorithm>
#include <limits>
#include <new>

#include "unziplib/Decoder.h"

namespace unziplib {

namespace {

// The header digit counts blocks in units of 100000 bytes.
constexpr uint64_t kBzip2BaseMemory = 100000;
constexpr uint64_t kBzip2BlockUnit = 100000;

class Bzip2Decoder final : public Decoder {
public:
    // Small mode is off, so libbz2 uses its faster, larger-memory decoder. Running out of memory
    // surfaces as bad_alloc, not as damaged data.
    explicit Bzip2Decoder(const MemberRecord& member) : member_(member)
    {
        const int rc = BZ2_bzDecompressInit(&stream_, 0, 0);
        if (rc == BZ_MEM_ERROR)
            throw std::bad_alloc();
        if (rc != BZ_OK)
            ThrowDamaged(member_, "data cannot be decoded");
    }
    // Copying is deleted because two objects would end the same libbz2 state twice.
    ~Bzip2Decoder() override { BZ2_bzDecompressEnd(&stream_); }
    Bzip2Decoder(const Bzip2Decoder&) = delete;
    Bzip2Decoder& operator=(const Bzip2Decoder&) = delete;

    Step Decode(std::span<const uint8_t> input, std::span<uint8_t> output, bool) override
    {
        // libbz2 counts in unsigned, so larger spans are clamped, and the returned counts tell the
        // caller what is left to pass again.
        const auto inSize = static_cast<unsigned>(std::min<size_t>(input.size(), std::numeric_limits<unsigned>::max()));
        const auto outSize =
            static_cast<unsigned>(std::min<size_t>(output.size(), std::numeric_limits<unsigned>::max()));
        // libbz2's input field is non-const, so the const is cast away.
        stream_.next_in = const_cast<char*>(reinterpret_cast<const char*>(input.data()));
        stream_.avail_in = inSize;
        stream_.next_out = reinterpret_cast<char*>(output.data());
        stream_.avail_out = outSize;
        const int rc = BZ2_bzDecompress(&stream_);
        if (rc == BZ_MEM_ERROR)
            throw std::bad_alloc();
        if (rc != BZ_OK && rc != BZ_STREAM_END)
            ThrowDamaged(member_, "data is damaged");
        // Once the single stream ends, any input after it stays unconsumed and is not decoded.
        ended_ = rc == BZ_STREAM_END;
        // The counts are consumed and produced bytes: with 1000 bytes in and 200 left, 800 were
        // taken.
        return {inSize - stream_.avail_in, outSize - stream_.avail_out};
    }

    bool Ended() const noexcept override { return ended_; }

private:
    const MemberRecord& member_;
    bz_stream stream_{};
    bool ended_ = false;
};

} // namespace

std::unique_ptr<Decoder> MakeBzip2Decoder(const MemberRecord& member)
{
    return std::make_unique<Bzip2Decoder>(member);
}

// A block digit of 9 needs 100000 + 4·100000·9 = 3700000 bytes, under 4 MiB (4194304), and a digit
// of 1 needs 500000.
StreamStart Bzip2Start(std::span<const uint8_t> start, const MemberRecord&)
{
    // "BZh" and the block size, 1 to 9 hundred thousand bytes.
    if (start.size() < 4 || start[0] != 'B' || start[1] != 'Z' || start[2] != 'h' || start[3] < '1' || start[3] > '9')
        return "holds data that is not a bzip2 stream";
    // libbz2's decoder: 100 kB, and four bytes for each byte of a block.
    return StreamStart::Needing(kBzip2BaseMemory + 4 * kBzip2BlockUnit * static_cast<uint64_t>(start[3] - '0'));
}

} // namespace unziplib
