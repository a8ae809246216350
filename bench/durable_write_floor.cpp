// durable-write-floor: what writing an extraction's output durably costs on
// this machine with no archive, no decoding and no checks, as the floor the
// benchmark holds the tools against.
//
//   durable-write-floor stream DIR BYTES
//       one file of BYTES bytes in DIR, written in 256 KiB writes, then one
//       fdatasync (the output of a large member, or of many written as one);
//   durable-write-floor files DIR LIST
//       the files that LIST names, one "SIZE PATH" a line, PATH relative to
//       DIR: their folders made, each file created and written, then one
//       syncfs of DIR's file system.
//
// The bytes are pseudo-random, so that no layer below gets them cheaper than
// an archive's real contents. Exits 0 on success, 64 for bad arguments and 74
// when a call fails (naming it on standard error).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr int kUsageExit = 64;
constexpr int kFailureExit = 74;
constexpr size_t kChunk = 256 * 1024;

[[noreturn]] void Fail(const std::string& what)
{
    std::fprintf(stderr, "durable-write-floor: %s: %s\n", what.c_str(), std::strerror(errno));
    std::exit(kFailureExit);
}

std::vector<uint8_t> PseudoRandomChunk()
{
    std::vector<uint8_t> bytes(kChunk);
    uint64_t x = 0x9E3779B97F4A7C15u;
    for (uint8_t& b : bytes) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        b = static_cast<uint8_t>(x >> 24);
    }
    return bytes;
}

class File {
public:
    File(int folder, const std::string& path)
        : fd_(::openat(folder, path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644)),
          path_(path)
    {
        if (fd_ < 0)
            Fail("cannot create " + path);
    }
    ~File()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    void Write(const std::vector<uint8_t>& chunk, uint64_t bytes)
    {
        while (bytes > 0) {
            const size_t want = static_cast<size_t>(bytes < chunk.size() ? bytes : chunk.size());
            const ssize_t n = ::write(fd_, chunk.data(), want);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                Fail("cannot write " + path_);
            bytes -= static_cast<uint64_t>(n);
        }
    }
    void DataSync()
    {
        if (::fdatasync(fd_) != 0)
            Fail("cannot sync " + path_);
    }
    void Close()
    {
        const int fd = fd_;
        fd_ = -1;
        if (::close(fd) != 0)
            Fail("cannot close " + path_);
    }

private:
    int fd_;
    std::string path_;
};

// Makes the folders above path inside folder, as many as are missing.
void MakeParents(int folder, const std::string& path)
{
    for (size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1)) {
        const std::string parent = path.substr(0, slash);
        if (::mkdirat(folder, parent.c_str(), 0755) != 0 && errno != EEXIST)
            Fail("cannot create the folder " + parent);
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 4 || (std::strcmp(argv[1], "stream") != 0 && std::strcmp(argv[1], "files") != 0)) {
        std::fprintf(stderr, "usage: durable-write-floor stream DIR BYTES\n"
                             "       durable-write-floor files DIR LIST\n");
        return kUsageExit;
    }
    const int folder = ::open(argv[2], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0)
        Fail(std::string("cannot open ") + argv[2]);
    const std::vector<uint8_t> chunk = PseudoRandomChunk();

    if (std::strcmp(argv[1], "stream") == 0) {
        char* end = nullptr;
        const uint64_t bytes = std::strtoull(argv[3], &end, 10);
        if (end == argv[3] || *end != '\0') {
            std::fprintf(stderr, "durable-write-floor: %s is not a number of bytes\n", argv[3]);
            return kUsageExit;
        }
        File file(folder, "stream.bin");
        file.Write(chunk, bytes);
        file.DataSync();
        file.Close();
    } else {
        std::ifstream list(argv[3]);
        if (!list)
            Fail(std::string("cannot read ") + argv[3]);
        std::string line;
        while (std::getline(list, line)) {
            std::istringstream fields(line);
            uint64_t size = 0;
            std::string path;
            if (!(fields >> size) || !std::getline(fields >> std::ws, path) || path.empty()) {
                std::fprintf(stderr, "durable-write-floor: a line of %s is not SIZE PATH: %s\n", argv[3], line.c_str());
                return kUsageExit;
            }
            MakeParents(folder, path);
            File file(folder, path);
            file.Write(chunk, size);
            file.Close();
        }
        if (::syncfs(folder) != 0)
            Fail(std::string("cannot sync the file system of ") + argv[2]);
    }
    ::close(folder);
    return 0;
}
