/*
 * Reads byte ranges of one archive file through a descriptor opened once and shared by every copy
 * through file_, against a size fixed at opening. Reads of up to kWindowedReadMax bytes go through
 * a per-object window of kWindowSize bytes, refilled from the requested offset when a read falls
 * outside it, and larger reads go straight to the file. ReadExact and ReadExactDirect first check
 * the range against the size, then throw when the file yields fewer bytes. Only the window-based
 * path changes the window state.
 */
#include "unziplib/ArchiveFile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "unziplib/Failure.h"
#include "unziplib/FileSystem.h"

namespace unziplib {

ArchiveFile::ArchiveFile(const std::string& path) : path_(path)
{
    // Until the move below, the UniqueFd owns the descriptor, so a failed open leaves nothing
    // open.
    UniqueFd fd(fs::OpenFileForReading(path.c_str()));
    if (!fd.Valid())
        ThrowSystemFailure(UNZIP_ERR_OPEN_ARCHIVE, path, errno);
    // The raw descriptor is kept before the move, and file_ keeps it open for this object and for
    // all its copies.
    fd_ = fd.Get();
    file_ = std::make_shared<const UniqueFd>(std::move(fd));
    fs::EntryInfo info;
    if (fs::LookAtOpen(fd_, info) != 0)
        ThrowSystemFailure(UNZIP_ERR_OPEN_ARCHIVE, path, errno);
    if (info.type != fs::EntryType::File)
        throw UnzipFailure(UNZIP_ERR_OPEN_ARCHIVE, path + " is not a regular file");
    size_ = info.size;
    // Members are read front to back: a larger read-ahead window.
    fs::ExpectSequentialReads(fd_);
}

// The window is left out, so each copy fills its own and copies never share buffered bytes.
ArchiveFile::ArchiveFile(const ArchiveFile& other)
    : path_(other.path_),
      file_(other.file_),
      fd_(other.fd_),
      size_(other.size_)
{}

void ArchiveFile::Prefetch(uint64_t offset, uint64_t length) const noexcept
{
    // The hint is clamped to the end of the file: with a size of 100, offset 90 and length 50 ask
    // for 10 bytes.
    if (offset < size_ && length != 0)
        fs::ExpectReadSoon(fd_, offset, std::min(length, size_ - offset));
}

size_t ArchiveFile::ReadSome(uint64_t offset, void* buffer, size_t length) const
{
    if (offset >= size_ || length == 0)
        return 0;
    // An interrupted read is retried, and any other error throws with errno. A single call may
    // return fewer bytes than asked, and 0 only at the end of the file.
    for (;;) {
        ssize_t got = fs::ReadSomeAt(fd_, buffer, length, offset);
        if (got >= 0)
            return static_cast<size_t>(got);
        if (errno != EINTR)
            ThrowSystemFailure(UNZIP_ERR_READ_ARCHIVE, path_, errno);
    }
}

void ArchiveFile::ReadExact(uint64_t offset, void* buffer, size_t length, int32_t failureCode) const
{
    // The range is checked first, so a structure that overruns the file fails with the caller's
    // code rather than with a read error.
    CheckRange(offset, length, failureCode);
    if (ReadUpTo(offset, buffer, length) != length)
        throw UnzipFailure(UNZIP_ERR_READ_ARCHIVE, path_ + " ended early");
}

// This goes straight to the file, so the window is neither used nor disturbed.
void ArchiveFile::ReadExactDirect(uint64_t offset, void* buffer, size_t length, int32_t failureCode) const
{
    CheckRange(offset, length, failureCode);
    if (ReadFromFile(offset, buffer, length) != length)
        throw UnzipFailure(UNZIP_ERR_READ_ARCHIVE, path_ + " ended early");
}

void ArchiveFile::CheckRange(uint64_t offset, size_t length, int32_t failureCode) const
{
    // Written to avoid overflowing offset + length: with a size of 100, offset 90 and length 20
    // throw, while offset 100 and length 0 pass.
    if (offset > size_ || length > size_ - offset)
        throw UnzipFailure(failureCode,
                           "a structure runs past the end of the archive at offset " + std::to_string(offset));
}

size_t ArchiveFile::ReadUpTo(uint64_t offset, void* buffer, size_t length) const
{
    return length <= kWindowedReadMax ? ReadThroughWindow(offset, buffer, length)
                                      : ReadFromFile(offset, buffer, length);
}

size_t ArchiveFile::ReadThroughWindow(uint64_t offset, void* buffer, size_t length) const
{
    if (offset >= size_ || length == 0)
        return 0;
    // The request must lie wholly within the filled part of the window. The subtractions come only
    // after offset >= windowStart_ holds, so they cannot wrap.
    const bool inside = offset >= windowStart_ && offset - windowStart_ <= windowLength_ &&
                        length <= windowLength_ - (offset - windowStart_);
    if (!inside) {
        if (window_.empty())
            window_.resize(kWindowSize);
        // Without this, a throwing read would leave the old bytes labelled with the new start.
        windowLength_ = 0; // stays empty if the read throws
        windowStart_ = offset;
        // The window is refilled from the requested offset onward, up to kWindowSize or the end of
        // the file.
        windowLength_ =
            ReadFromFile(offset, window_.data(), static_cast<size_t>(std::min<uint64_t>(kWindowSize, size_ - offset)));
    }
    const size_t from = static_cast<size_t>(offset - windowStart_);
    // A window cut short by the end of the file can give fewer bytes than asked.
    const size_t count = std::min(length, windowLength_ - from);
    std::memcpy(buffer, window_.data() + from, count);
    return count;
}

size_t ArchiveFile::ReadFromFile(uint64_t offset, void* buffer, size_t length) const
{
    auto* out = static_cast<uint8_t*>(buffer);
    size_t done = 0;
    // ReadSome may return part of a range, so it loops until it has the whole length. A return of
    // 0 means the file ended, and the caller sees a count below length.
    while (done < length) {
        const size_t got = ReadSome(offset + done, out + done, length - done);
        if (got == 0)
            break;
        done += got;
    }
    return done;
}

std::vector<uint8_t> ArchiveFile::ReadBytes(uint64_t offset, size_t length, int32_t failureCode) const
{
    // The buffer is zero-filled, then filled by ReadExact, which throws rather than return a short
    // vector.
    std::vector<uint8_t> bytes(length);
    ReadExact(offset, bytes.data(), length, failureCode);
    return bytes;
}

} // namespace unziplib
