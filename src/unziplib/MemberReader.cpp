#include "unziplib/MemberReader.h"

#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>

#include <algorithm>
#include <limits>
#include <new>

#include "unziplib/ArchiveFile.h"
#include "unziplib/CentralDirectory.h"
#include "unziplib/Failure.h"

namespace unziplib {

// ISA-L's streaming decoder for raw deflate. Its state keeps the window,
// so it is independent of the caller's buffers between calls.
struct MemberReader::Inflater {
    inflate_state state; // isal_inflate_init sets what the decoder reads

    Inflater()
    {
        isal_inflate_init(&state);
        state.crc_flag = ISAL_DEFLATE; // raw deflate; the CRC-32 is checked separately
    }

    bool Ended() const noexcept { return state.block_state == ISAL_BLOCK_FINISH; }
    // Input handed to the decoder that it has not used: what is left in its
    // buffer and the whole bytes it holds in its bit reserve.
    uint64_t Unused() const noexcept
    {
        return state.avail_in + static_cast<uint64_t>(std::max<int32_t>(state.read_in_length, 0) / 8);
    }
};

namespace {

uint32_t Crc32(uint32_t crc, const uint8_t *data, size_t size)
{
    // crc32_gzip_refl takes a 64-bit length: one call for any buffer.
    return crc32_gzip_refl(crc, data, size);
}

} // namespace

MemberReader::MemberReader(const ArchiveFile &archive, const MemberRecord &member, uint64_t dataOffset)
    : archive_(archive), member_(member), inputPos_(dataOffset), inputLeft_(member.compressedSize)
{
    if (dataOffset > archive.Size() || member.compressedSize > archive.Size() - dataOffset)
        throw UnzipFailure(UNZIP_ERR_DATA, member.name + ": the data runs past the end of the archive");
    crc_ = 0;
    if (member.method == 8) {
        inflater_ = std::make_unique<Inflater>();
        input_.resize(static_cast<size_t>(std::min<uint64_t>(kInputChunk, std::max<uint64_t>(inputLeft_, 1))));
    } else if (member.compressedSize != member.uncompressedSize) {
        throw UnzipFailure(UNZIP_ERR_SIZE, member.name + ": a stored member's two sizes differ");
    }
}

MemberReader::~MemberReader() = default;

size_t MemberReader::Read(std::span<uint8_t> out)
{
    if (finished_ || out.empty())
        return 0;
    // Room for one byte past the declared size, so that running on shows.
    const uint64_t room = member_.uncompressedSize - produced_ + 1;
    if (out.size() > room)
        out = out.first(static_cast<size_t>(room));
    const size_t got = member_.method == 8 ? ReadDeflated(out) : ReadStored(out);
    produced_ += got;
    if (produced_ > member_.uncompressedSize)
        throw UnzipFailure(UNZIP_ERR_SIZE, member_.name + ": the data is longer than its declared size");
    if (got == 0)
        Finish();
    else
        crc_ = Crc32(crc_, out.data(), got);
    return got;
}

size_t MemberReader::ReadStored(std::span<uint8_t> out)
{
    const size_t want = static_cast<size_t>(std::min<uint64_t>(out.size(), inputLeft_));
    if (want == 0)
        return 0;
    FetchInput(out.data(), want);
    return want;
}

size_t MemberReader::ReadDeflated(std::span<uint8_t> out)
{
    inflate_state &st = inflater_->state;
    if (inflater_->Ended())
        return 0;
    st.next_out = out.data();
    st.avail_out = static_cast<uint32_t>(std::min<size_t>(out.size(), std::numeric_limits<uint32_t>::max()));
    int stalls = 0;
    while (st.avail_out > 0) {
        if (st.avail_in == 0 && inputLeft_ > 0) {
            const size_t chunk = static_cast<size_t>(std::min<uint64_t>(input_.size(), inputLeft_));
            FetchInput(input_.data(), chunk);
            st.next_in = input_.data();
            st.avail_in = static_cast<uint32_t>(chunk);
        }
        const uint32_t outBefore = st.avail_out;
        const uint32_t inBefore = st.avail_in;
        const int rc = isal_inflate(&st);
        if (rc < 0 || rc == ISAL_NEED_DICT)
            throw UnzipFailure(UNZIP_ERR_DATA, member_.name + ": the deflate data is damaged");
        if (inflater_->Ended()) {
            if (inflater_->Unused() != 0 || inputLeft_ != 0)
                throw UnzipFailure(UNZIP_ERR_DATA, member_.name + ": the deflate stream ends before its data");
            break;
        }
        if (st.avail_out == outBefore && st.avail_in == inBefore) {
            if (st.avail_in == 0 && inputLeft_ == 0)
                throw UnzipFailure(UNZIP_ERR_DATA, member_.name + ": the deflate data ends early");
            if (++stalls > 2)
                throw UnzipFailure(UNZIP_ERR_DATA, member_.name + ": the deflate data is damaged");
        } else {
            stalls = 0;
        }
    }
    return out.size() - st.avail_out;
}

// Reads the next length bytes of the member's data; keeps the read-ahead of
// a large member a window in front, so that a cold archive streams in while
// the decoder works.
void MemberReader::FetchInput(void *buffer, size_t length)
{
    const uint64_t end = inputPos_ + inputLeft_;
    if (member_.compressedSize > kPrefetchWindow && prefetchedTo_ < end &&
        inputPos_ + kPrefetchWindow / 2 >= prefetchedTo_) {
        const uint64_t from = std::max(prefetchedTo_, inputPos_);
        const uint64_t to = std::min(end, inputPos_ + kPrefetchWindow);
        archive_.Prefetch(from, to - from);
        prefetchedTo_ = to;
    }
    archive_.ReadExact(inputPos_, buffer, length, UNZIP_ERR_DATA);
    inputPos_ += length;
    inputLeft_ -= length;
}

void MemberReader::Finish()
{
    if (member_.method == 8 && !inflater_->Ended())
        throw UnzipFailure(UNZIP_ERR_DATA, member_.name + ": the deflate data ends early");
    if (produced_ != member_.uncompressedSize)
        throw UnzipFailure(UNZIP_ERR_SIZE, member_.name + ": the data is shorter than its declared size");
    if (crc_ != member_.crc32)
        throw UnzipFailure(UNZIP_ERR_CRC, member_.name);
    finished_ = true;
}

} // namespace unziplib
