/*
 * Reads a file through one buffer: Read copies from it while the logical position lies inside and
 * otherwise calls Fill to reload from that position; SeekForward only moves the position, so a
 * skip reads nothing until the next Read.
 */
#include "BufferedFileReader.h"

#include <algorithm>
#include <cstring>
#include <limits>

BufferedFileReader::BufferedFileReader(const std::string& FileName, std::size_t BufferSize)
    : stream_(FileName),
      size_(stream_.Size()),
      buffer_(BufferSize)
{}

bool BufferedFileReader::Fill()
{
    if (stream_.Seek(position_, TSeekOrigin::Beginning) != position_)
        return false;
    bufferStart_ = position_;
    bufferLength_ = static_cast<std::size_t>(stream_.Read(buffer_.data(), static_cast<std::int64_t>(buffer_.size())));
    // A read of 0 bytes, at end of file, fails the fill and ends Read with what it copied.
    return bufferLength_ > 0;
}

std::int64_t BufferedFileReader::Read(void* Buffer, std::int64_t Count)
{
    auto* out = static_cast<unsigned char*>(Buffer);
    std::int64_t done = 0;
    while (done < Count) {
        const std::int64_t offset = position_ - bufferStart_;
        // With bytes 0 to 65535 buffered, position 70000 gives offset 70000, so the buffer is
        // refilled from there.
        if (offset < 0 || offset >= static_cast<std::int64_t>(bufferLength_)) {
            if (!Fill())
                break;
            continue;
        }
        const std::int64_t n = std::min<std::int64_t>(Count - done, static_cast<std::int64_t>(bufferLength_) - offset);
        std::memcpy(out + done, buffer_.data() + offset, static_cast<std::size_t>(n));
        done += n;
        position_ += n;
    }
    return done;
}

std::int64_t BufferedFileReader::SeekForward(std::int64_t Offset)
{
    // Checked before adding, so position_ + Offset cannot overflow.
    if (Offset < 0 || position_ > std::numeric_limits<std::int64_t>::max() - Offset)
        return -1;
    position_ += Offset;
    return position_;
}
