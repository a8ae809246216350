// The exclusive file stream, the file services (delete, existence, current
// folder, sleep) and the trace channel, on real files and processes.
#include "platform/system/DebugChannel.h"
#include "platform/system/Exceptions.h"
#include "platform/system/FileStream.h"
#include "platform/system/Files.h"
#include "platform/system/ProcessHandles.h"
#include "platform/system/Sleep.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using testsupport::StderrCapture;
using testsupport::TempDir;
using testsupport::WriteFile;

// ---- TFileStream ----

class FileStreamTest : public testing::Test {
protected:
    void SetUp() override
    {
        // Byte i holds i % 251, so the values stay small and known: offset 14 holds 14, and offset
        // 1020 holds 1020 - 4 * 251 = 16. Each read below is checked against content_.substr at
        // the same offset.
        content_.resize(1024);
        for (std::size_t i = 0; i < content_.size(); ++i)
            content_[i] = static_cast<char>(i % 251);
        WriteFile(path_, content_);
    }

    // The message of the EFOpenError that opening Path raises, or "" when
    // it opens or raises something else.
    static std::string OpenError(const std::string& Path)
    {
        // The stream is built and destroyed inside the try. A successful open therefore closes the
        // file again before "" is returned, and later opens in the same test depend on that.
        try {
            TFileStream stream(Path);
        } catch (const EFOpenError& e) {
            // The reported class name is checked as well as the caught type, so the message always
            // comes from an EFOpenError.
            EXPECT_STREQ(e.ClassName(), "EFOpenError");
            return e.Message();
        }
        return "";
    }

    // Members are initialised in declaration order, and path_ is built from dir_, so dir_ must
    // stay declared above it.
    TempDir dir_;
    std::string path_ = dir_ / "archive.zip";
    std::string content_;
};

TEST_F(FileStreamTest, ReadsSeeksAndSizes)
{
    // Size is the 1024 bytes written by SetUp, and a fresh stream starts at position 0.
    TFileStream stream(path_);
    EXPECT_EQ(stream.Size(), 1024);
    EXPECT_EQ(stream.Position(), 0);

    char buffer[16] = {};
    ASSERT_EQ(stream.Read(buffer, 4), 4);
    EXPECT_EQ(std::string(buffer, 4), content_.substr(0, 4));
    EXPECT_EQ(stream.Position(), 4);

    // Current adds to the position left by the 4-byte read: 4 + 10 = 14.
    EXPECT_EQ(stream.Seek(10, TSeekOrigin::Current), 14);
    ASSERT_EQ(stream.Read(buffer, 2), 2);
    EXPECT_EQ(std::string(buffer, 2), content_.substr(14, 2));

    // End counts back from Size: 1024 - 4 = 1020. A 16-byte read from there can return only the
    // last 4 bytes.
    EXPECT_EQ(stream.Seek(-4, TSeekOrigin::End), 1020);
    EXPECT_EQ(stream.Read(buffer, sizeof buffer), 4) << "a read at the end brings what is left";
    EXPECT_EQ(std::string(buffer, 4), content_.substr(1020, 4));
    EXPECT_EQ(stream.Read(buffer, sizeof buffer), 0);

    EXPECT_EQ(stream.Seek(100, TSeekOrigin::Beginning), 100);
    // A target before the start is refused with -1 instead of a position.
    EXPECT_EQ(stream.Seek(-1, TSeekOrigin::Beginning), -1);
    EXPECT_EQ(stream.Position(), 100) << "a failed move leaves the position";
    // From Current at 100, a move of -200 would land at -100, so it fails in the same way and the
    // position stays at 100.
    EXPECT_EQ(stream.Seek(-200, TSeekOrigin::Current), -1);

    // Moving past the end is allowed and reports the new position; nothing
    // can be read there.
    EXPECT_EQ(stream.Seek(5000, TSeekOrigin::Beginning), 5000);
    EXPECT_EQ(stream.Read(buffer, sizeof buffer), 0);
    EXPECT_EQ(stream.Size(), 1024);
}

