/*
 * Streams one member's data out of the archive, either stored or through a decoder, and checks it
 * along the way. The constructor checks that the data lies inside the archive and chooses the
 * path. Read caps each call, hands it to ReadStored or ReadDecoded, counts the bytes and folds
 * them into a running CRC-32. FetchInput does every read of the archive and advances inputPos_ and
 * inputLeft_, prefetching ahead for large members. The first Read that yields nothing runs Finish,
 * which checks the stream's end, the size and the CRC. Once Finish passes, Read returns 0.
 */
#include "unziplib/MemberReader.h"

#include <algorithm>
#include <string>

#include "unziplib/ArchiveFile.h"
#include "unziplib/CentralDirectory.h"
#include "unziplib/Crc32.h"
#include "unziplib/Decoder.h"
#include "unziplib/Failure.h"
#include "unziplib/Methods.h"

namespace unziplib {

MemberReader::MemberReader(const ArchiveFile& archive, const MemberRecord& member, uint64_t dataOffset)
    : archive_(&archive),
      member_(member),
      inputPos_(dataOffset),
      inputLeft_(member.compressedSize)
{
    // Written as a subtraction so that offset plus size cannot overflow. The data must fit between
    // dataOffset and the archive's end.
    if (dataOffset > archive.Size() || member.compressedSize > archive.Size() - dataOffset)
        throw UnzipFailure(UNZIP_ERR_DATA, member.name + ": the data runs past the end of the archive");
    if (member.method != 0) {
        decoder_ = MakeDecoder(member);
        // Sized at least one byte, even for an empty compressed member, so the buffer's data
        // pointer is usable. It is at most kInputChunk.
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
    const size_t got = decoder_ ? ReadDecoded(out) : ReadStored(out);
    produced_ += got;
    if (produced_ > member_.uncompressedSize)
        throw UnzipFailure(UNZIP_ERR_SIZE, member_.name + ": the data is longer than its declared size");
    // A read of nothing is taken as the end, so Finish's checks run at that point.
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

size_t MemberReader::ReadDecoded(std::span<uint8_t> out)
{
    if (decoder_->Ended())
        return 0;
    size_t produced = 0;
    int stalls = 0;
    while (produced < out.size()) {
        // Refills only once the decoder has used up all the buffered input.
        if (inputAvail_ == 0 && inputLeft_ > 0) {
            const size_t chunk = static_cast<size_t>(std::min<uint64_t>(input_.size(), inputLeft_));
            FetchInput(input_.data(), chunk);
            inputNext_ = 0;
            inputAvail_ = chunk;
        }
        // lastInput turns true once the member's whole compressed size has been fetched.
        const Decoder::Step step = decoder_->Decode(std::span<const uint8_t>(input_.data() + inputNext_, inputAvail_),
                                                    out.subspan(produced), inputLeft_ == 0);
        inputNext_ += step.consumed;
        inputAvail_ -= step.consumed;
        produced += step.produced;
        if (decoder_->Ended()) {
            // Bytes the compressed size counts that the stream does not use.
            const uint64_t unused = inputAvail_ + inputLeft_ + decoder_->HeldBack();
            if (unused != 0)
                ThrowDamaged(member_, "stream ends " + std::to_string(unused) + (unused == 1 ? " byte" : " bytes") +
                                          " before the end of the member's data");
            break;
        }
        // No progress in either direction. If no input is left, the stream has been cut short.
        // Otherwise a third stall in a row is taken as damage.
        if (step.consumed == 0 && step.produced == 0) {
            if (inputAvail_ == 0 && inputLeft_ == 0)
                ThrowDamaged(member_, "data ends early");
            if (++stalls > 2)
                ThrowDamaged(member_, "data is damaged");
        } else {
            stalls = 0;
        }
    }
    return produced;
}

// Reads the next length bytes of the member's data; keeps the read-ahead of
// a large member a window in front, so that a cold archive streams in while
// the decoder works.
void MemberReader::FetchInput(void* buffer, size_t length)
{
    const uint64_t end = inputPos_ + inputLeft_;
    // Only members larger than the window prefetch. A new prefetch starts once reading comes
    // within half a window of where the last one stopped. It reaches a window past the read
    // position, or the data's end if that is closer.
    if (member_.compressedSize > kPrefetchWindow && prefetchedTo_ < end &&
        inputPos_ + kPrefetchWindow / 2 >= prefetchedTo_) {
        const uint64_t from = std::max(prefetchedTo_, inputPos_);
        const uint64_t to = std::min(end, inputPos_ + kPrefetchWindow);
        archive_->Prefetch(from, to - from);
        prefetchedTo_ = to;
    }
    archive_->ReadExact(inputPos_, buffer, length, UNZIP_ERR_DATA);
    inputPos_ += length;
    inputLeft_ -= length;
}

void MemberReader::Finish()
{
    // The checks run in order, so an unfinished stream is reported before any size or CRC
    // mismatch.
    if (decoder_ && !decoder_->Ended())
        ThrowDamaged(member_, "data ends early");
    if (produced_ != member_.uncompressedSize)
        throw UnzipFailure(UNZIP_ERR_SIZE, member_.name + ": the data is shorter than its declared size");
    if (crc_ != member_.crc32)
        throw UnzipFailure(UNZIP_ERR_CRC, member_.name);
    finished_ = true;
}

} // namespace unziplib
