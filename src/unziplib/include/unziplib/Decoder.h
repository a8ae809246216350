// The decoders of the compression methods the library reads besides
// stored data: one interface, so that every method streams through the
// same loop with the same bounds, size, CRC-32 and trailing-data checks
// (MemberReader), and a start check per method that runs before anything
// is written (Methods.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace unziplib {

struct MemberRecord;

// The largest history window (dictionary) a decoder is given: a member
// whose stream needs more is refused, so that memory stays bounded whatever
// the archive says. A stream never refers further back than its own output,
// so a dictionary is cut to the member's size where the format allows.
constexpr uint64_t kMaxDecoderWindow = 32u << 20;

class Decoder {
public:
    struct Step {
        size_t consumed = 0;
        size_t produced = 0;
    };
    virtual ~Decoder() = default;

    // Decodes from input into output; lastInput tells that no input follows
    // this. Throws UnzipFailure: UNZIP_ERR_DATA for damaged data,
    // UNZIP_ERR_METHOD for a stream with settings the library does not
    // decode (ThrowDamaged, ThrowUnsupported).
    virtual Step Decode(std::span<const uint8_t> input, std::span<uint8_t> output, bool lastInput) = 0;
    // True once the stream's end has been decoded.
    virtual bool Ended() const noexcept = 0;
    // Input that Decode took but the stream did not use (held in the
    // decoder's own reserve): trailing data once the stream has ended.
    virtual uint64_t HeldBack() const noexcept { return 0; }
};

// "<member>: the <method> <what>" ("data is damaged"), as UNZIP_ERR_DATA.
[[noreturn]] void ThrowDamaged(const MemberRecord& member, const std::string& what);
// "<member>: method N (<name>) <what>", as UNZIP_ERR_METHOD.
[[noreturn]] void ThrowUnsupported(const MemberRecord& member, const std::string& what);
// "a 64 MiB ..." style size for messages.
std::string MebibytesText(uint64_t bytes);

// The decoders; each checks nothing until data arrives.
std::unique_ptr<Decoder> MakeDeflateDecoder(const MemberRecord& member);
std::unique_ptr<Decoder> MakeBzip2Decoder(const MemberRecord& member);
std::unique_ptr<Decoder> MakeLzmaDecoder(const MemberRecord& member);
std::unique_ptr<Decoder> MakeXzDecoder(const MemberRecord& member);
std::unique_ptr<Decoder> MakeZstdDecoder(const MemberRecord& member);

// What the first bytes of a member's data (as many as kStreamStartBytes,
// fewer when the data is shorter) tell: what is wrong with the stream for
// this library (not a stream of the member's method, or one with settings
// the library does not decode), and otherwise the memory its decoder takes,
// where the start shows it. The bytes take in an XZ stream's header and its
// first block header, of at most 1,024 bytes.
constexpr size_t kStreamStartBytes = 12 + 1024;
struct StreamStart {
    StreamStart() = default;
    // A refusal, so that a check can return its reason as it is.
    StreamStart(std::string why) : problem(std::move(why)) {}
    StreamStart(const char* why) : problem(why) {}
    static StreamStart Needing(uint64_t bytes)
    {
        StreamStart start;
        start.memory = bytes;
        return start;
    }

    std::string problem;            // empty when nothing is wrong
    std::optional<uint64_t> memory; // the decoder's memory, when known
};
StreamStart Bzip2Start(std::span<const uint8_t> start, const MemberRecord& member);
StreamStart LzmaStart(std::span<const uint8_t> start, const MemberRecord& member);
StreamStart XzStart(std::span<const uint8_t> start, const MemberRecord& member);
StreamStart ZstdStart(std::span<const uint8_t> start, const MemberRecord& member);

} // namespace unziplib
