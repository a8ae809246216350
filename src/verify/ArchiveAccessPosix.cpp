// The archive is held by its descriptor: the member list and the library
// open /proc/self/fd/N, which is the checked file whatever is renamed into
// its place. Only an archive that no one but this user can write is taken:
// anyone who may write it could rewrite it in place after the check (with
// POSIX ACLs the group bits are the ACL's mask, so no named user or group
// can write either). The user themselves, or root, could change this program
// as well. The other safe form, a private sealed copy of the archive, would
// write every byte a second time and cost the archive's size in memory or on
// disk; this one costs nothing beyond the reading pass the hashes need.
#include "ArchiveAccess.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace verify::access {

namespace {

int OpenForReading(const std::string& Path)
{
    // No wait on a FIFO, no terminal taken over.
    return ::open(Path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
}

} // namespace

void Close(Native File)
{
    if (File >= 0)
        ::close(static_cast<int>(File));
}

SmallFile ReadSmallFile(const std::string& Path, std::size_t Limit, std::string& Text, std::string& Error)
{
    Text.clear();
    const int fd = OpenForReading(Path);
    if (fd < 0) {
        Error = std::strerror(errno);
        return errno == ENOENT || errno == ENOTDIR ? SmallFile::Missing : SmallFile::Failed;
    }
    char buffer[16 * 1024];
    while (Text.size() <= Limit) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            Error = std::strerror(errno);
            ::close(fd);
            return SmallFile::Failed;
        }
        if (got == 0)
            break;
        Text.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
    return SmallFile::Read;
}

Native OpenArchive(const std::string& Path, std::string& Refusal)
{
    const int fd = OpenForReading(Path);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0) {
        Refusal = Path + " cannot be opened (" + std::strerror(errno) + ")";
        if (fd >= 0)
            ::close(fd);
        return -1;
    }
    if (!S_ISREG(st.st_mode))
        Refusal = Path + " is not a regular file";
    else if (st.st_uid != ::geteuid())
        Refusal = Path + " belongs to another user, who could change it after it was checked";
    else if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        Refusal = Path + " can be written by other users, who could change it after it was checked";
    else
        return fd;
    ::close(fd);
    return -1;
}

std::int64_t ReadAt(Native File, void* Buffer, std::size_t Size, std::uint64_t Offset, std::string& Error)
{
    for (;;) {
        const ssize_t got = ::pread(static_cast<int>(File), Buffer, Size, static_cast<off_t>(Offset));
        if (got >= 0)
            return got;
        if (errno != EINTR) {
            Error = std::strerror(errno);
            return -1;
        }
    }
}

std::string NameForReading(Native File, const std::string&)
{
    return "/proc/self/fd/" + std::to_string(File);
}

} // namespace verify::access
