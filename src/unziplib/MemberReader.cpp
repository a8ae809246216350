#include "unziplib/MemberReader.h"

#include <zlib.h>

#include <algorithm>
#include <limits>
#include <new>

#include "unziplib/ArchiveFile.h"
#include "unziplib/CentralDirectory.h"
#include "unziplib/Failure.h"

namespace unziplib {

struct MemberReader::Inflater {
    z_stream stream{};
    bool ended = false;

    Inflater()
    {
        int rc = inflateInit2(&stream, -MAX_WBITS); // raw deflate, no zlib wrapper
        if (rc == Z_MEM_ERROR)
            throw std::bad_alloc();
        if (rc != Z_OK)
            throw UnzipFailure(UNZIP_ERR_INTERNAL, "the deflate decoder did not start");
    }
    ~Inflater() { inflateEnd(&stream); }
    Inflater(const Inflater &) = delete;
    Inflater &operator=(const Inflater &) = delete;
};

MemberReader::MemberReader(const ArchiveFile &archive, const MemberRecord &member, uint64_t dataOffset)
    : archive_(archive), member_(member), inputPos_(dataOffset), inputLeft_(member.compressedSize)
{
    if (dataOffset > archive.Size() || member.compressedSize > archive.Size() - dataOffset)
        throw UnzipFailure(UNZIP_ERR_DATA, member.name + ": the data runs past the end of the archive");
    crc_ = static_cast<uint32_t>(crc32_z(0, nullptr, 0));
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
    crc_ = static_cast<uint32_t>(crc32_z(crc_, out.data(), got));
    if (got == 0)
        Finish();
    return got;
}

size_t MemberReader::ReadStored(std::span<uint8_t> out)
{
    const size_t want = static_cast<size_t>(std::min<uint64_t>(out.size(), inputLeft_));
    if (want == 0)
        return 0;
    archive_.ReadExact(inputPos_, out.data(), want, UNZIP_ERR_DATA);
    inputPos_ += want;
    inputLeft_ -= want;
    return want;
}

size_t MemberReader::ReadDeflated(std::span<uint8_t> out)
{
    z_stream &zs = inflater_->stream;
    if (inflater_->ended)
        return 0;
    zs.next_out = out.data();
    zs.avail_out = static_cast<uInt>(std::min<size_t>(out.size(), std::numeric_limits<uInt>::max()));
    while (zs.avail_out > 0) {
        if (zs.avail_in == 0 && inputLeft_ > 0) {
            const size_t chunk = static_cast<size_t>(std::min<uint64_t>(input_.size(), inputLeft_));
            archive_.ReadExact(inputPos_, input_.data(), chunk, UNZIP_ERR_DATA);
            inputPos_ += chunk;
            inputLeft_ -= chunk;
            zs.next_in = input_.data();
            zs.avail_in = static_cast<uInt>(chunk);
        }
        const uInt availBefore = zs.avail_out;
        const uInt inBefore = zs.avail_in;
        int rc = inflate(&zs, Z_NO_FLUSH);
        if (rc == Z_STREAM_END) {
            inflater_->ended = true;
            if (zs.avail_in != 0 || inputLeft_ != 0)
                throw UnzipFailure(UNZIP_ERR_DATA, member_.name + ": the deflate stream ends before its data");
            break;
        }
        if (rc == Z_MEM_ERROR)
            throw std::bad_alloc();
        if (rc == Z_DATA_ERROR || rc == Z_NEED_DICT || rc == Z_STREAM_ERROR)
            throw UnzipFailure(UNZIP_ERR_DATA, member_.name + ": the deflate data is damaged");
        if (rc == Z_BUF_ERROR || (zs.avail_out == availBefore && zs.avail_in == inBefore)) {
            if (zs.avail_in == 0 && inputLeft_ == 0)
                throw UnzipFailure(UNZIP_ERR_DATA, member_.name + ": the deflate data ends early");
        }
    }
    return out.size() - zs.avail_out;
}

void MemberReader::Finish()
{
    if (member_.method == 8 && !inflater_->ended)
        throw UnzipFailure(UNZIP_ERR_DATA, member_.name + ": the deflate data ends early");
    if (produced_ != member_.uncompressedSize)
        throw UnzipFailure(UNZIP_ERR_SIZE, member_.name + ": the data is shorter than its declared size");
    if (crc_ != member_.crc32)
        throw UnzipFailure(UNZIP_ERR_CRC, member_.name);
    finished_ = true;
}

} // namespace unziplib