TEST_F(FileStreamTest, ReadsAWholeLargeFileInOneCall)
{
    const std::string big = dir_ / "big.bin";
    // The file is 3 MiB plus 17 bytes with a repeating (i * 7) & 0xFF pattern. Read must hand back
    // the whole requested count in one call, not a shorter partial read.
    std::string data(3 * 1024 * 1024 + 17, '\0');
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>((i * 7) & 0xFF);
    WriteFile(big, data);
    TFileStream stream(big);
    std::string back(data.size(), '\0');
    ASSERT_EQ(stream.Read(back.data(), static_cast<std::int64_t>(back.size())), static_cast<std::int64_t>(data.size()));
    EXPECT_EQ(back, data);
}

TEST_F(FileStreamTest, EmptyFileHasSizeZero)
{
    const std::string empty = dir_ / "empty";
    // WriteFile with "" makes a zero-length file. Opening it works, and Read returns 0 rather than
    // failing.
    WriteFile(empty, "");
    TFileStream stream(empty);
    char c;
    EXPECT_EQ(stream.Size(), 0);
    EXPECT_EQ(stream.Read(&c, 1), 0);
}

TEST_F(FileStreamTest, MissingFileRaisesEFOpenError)
{
    const std::string missing = dir_ / "missing.zip";
    // The message is "Cannot open file " followed by the path exactly as it was given.
    EXPECT_EQ(OpenError(missing), "Cannot open file " + missing);
    // It is a stream error, and an Exception of ours.
    EXPECT_THROW(TFileStream{missing}, EStreamError);
    EXPECT_THROW(TFileStream{missing}, Exception);
}

TEST_F(FileStreamTest, SecondOpenerInTheSameProcessIsRefused)
{
    {
        TFileStream first(path_);
        // While first is open, a second TFileStream on the same path in this process raises the
        // same EFOpenError as a missing file.
        EXPECT_EQ(OpenError(path_), "Cannot open file " + path_);
        // The refusal leaves the first one working.
        char buffer[3];
        EXPECT_EQ(first.Read(buffer, 3), 3);
    }
    // Closing the first one lets the next in.
    EXPECT_EQ(OpenError(path_), "");
}

