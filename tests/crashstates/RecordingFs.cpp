// uh-recording-fs: a FUSE file system that serves one file, "disk.img",
// backed by an image file, and records every write and every flush made to
// it, in the order they arrive, so that the disk states a power cut could
// leave can be rebuilt afterwards (what dm-log-writes does in the kernel).
//
//   uh-recording-fs IMAGE LOG MOUNTPOINT
//
// A loop device over MOUNTPOINT/disk.img turns a file system's block writes
// into writes here and its cache flushes into fsync calls (the loop device
// flushes its backing file). The log is a sequence of records:
//   'W' u64 offset, u32 length, then length bytes   a write
//   'F'                                            a flush (fsync)
// written through as they come; the daemon runs single-threaded, so the
// order is the order the device saw. Files are opened with direct I/O, so no
// page cache of this file system merges or reorders the device's writes.
#define FUSE_USE_VERSION 31

#include <fuse3/fuse.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr const char* kImageName = "/disk.img";

struct Recorder {
    int imageFd = -1;
    int logFd = -1;
    bool failed = false;
};

Recorder g_recorder;

bool WriteAll(int fd, const void* data, size_t size)
{
    const auto* bytes = static_cast<const unsigned char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd, bytes, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        bytes += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// One record; a log that cannot be written makes every later operation fail,
// so a recording with a gap is never taken for a whole one.
bool Record(char kind, uint64_t offset, const char* data, uint32_t length)
{
    std::vector<unsigned char> record(1);
    record[0] = static_cast<unsigned char>(kind);
    if (kind == 'W') {
        record.resize(1 + 8 + 4);
        std::memcpy(record.data() + 1, &offset, 8);
        std::memcpy(record.data() + 9, &length, 4);
        record.insert(record.end(), data, data + length);
    }
    if (!WriteAll(g_recorder.logFd, record.data(), record.size()))
        g_recorder.failed = true;
    return !g_recorder.failed;
}

bool IsImage(const char* path)
{
    return std::strcmp(path, kImageName) == 0;
}

int GetAttr(const char* path, struct stat* st, fuse_file_info*)
{
    std::memset(st, 0, sizeof *st);
    if (std::strcmp(path, "/") == 0) {
        st->st_mode = S_IFDIR | 0700;
        st->st_nlink = 2;
        return 0;
    }
    if (!IsImage(path))
        return -ENOENT;
    struct stat image {};
    if (::fstat(g_recorder.imageFd, &image) != 0)
        return -errno;
    st->st_mode = S_IFREG | 0600;
    st->st_nlink = 1;
    st->st_size = image.st_size;
    st->st_blocks = image.st_blocks;
    st->st_blksize = 4096;
    return 0;
}

int ReadDir(const char* path, void* buffer, fuse_fill_dir_t fill, off_t, fuse_file_info*, fuse_readdir_flags)
{
    if (std::strcmp(path, "/") != 0)
        return -ENOENT;
    fill(buffer, ".", nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
    fill(buffer, "..", nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
    fill(buffer, kImageName + 1, nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
    return 0;
}

int Open(const char* path, fuse_file_info* fi)
{
    if (!IsImage(path))
        return -ENOENT;
    fi->direct_io = 1;
    fi->keep_cache = 0;
    return 0;
}

int Read(const char*, char* buffer, size_t size, off_t offset, fuse_file_info*)
{
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::pread(g_recorder.imageFd, buffer + done, size - done, offset + static_cast<off_t>(done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return -errno;
        if (n == 0)
            break;
        done += static_cast<size_t>(n);
    }
    return static_cast<int>(done);
}

int Write(const char*, const char* data, size_t size, off_t offset, fuse_file_info*)
{
    if (!Record('W', static_cast<uint64_t>(offset), data, static_cast<uint32_t>(size)))
        return -EIO;
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::pwrite(g_recorder.imageFd, data + done, size - done, offset + static_cast<off_t>(done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return n < 0 ? -errno : -EIO;
        done += static_cast<size_t>(n);
    }
    return static_cast<int>(done);
}

int Fsync(const char*, int, fuse_file_info*)
{
    return Record('F', 0, nullptr, 0) ? 0 : -EIO;
}

// Neither discards nor preallocation: the device then writes zeros itself,
// and those writes are recorded like any other.
int Fallocate(const char*, int, off_t, off_t, fuse_file_info*)
{
    return -EOPNOTSUPP;
}

int Truncate(const char* path, off_t, fuse_file_info*)
{
    return IsImage(path) ? -EPERM : -ENOENT;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: uh-recording-fs IMAGE LOG MOUNTPOINT\n");
        return 64;
    }
    g_recorder.imageFd = ::open(argv[1], O_RDWR | O_CLOEXEC);
    if (g_recorder.imageFd < 0) {
        std::fprintf(stderr, "uh-recording-fs: cannot open %s: %s\n", argv[1], std::strerror(errno));
        return 66;
    }
    g_recorder.logFd = ::open(argv[2], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (g_recorder.logFd < 0) {
        std::fprintf(stderr, "uh-recording-fs: cannot create %s: %s\n", argv[2], std::strerror(errno));
        return 73;
    }
    fuse_operations ops{};
    ops.getattr = GetAttr;
    ops.readdir = ReadDir;
    ops.open = Open;
    ops.read = Read;
    ops.write = Write;
    ops.fsync = Fsync;
    ops.fallocate = Fallocate;
    ops.truncate = Truncate;
    // Foreground, single-threaded: one request at a time, in arrival order.
    std::string program = argv[0];
    std::string foreground = "-f";
    std::string single = "-s";
    std::string mountPoint = argv[3];
    std::vector<char*> args = {program.data(), foreground.data(), single.data(), mountPoint.data()};
    const int result = fuse_main(static_cast<int>(args.size()), args.data(), &ops, nullptr);
    ::close(g_recorder.logFd);
    ::close(g_recorder.imageFd);
    return g_recorder.failed ? 74 : result;
}
