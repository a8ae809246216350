/*
 * Opens a file read-only and takes a non-blocking exclusive flock on it, so a second TFileStream
 * on the same file fails with EFOpenError while the first is alive. Read, Seek, Position and Size
 * then work directly on that descriptor, and the destructor's close releases the lock.
 */
#include "platform/system/FileStream.h"

#include "platform/system/Exceptions.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

TFileStream::TFileStream(const std::string& FileName)
{
    const int fd = open(FileName.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throw EFOpenError("Cannot open file " + FileName);
    // LOCK_NB makes a file already locked by another holder fail at once instead of waiting; the
    // descriptor is closed before the throw so it does not leak.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        close(fd);
        throw EFOpenError("Cannot open file " + FileName);
    }
    handle_ = fd;
}

TFileStream::~TFileStream()
{
    if (handle_ >= 0)
        close(static_cast<int>(handle_)); // also releases the lock
}

std::int64_t TFileStream::Read(void* Buffer, std::int64_t Count)
{
    auto* p = static_cast<char*>(Buffer);
    std::int64_t done = 0;
    // Loops because read may return fewer bytes than asked, and stops early at end of file (0) or
    // on any error other than EINTR, so the result can be less than Count.
    while (done < Count) {
        const ssize_t n = read(static_cast<int>(handle_), p + done, static_cast<std::size_t>(Count - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += n;
    }
    return done;
}

std::int64_t TFileStream::Seek(std::int64_t Offset, TSeekOrigin Origin)
{
    const int whence = Origin == TSeekOrigin::Beginning ? SEEK_SET
                       : Origin == TSeekOrigin::Current ? SEEK_CUR
                                                        : SEEK_END;
    return lseek(static_cast<int>(handle_), static_cast<off_t>(Offset), whence);
}

std::int64_t TFileStream::Position()
{
    return lseek(static_cast<int>(handle_), 0, SEEK_CUR);
}

std::int64_t TFileStream::Size() const
{
    struct stat st {};
    // A failed fstat reports 0, the same as an empty file.
    return fstat(static_cast<int>(handle_), &st) == 0 ? st.st_size : 0;
}
