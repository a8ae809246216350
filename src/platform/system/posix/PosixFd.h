#pragma once
// A descriptor that closes when it goes, and a write that writes everything:
// for the POSIX twins that write files of their own.

#include <cerrno>
#include <string_view>
#include <unistd.h>

class TUniqueFd {
public:
    TUniqueFd() = default;
    explicit TUniqueFd(int Fd) : fd_(Fd) {}
    ~TUniqueFd() { Reset(); }
    TUniqueFd(TUniqueFd&& Other) noexcept : fd_(Other.fd_) { Other.fd_ = -1; }
    TUniqueFd& operator=(TUniqueFd&& Other) noexcept
    {
        if (this != &Other) {
            Reset(Other.fd_);
            Other.fd_ = -1;
        }
        return *this;
    }
    TUniqueFd(const TUniqueFd&) = delete;
    TUniqueFd& operator=(const TUniqueFd&) = delete;

    int Get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    void Reset(int Fd = -1)
    {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = Fd;
    }

private:
    int fd_ = -1;
};

inline bool WriteAll(int Fd, std::string_view Text)
{
    while (!Text.empty()) {
        const ssize_t n = ::write(Fd, Text.data(), Text.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        Text.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}
