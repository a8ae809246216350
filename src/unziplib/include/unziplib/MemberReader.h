// Streams one member's uncompressed bytes out of the archive: reads the
// stored or compressed data in bounded chunks, decodes it (Decoder.h), and
// checks the CRC-32 and size as the data passes. Never yields more than the
// declared size: a member whose data runs on is stopped at its size plus
// one byte. A compressed stream must end exactly where the member's data
// does.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace unziplib {

class ArchiveFile;
class Decoder;
struct MemberRecord;

class MemberReader {
public:
    static constexpr size_t kInputChunk = 256 * 1024;
    // A large member's data is asked for this far ahead of the decoder.
    static constexpr uint64_t kPrefetchWindow = 8 * 1024 * 1024;

    MemberReader(const ArchiveFile& archive, const MemberRecord& member, uint64_t dataOffset);
    ~MemberReader();
    MemberReader(const MemberReader&) = delete;
    MemberReader& operator=(const MemberReader&) = delete;

    // Fills up to out.size() bytes; returns 0 once the member has ended and
    // passed its checks. Throws UnzipFailure (UNZIP_ERR_DATA, UNZIP_ERR_SIZE,
    // UNZIP_ERR_CRC, UNZIP_ERR_READ_ARCHIVE, UNZIP_ERR_METHOD).
    size_t Read(std::span<uint8_t> out);
    // Reads on through this copy of the archive file: the one of the thread
    // that calls Read next (a copy's read window is its thread's own).
    void ReadThrough(const ArchiveFile& archive) noexcept { archive_ = &archive; }

private:
    size_t ReadStored(std::span<uint8_t> out);
    size_t ReadDecoded(std::span<uint8_t> out);
    void Finish();
    void FetchInput(void* buffer, size_t length);

    const ArchiveFile* archive_;
    const MemberRecord& member_;
    uint64_t inputPos_;
    uint64_t inputLeft_;
    uint64_t prefetchedTo_ = 0; // the data before this offset has been asked for
    uint64_t produced_ = 0;
    uint32_t crc_ = 0;
    bool finished_ = false;
    std::unique_ptr<Decoder> decoder_; // null for stored data
    std::vector<uint8_t> input_;
    size_t inputNext_ = 0;  // the first byte of input_ not yet taken by the decoder
    size_t inputAvail_ = 0; // bytes of input_ from there on
};

} // namespace unziplib
