#pragma once
// Small helpers shared by the tests: temporary folders, files, commands.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

// Names a table's test case in GoogleTest's messages by one of its fields,
// in place of the struct's bytes ("80-byte object <...>"). Stands after the
// struct, in its namespace.
#define UH_CASE_PRINTED_AS(Type, Field)                                                                                \
    [[maybe_unused]] inline void PrintTo(const Type& Case, std::ostream* Out)                                          \
    {                                                                                                                  \
        *Out << Case.Field;                                                                                            \
    }

namespace testsupport {

// A fresh folder under the system's temporary folder, removed with its
// contents when the object goes.
class TempDir {
public:
    explicit TempDir(std::string_view Prefix = "uh-test");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& Path() const { return path_; }
    std::filesystem::path operator/(const std::string& Name) const { return path_ / Name; }

private:
    std::filesystem::path path_;
};

// Restores the current folder when it goes.
class CurrentDirGuard {
public:
    CurrentDirGuard();
    ~CurrentDirGuard();

private:
    std::filesystem::path saved_;
};

// Sends standard error to a file while it lives; Lines() gives what came.
class StderrCapture {
public:
    StderrCapture();
    ~StderrCapture();
    StderrCapture(const StderrCapture&) = delete;
    StderrCapture& operator=(const StderrCapture&) = delete;
    std::vector<std::string> Lines() const;
    // Everything written so far, as it came.
    std::string Text() const;

private:
    int saved_ = -1;
    std::filesystem::path file_;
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
    return PollUntil(
        std::forward<Done>(done), [] { std::this_thread::sleep_for(std::chrono::milliseconds(10)); }, Limit);
}

std::string ReadFile(const std::filesystem::path& Path);
// Writes the file whole, with its folders, and gives it Mode.
void WriteFile(const std::filesystem::path& Path, const std::string& Bytes, unsigned Mode = 0644);

// Runs Body in a child process as an unprivileged user (nobody), as root
// may do what the test means to see refused, and gives what Body returned.
// Throws when the child cannot run so.
std::string AsAnotherUser(const std::function<std::string()>& Body);

// A copy of a program that every user can run, in a folder of its own that
// goes with the object: the build may lie in a private folder (a checkout in
// a 0700 home folder) that the user a test changes to cannot enter.
class ReachableCopy {
public:
    explicit ReachableCopy(const std::filesystem::path& Program);
    const std::filesystem::path& Path() const { return path_; }

private:
    TempDir dir_{"uh-reachable"};
    std::filesystem::path path_;
};

// Runs a command through the shell; returns its exit status and fails the
// calling test's expectations if it could not run.
int Run(const std::string& Command);
// What a shell command writes on standard output; throws when it fails.
std::string ShellOutput(const std::string& Command);
// Quotes a text for the shell.
std::string Quote(const std::string& Text);

// Writes an archive with Python's zipfile: each member a name and contents;
// a name ending in "/" is a folder (mode 0755: a folder its owner can
// enter, as archivers store them). Deflate unless Stored. Files carry the
// Unix mode 0644, or 0755 when their contents begin with "#!".
void MakeZipWithPython(const std::filesystem::path& Archive,
                       const std::vector<std::pair<std::string, std::string>>& Members, bool Stored = false);

// A text of N deterministic bytes that do not compress to nothing.
std::string PseudoRandomBytes(std::size_t N, std::uint32_t Seed = 1);

// Every file, folder and link below Root with its contents (or link
// target) and mode: equal trees give equal results.
std::vector<std::string> DescribeTree(const std::filesystem::path& Root);

} // namespace testsupport
