// Owns one file descriptor and closes it when it goes out of scope.
#pragma once

#include <utility>

#include "unziplib/FileSystem.h"

namespace unziplib {

class UniqueFd {
public:
    UniqueFd() noexcept = default;
    explicit UniqueFd(int fd) noexcept : fd_(fd) {}
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept
    {
        if (this != &other) {
            Reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    ~UniqueFd() { Reset(); }

    int Get() const noexcept { return fd_; }
    bool Valid() const noexcept { return fd_ >= 0; }
    void Reset() noexcept
    {
        if (fd_ >= 0)
            fs::CloseDescriptor(fd_);
        fd_ = -1;
    }
    // Closes now and reports whether close succeeded (for written files).
    bool Close() noexcept
    {
        if (fd_ < 0)
            return true;
        int rc = fs::CloseDescriptor(std::exchange(fd_, -1));
        return rc == 0;
    }

private:
    int fd_ = -1;
};

} // namespace unziplib
