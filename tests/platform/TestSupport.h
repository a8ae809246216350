#pragma once
// Small helpers shared by the platform layer's tests: a scratch directory,
// whole-file reads and writes, a capture of standard error, and a bounded poll.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <thread>
#include <unistd.h>

namespace platform_test {

// A fresh directory, removed with everything in it at the end of the scope.
class TempDir {
public:
    TempDir()
    {
        std::string base = testing::TempDir();
        if (base.empty() || base.back() != '/')
            base += '/';
        std::string pattern = base + "uh-platform-XXXXXX";
        if (!mkdtemp(pattern.data()))
            throw std::runtime_error("mkdtemp failed for " + pattern);
        path_ = std::filesystem::canonical(pattern);
    }
    ~TempDir()
    {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& Path() const { return path_; }
    std::string operator/(const std::string& Name) const { return (path_ / Name).string(); }

private:
    std::filesystem::path path_;
};

inline void WriteFile(const std::string& Path, const std::string& Content)
{
    std::ofstream out(Path, std::ios::binary | std::ios::trunc);
    out << Content;
    if (!out)
        throw std::runtime_error("cannot write " + Path);
}

inline std::string ReadFile(const std::string& Path)
{
    std::ifstream in(Path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Sends standard error into a temporary file while it lives; Text() gives what
// was written so far.
class StderrCapture {
public:
    StderrCapture()
    {
        std::fflush(stderr);
        file_ = std::tmpfile();
        saved_ = dup(STDERR_FILENO);
        if (!file_ || saved_ < 0 || dup2(fileno(file_), STDERR_FILENO) < 0)
            throw std::runtime_error("cannot capture standard error");
    }
    ~StderrCapture()
    {
        Restore();
        std::fclose(file_);
    }
    StderrCapture(const StderrCapture&) = delete;
    StderrCapture& operator=(const StderrCapture&) = delete;

    std::string Text()
    {
        std::fflush(stderr);
        std::string text;
        char buffer[4096];
        for (off_t at = 0;;) {
            const ssize_t n = pread(fileno(file_), buffer, sizeof buffer, at);
            if (n <= 0)
                break;
            text.append(buffer, static_cast<std::size_t>(n));
            at += n;
        }
        return text;
    }

    void Restore()
    {
        if (saved_ >= 0) {
            std::fflush(stderr);
            dup2(saved_, STDERR_FILENO);
            close(saved_);
            saved_ = -1;
        }
    }

private:
    std::FILE* file_ = nullptr;
    int saved_ = -1;
};

// Calls Step and tests Done until Done holds or Limit has passed; returns Done.
template <class Done, class Step>
bool PollUntil(Done&& done, Step&& step, std::chrono::milliseconds Limit = std::chrono::seconds(10))
{
    const auto deadline = std::chrono::steady_clock::now() + Limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return done();
        step();
    }
    return true;
}

template <class Done>
bool PollUntil(Done&& done, std::chrono::milliseconds Limit = std::chrono::seconds(10))
{
    return PollUntil(std::forward<Done>(done), [] { std::this_thread::sleep_for(std::chrono::milliseconds(10)); }, Limit);
}

} // namespace platform_test