TEST_F(FileStreamTest, LockHeldByAnotherProcessIsRefused)
{
    // ready carries one byte from the child once it has tried the lock. release is never written:
    // the parent closes its write end to let the child go.
    int ready[2];
    int release[2];
    ASSERT_EQ(pipe2(ready, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(release, O_CLOEXEC), 0);
    const pid_t holder = fork();
    ASSERT_GE(holder, 0);
    // The child opens its own descriptor, takes an exclusive non-blocking flock on it and reports
    // 'y' or 'n'. It then blocks, holding the lock, until release reaches end of file.
    if (holder == 0) {
        close(ready[0]);
        close(release[1]);
        const int fd = open(path_.c_str(), O_RDONLY);
        const char ok = fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0 ? 'y' : 'n';
        if (write(ready[1], &ok, 1) != 1)
            _exit(1);
        char c;
        // read returns 0 once the parent closes release[1], the last write end, because the child
        // closed its own copy above. Only EINTR makes it read again.
        while (read(release[0], &c, 1) < 0 && errno == EINTR) {}
        // _exit ends the forked copy without running the test framework's exit handlers or
        // flushing its buffers a second time.
        _exit(0);
    }
    // With ready[1] closed here, a child that exits without writing makes the read below return 0.
    // The ASSERT then fails instead of hanging.
    close(ready[1]);
    close(release[0]);
    char ok = 0;
    ASSERT_EQ(read(ready[0], &ok, 1), 1);
    ASSERT_EQ(ok, 'y') << "the other process could not take the lock";

    EXPECT_EQ(OpenError(path_), "Cannot open file " + path_);

    // Closing release[1] wakes the child, which exits and takes its descriptor and lock with it.
    // waitpid makes sure that has happened before the last open is tried.
    close(release[1]);
    int status = 0;
    ASSERT_EQ(waitpid(holder, &status, 0), holder);
    close(ready[0]);
    EXPECT_EQ(OpenError(path_), "") << "the lock went with the other process";
}

TEST_F(FileStreamTest, PlainReadersAreNoHindrance)
{
    // One ordinary reader opens before the exclusive stream and one after it. Both must succeed,
    // so the refusal applies between TFileStream openers only.
    std::ifstream before(path_, std::ios::binary);
    ASSERT_TRUE(before);
    TFileStream stream(path_);
    std::ifstream during(path_, std::ios::binary);
    EXPECT_TRUE(during);
    char c;
    EXPECT_EQ(stream.Read(&c, 1), 1);
}

// ---- file services ----

class FileServicesTest : public testing::Test {
protected:
    void SetUp() override
    {
        // The three links use absolute targets inside dir_. The dangling one points at "nowhere",
        // which is never created.
        WriteFile(file_, "content");
        ASSERT_EQ(mkdir(directory_.c_str(), 0755), 0);
        ASSERT_EQ(symlink(file_.c_str(), linkToFile_.c_str()), 0);
        ASSERT_EQ(symlink(directory_.c_str(), linkToDirectory_.c_str()), 0);
        ASSERT_EQ(symlink((dir_ / "nowhere").c_str(), danglingLink_.c_str()), 0);
    }

    // lstat does not follow links, so Exists reports a link itself, even a dangling one, unlike
    // FileExists.
    static bool Exists(const std::string& Path)
    {
        struct stat st {};
        return lstat(Path.c_str(), &st) == 0;
    }

    TempDir dir_;
    std::string file_ = dir_ / "file.txt";
    std::string directory_ = dir_ / "folder";
    std::string linkToFile_ = dir_ / "link-to-file";
    std::string linkToDirectory_ = dir_ / "link-to-folder";
    std::string danglingLink_ = dir_ / "dangling";
    std::string missing_ = dir_ / "missing";
};

TEST_F(FileServicesTest, ExistenceTestsTellFilesFromFolders)
{
    const struct {
        const char* name;
        std::string path;
        bool file;
        bool directory;
    } cases[] = {
        {"regular file", file_, true, false},
        {"directory", directory_, false, true},
        {"directory with a closing slash", directory_ + "/", false, true},
        {"link to a file", linkToFile_, true, false},
        {"link to a directory", linkToDirectory_, false, true},
        {"dangling link", danglingLink_, false, false},
        {"missing", missing_, false, false},
        {"below a file", file_ + "/x", false, false},
        {"empty name", "", false, false},
    };
    // FileExists and DirectoryExists judge a link by its target. A dangling link, a path through a
    // file and an empty name count as neither.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FileExists(c.path), c.file);
        EXPECT_EQ(DirectoryExists(c.path), c.directory);
    }
}

TEST_F(FileServicesTest, DeleteFileDeletesFilesOnly)
{
    // Success is reported only when something was removed. The repeat finds nothing and returns
    // false.
    EXPECT_TRUE(DeleteFile(file_));
    EXPECT_FALSE(Exists(file_));
    EXPECT_FALSE(DeleteFile(file_)) << "a second delete finds nothing";

    // DeleteFile returns false for a directory and leaves it in place.
    EXPECT_FALSE(DeleteFile(directory_));
    EXPECT_TRUE(DirectoryExists(directory_)) << "a directory is never deleted";

    // A link goes, not what it points at.
    WriteFile(file_, "again");
    // Deleting through the link removes only the link entry, so file_, rewritten just above, is
    // still there afterwards.
    EXPECT_TRUE(DeleteFile(linkToFile_));
    EXPECT_FALSE(Exists(linkToFile_));
    EXPECT_TRUE(FileExists(file_));

    EXPECT_FALSE(DeleteFile(missing_));
    EXPECT_FALSE(DeleteFile(""));
}

TEST_F(FileServicesTest, DeleteFileRemovesAFileThatIsOpen)
{
    // The stream stays open across the delete. TFileStream's lock does not stop DeleteFile, and
    // the name is gone while the stream lives on.
    TFileStream stream(file_);
    EXPECT_TRUE(DeleteFile(file_));
    EXPECT_FALSE(FileExists(file_));
}

