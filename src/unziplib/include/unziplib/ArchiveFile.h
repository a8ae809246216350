// Read-only access to the archive file by offset. One object is used by one
// thread at a time; a copy reads the same open file through a read window
// of its own, for another thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "unziplib/UniqueFd.h"

namespace unziplib {

class ArchiveFile {
public:
    // Opens the archive; throws UnzipFailure(UNZIP_ERR_OPEN_ARCHIVE).
    explicit ArchiveFile(const std::string& path);
    ArchiveFile(const ArchiveFile& other);
    ArchiveFile& operator=(const ArchiveFile&) = delete;

    uint64_t Size() const noexcept { return size_; }
    const std::string& Path() const noexcept { return path_; }

    // Reads exactly length bytes at offset; a range past the end of the file
    // or a read error throws UnzipFailure with failureCode.
    void ReadExact(uint64_t offset, void* buffer, size_t length, int32_t failureCode) const;
    std::vector<uint8_t> ReadBytes(uint64_t offset, size_t length, int32_t failureCode) const;
    // ReadExact for a few bytes in a place visited once: one read of just
    // those bytes, the window left as it is.
    void ReadExactDirect(uint64_t offset, void* buffer, size_t length, int32_t failureCode) const;
    // Asks the kernel to start reading a range ahead of its use; a hint only.
    void Prefetch(uint64_t offset, uint64_t length) const noexcept;
    // Reads up to length bytes; returns how many (0 only at the end of file).
    size_t ReadSome(uint64_t offset, void* buffer, size_t length) const;
    // Reads length bytes, or fewer only where the file ends; returns how many.
    size_t ReadUpTo(uint64_t offset, void* buffer, size_t length) const;

    // Reads of at most this many bytes are served from a window of
    // kWindowSize bytes read in one call: local headers and small members
    // follow one another, so one system call covers many of them.
    static constexpr size_t kWindowedReadMax = 64 * 1024;
    static constexpr size_t kWindowSize = 256 * 1024;

private:
    void CheckRange(uint64_t offset, size_t length, int32_t failureCode) const;
    size_t ReadThroughWindow(uint64_t offset, void* buffer, size_t length) const;
    size_t ReadFromFile(uint64_t offset, void* buffer, size_t length) const;

    std::string path_;
    std::shared_ptr<const UniqueFd> file_; // shared by the copies
    int fd_ = -1;
    uint64_t size_ = 0;
    // The window: a copy of the file's bytes from windowStart_ on.
    mutable std::vector<uint8_t> window_;
    mutable uint64_t windowStart_ = 0;
    mutable size_t windowLength_ = 0;
};

} // namespace unziplib
