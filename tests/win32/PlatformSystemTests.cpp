// The Win32 twin of the platform's system services on real files and a real
// child process, under Wine: waiting on and closing process handles, the
// exclusive file stream, the INI reader with its buffer, and the file
// services.
//
//   platform_win32_tests [GoogleTest options]
//   platform_win32_tests --linger MILLISECONDS    (the child process)
#include "platform/system/Exceptions.h"
#include "platform/system/FileStream.h"
#include "platform/system/Files.h"
#include "platform/system/IniFile.h"
#include "platform/system/ProcessHandles.h"

#include "platform/win32/WinApi.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>

namespace {

// The full path of this test program, set in main before any test runs, so that StartLingering can
// start it again as a child.
std::string g_self;

// Skips both null and INVALID_HANDLE_VALUE, since CreateFileA reports failure with the latter and
// would otherwise have it closed.
struct HandleCloser {
    void operator()(HANDLE Handle) const
    {
        if (Handle && Handle != INVALID_HANDLE_VALUE)
            ::CloseHandle(Handle);
    }
};
using UniqueHandle = std::unique_ptr<void, HandleCloser>;

// The calls written without :: take a THandle number rather than a HANDLE, so the pointer is
// passed through uintptr_t.
THandle AsNumber(HANDLE Handle)
{
    return static_cast<THandle>(reinterpret_cast<std::uintptr_t>(Handle));
}

// A folder of its own under the user's temporary folder, removed with its
// files at the end.
class TempFolder {
public:
    TempFolder()
    {
        char base[MAX_PATH + 1];
        ::GetTempPathA(sizeof base, base);
        // Tries the suffixes 0, 1, 2 and so on until a folder is created that did not exist
        // before.
        for (unsigned i = 0; path_.empty(); ++i) {
            const std::string candidate =
                std::string(base) + "uh-platform-" + std::to_string(::GetCurrentProcessId()) + "-" + std::to_string(i);
            if (::CreateDirectoryA(candidate.c_str(), nullptr))
                path_ = candidate;
        }
    }
    // Clears one level only. Files are deleted, and a subfolder is removed only if it is already
    // empty. The "." and ".." entries also reach RemoveDirectoryA and fail there.
    ~TempFolder()
    {
        WIN32_FIND_DATAA found;
        const HANDLE search = ::FindFirstFileA((path_ + "\\*").c_str(), &found);
        if (search != INVALID_HANDLE_VALUE) {
            do {
                const std::string name = path_ + "\\" + found.cFileName;
                if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                    ::RemoveDirectoryA(name.c_str());
                else
                    ::DeleteFileA(name.c_str());
            } while (::FindNextFileA(search, &found));
            ::FindClose(search);
        }
        ::RemoveDirectoryA(path_.c_str());
    }
    std::string operator/(const std::string& Name) const { return path_ + "\\" + Name; }
    const std::string& Path() const { return path_; }

private:
    std::string path_;
};

void Write(const std::string& Path, const std::string& Text)
{
    // Binary mode keeps "\r\n" as written. The temporary stream is flushed and closed at the end
    // of the statement, before the caller reads the file.
    std::ofstream(Path, std::ios::binary) << Text;
}

// ---- process handles ----

UniqueHandle StartLingering(unsigned Milliseconds)
{
    // The path is quoted so spaces survive. CreateProcessA may write into the command-line buffer,
    // so it takes the string's non-const data().
    std::string commandLine = "\"" + g_self + "\" --linger " + std::to_string(Milliseconds);
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started{};
    if (!::CreateProcessA(g_self.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                          &started))
        return UniqueHandle(nullptr);
    ::CloseHandle(started.hThread);
    // Only the process handle is kept. The thread handle was closed above.
    return UniqueHandle(started.hProcess);
}

TEST(ProcessHandles, WaitTimesOutWhileTheProcessRunsAndEndsWithIt)
{
    // 600000 ms keeps the child alive well past both timed-out waits. TerminateProcess then ends
    // it with exit code 3.
    const UniqueHandle child = StartLingering(600000);
    ASSERT_TRUE(child) << "error " << ::GetLastError();
    EXPECT_EQ(WaitForSingleObject(AsNumber(child.get()), 0), WAIT_TIMEOUT);
    EXPECT_EQ(WaitForSingleObject(AsNumber(child.get()), 100), WAIT_TIMEOUT);
    ASSERT_TRUE(::TerminateProcess(child.get(), 3));
    EXPECT_EQ(WaitForSingleObject(AsNumber(child.get()), 60000), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(AsNumber(child.get()), 0), WAIT_OBJECT_0) << "an ended process stays signalled";
}

TEST(ProcessHandles, ClosedHandleFailsTheWaitAndTheSecondClose)
{
    const UniqueHandle child = StartLingering(0);
    ASSERT_TRUE(child) << "error " << ::GetLastError();
    // The duplicate has only SYNCHRONIZE access. Closing it through the platform leaves the
    // child's own handle for UniqueHandle to close.
    HANDLE duplicate = nullptr;
    ASSERT_TRUE(::DuplicateHandle(::GetCurrentProcess(), child.get(), ::GetCurrentProcess(), &duplicate, SYNCHRONIZE,
                                  FALSE, 0));
    const THandle number = AsNumber(duplicate);
    // The first close succeeds. After it the number no longer names a handle, so the wait fails
    // and a second close returns false.
    EXPECT_TRUE(CloseHandle(number));
    EXPECT_EQ(WaitForSingleObject(number, 0), WAIT_FAILED);
    EXPECT_FALSE(CloseHandle(number));
}

// ---- the exclusive file stream ----

TEST(FileStream, ReadsWhileOthersMayOnlyRead)
{
    TempFolder folder;
    const std::string name = folder / "archive.zip";
    Write(name, "0123456789");
    TFileStream stream(name);
    char buffer[4] = {};
    EXPECT_EQ(stream.Read(buffer, 4), 4);
    EXPECT_EQ(std::string(buffer, 4), "0123");
    // The size is the whole file, 10 bytes, even after 4 have been read.
    EXPECT_EQ(stream.Size(), 10);

    const UniqueHandle reader(::CreateFileA(name.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                            FILE_ATTRIBUTE_NORMAL, nullptr));
    EXPECT_NE(reader.get(), INVALID_HANDLE_VALUE) << "a reader that shares reading is no hindrance";
    // Denied while the stream is open, like the deletion below.
    const UniqueHandle writer(::CreateFileA(name.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    EXPECT_EQ(writer.get(), INVALID_HANDLE_VALUE) << "nobody may write while the stream is open";
    EXPECT_FALSE(DeleteFile(name)) << "nor delete the file";
}

TEST(FileStream, FileHeldForWritingCannotBeOpened)
{
    TempFolder folder;
    const std::string name = folder / "archive.zip";
    Write(name, "data");
    const UniqueHandle writer(::CreateFileA(name.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_NE(writer.get(), INVALID_HANDLE_VALUE);
    // The constructor must throw EFOpenError with the message "Cannot open file " followed by the
    // full path.
    try {
        TFileStream stream(name);
        FAIL() << "opened a file that another holds open for writing";
    } catch (const EFOpenError& e) {
        EXPECT_EQ(std::string(e.what()), "Cannot open file " + name);
    }
}

// ---- the INI reader ----

TEST(IniFile, ValuesAreCutToTheBufferAndMissingOnesGiveTheDefault)
{
    TempFolder folder;
    const std::string name = folder / "update.ini";
    // 2047 'b' and then 953 'c' make a 3000-character value. Only the first 2047 characters come
    // back.
    const std::string long3000 = std::string(2047, 'b') + std::string(953, 'c');
    Write(name, "[UpdateInfo]\r\nUpdateFilename=" + long3000 + "\r\nInstance=0x1A4\r\nName=\"Inventory\"\r\n");
    const TIniFile ini(name);
    EXPECT_EQ(ini.ReadString("UpdateInfo", "UpdateFilename", ""), std::string(2047, 'b'));
    // The value 0x1A4 is read as hexadecimal: 1*256 + 10*16 + 4 = 420.
    EXPECT_EQ(ini.ReadInteger("UpdateInfo", "Instance", 0), 420);
    EXPECT_EQ(ini.ReadString("updateinfo", "NAME", ""), "Inventory") << "names in any case, quotes taken off";
    EXPECT_EQ(ini.ReadString("UpdateInfo", "Executable", "<default>"), "<default>");
    // A file that does not exist gives the default, as a missing key does.
    EXPECT_EQ(TIniFile(folder / "missing.ini").ReadString("UpdateInfo", "Name", ""), "");
}

// ---- the file services ----

TEST(Files, ExistenceDeletionAndTheCurrentFolder)
{
    TempFolder folder;
    const std::string file = folder / "file.txt";
    const std::string sub = folder / "sub";
    Write(file, "x");
    ASSERT_TRUE(::CreateDirectoryA(sub.c_str(), nullptr));
    EXPECT_TRUE(FileExists(file));
    EXPECT_FALSE(DirectoryExists(file));
    EXPECT_TRUE(DirectoryExists(sub));
    EXPECT_FALSE(FileExists(sub)) << "a folder is not a file";
    EXPECT_FALSE(DeleteFile(sub)) << "a folder is never deleted";
    EXPECT_FALSE(DeleteFile(""));

    // The current folder belongs to the whole process, so it is restored before later tests run.
    const std::string before = GetCurrentDir();
    ASSERT_TRUE(SetCurrentDirectory(sub));
    // From folder\sub, "..\file.txt" resolves to folder\file.txt.
    EXPECT_EQ(ExpandFileName("..\\file.txt"), file) << "against the current folder, .. taken away";
    EXPECT_EQ(ExpandFileName(""), "");
    EXPECT_FALSE(SetCurrentDirectory(file)) << "a file cannot be entered";
    ASSERT_TRUE(SetCurrentDirectory(before));
    EXPECT_TRUE(DeleteFile(file));
    EXPECT_FALSE(FileExists(file));
    // Once the file is gone, a second delete returns false.
    EXPECT_FALSE(DeleteFile(file));
}

} // namespace

int main(int argc, char** argv)
{
    // The child mode is checked before GoogleTest sees the arguments. The child sleeps for the
    // given milliseconds and exits with 0.
    if (argc == 3 && std::strcmp(argv[1], "--linger") == 0) {
        ::Sleep(static_cast<DWORD>(std::atol(argv[2])));
        return 0;
    }
    char self[MAX_PATH];
    // GetModuleFileNameA returns the number of characters copied, which is used as the length of
    // the path.
    g_self.assign(self, ::GetModuleFileNameA(nullptr, self, sizeof self));
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