TEST_F(FileServicesTest, SetCurrentDirectoryChangesItOnlyToADirectory)
{
    // The current directory belongs to the whole process and outlives this test. Every check
    // before the restore is an EXPECT, so a failure still reaches the restore at the end.
    const std::string start = GetCurrentDir();
    ASSERT_FALSE(start.empty());

    EXPECT_TRUE(SetCurrentDirectory(directory_));
    // GetCurrentDir must return exactly the string directory_ was built as.
    EXPECT_EQ(GetCurrentDir(), directory_);
    EXPECT_FALSE(FileExists("file.txt"));
    EXPECT_TRUE(FileExists("../file.txt")) << "relative names are taken against the new directory";

    // Both a missing path and a regular file are refused with false.
    EXPECT_FALSE(SetCurrentDirectory(missing_));
    EXPECT_FALSE(SetCurrentDirectory(file_));
    EXPECT_EQ(GetCurrentDir(), directory_) << "a failed change leaves the directory";

    ASSERT_TRUE(SetCurrentDirectory(start));
}

// A sleep lasts at least as long as asked, on the monotonic clock; 999 ms
// carries the nanoseconds past a whole second from almost any starting time.
TEST(SleepService, LastsAtLeastTheTimeAsked)
{
    // A zero-length sleep is included: it must return, and the elapsed time trivially meets 0 ms.
    for (const std::uint32_t ms : {0u, 1u, 999u}) {
        SCOPED_TRACE(ms);
        const auto start = std::chrono::steady_clock::now();
        Sleep(ms);
        // steady_clock is used so that changes to the wall clock cannot shorten the measured time.
        EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(ms));
    }
}

// ---- the trace channel ----

TEST(TraceChannel, WritesTheTextUpToItsFirstNulAndALineEnd)
{
    // The array holds an embedded NUL, so OutputDebugString sees only "before".
    static const char withNul[] = "before\0after";
    const std::string longText(100000, 'x');
    std::string text;
    {
        // The capture ends with its scope, before the checks run, so failure output goes to the
        // real stderr.
        StderrCapture capture;
        OutputDebugString("WaitForSingleObject returned 0");
        // An empty text still produces a record: a lone line end.
        OutputDebugString("");
        OutputDebugString(withNul);
        // A trailing \r is kept as it is, and \n is appended after it.
        OutputDebugString("line end kept\r");
        // The 100000-character text must come back whole.
        OutputDebugString(longText.c_str());
        text = capture.Text();
    }
    EXPECT_EQ(text, "WaitForSingleObject returned 0\n"
                    "\n"
                    "before\n"
                    "line end kept\r\n" +
                        longText + "\n");
}

TEST(TraceChannel, RecordsOfConcurrentWritersStayWhole)
{
    // Each record is "writer N " (9 characters) plus 200 copies of one letter, 209 characters in
    // all. Four writers each write theirs 500 times.
    constexpr int kThreads = 4;
    constexpr int kRecords = 500;
    std::string text;
    {
        StderrCapture capture;
        std::vector<std::thread> writers;
        for (int t = 0; t < kThreads; ++t)
            writers.emplace_back([t] {
                const std::string record =
                    "writer " + std::to_string(t) + " " + std::string(200, static_cast<char>('a' + t));
                for (int i = 0; i < kRecords; ++i)
                    OutputDebugString(record.c_str());
            });
        for (auto& w : writers)
            w.join();
        text = capture.Text();
    }
    // If every record arrives whole, exactly four distinct lines appear, each 500 times. Any
    // interleaving adds more distinct lines or changes the counts.
    std::map<std::string, int> seen;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);)
        ++seen[line];
    ASSERT_EQ(seen.size(), static_cast<std::size_t>(kThreads)) << "records were torn apart or mixed";
    for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ(seen["writer " + std::to_string(t) + " " + std::string(200, static_cast<char>('a' + t))], kRecords);
}

} // namespace
