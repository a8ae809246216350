// The Win32 twin of the library's file-system calls, on a real folder under
// Wine: names in UTF-8 become UTF-16 and come back, moves replace or refuse
// to, the read-only attribute follows the Unix mode, a file held open by
// another handle is not moved away, the destination's lock is one holder's,
// and names Windows cannot hold are refused.
#include <gtest/gtest.h>

#include <windows.h>

#include <cerrno>
#include <set>
#include <string>

#include "unziplib/FileSystem.h"
#include "unziplib/UniqueFd.h"

namespace {

using namespace unziplib;

// A fresh folder in the temporary folder, removed with what it holds.
class TempFolder : public ::testing::Test {
protected:
    // Each test gets a new folder named from the process id and a counter, for example
    // uh-fs-4321-3 for the third fixture in process 4321, so no two tests share one. The folder is
    // made current before fs::OpenCurrentFolder is called, and every later call names entries
    // relative to folder_.
    void SetUp() override
    {
        wchar_t base[MAX_PATH + 1];
        ASSERT_NE(::GetTempPathW(MAX_PATH + 1, base), 0u);
        path_ = std::wstring(base) + L"uh-fs-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
                std::to_wstring(++count_);
        // A failed ASSERT leaves SetUp early, and GoogleTest then does not run the test body.
        ASSERT_TRUE(::CreateDirectoryW(path_.c_str(), nullptr));
        ASSERT_TRUE(::SetCurrentDirectoryW(path_.c_str()));
        folder_ = UniqueFd(fs::OpenCurrentFolder());
        ASSERT_TRUE(folder_.Valid());
    }
    // The descriptor is closed and the process moved to the temporary folder before the removal,
    // because Windows does not remove a folder that is still open or is the current directory.
    void TearDown() override
    {
        folder_.Reset();
        wchar_t temp[MAX_PATH + 1];
        ::GetTempPathW(MAX_PATH + 1, temp);
        ::SetCurrentDirectoryW(temp);
        Remove(path_);
    }
    // Removes depth first. The read-only attribute is cleared before each delete because
    // DeleteFileW fails on a read-only file. Any failure is ignored, so a leftover entry only
    // leaves the folder behind.
    static void Remove(const std::wstring& path)
    {
        WIN32_FIND_DATAW data;
        const HANDLE find = ::FindFirstFileW((path + L"\\*").c_str(), &data);
        if (find != INVALID_HANDLE_VALUE) {
            do {
                const std::wstring name = data.cFileName;
                // Without this skip the recursion would enter the folder itself and its parent.
                if (name == L"." || name == L"..")
                    continue;
                const std::wstring child = path + L"\\" + name;
                ::SetFileAttributesW(child.c_str(), FILE_ATTRIBUTE_NORMAL);
                if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                    Remove(child);
                else
                    ::DeleteFileW(child.c_str());
            } while (::FindNextFileW(find, &data));
            ::FindClose(find);
        }
        ::RemoveDirectoryW(path.c_str());
    }
    // A failing ASSERT here returns only from this helper, and the test goes on. The mode is a
    // Unix mode, and the file must be fully written and synced.
    void Write(const char* name, const std::string& text, uint32_t mode = 0644)
    {
        UniqueFd fd(fs::CreateFileAt(folder_.Get(), name, mode));
        ASSERT_TRUE(fd.Valid()) << name << ": " << fs::ErrorText(errno);
        ASSERT_EQ(fs::WriteSome(fd.Get(), text.data(), text.size()), static_cast<ssize_t>(text.size()));
        ASSERT_EQ(fs::SyncWrittenFile(fd.Get()), 0);
    }
    // Distinct markers let a failed EXPECT_EQ show whether the file was missing or unreadable. A
    // single read of up to 256 bytes covers the short texts these tests write.
    std::string Read(const char* name)
    {
        UniqueFd fd(fs::OpenFileForReadingAt(folder_.Get(), name));
        if (!fd.Valid())
            return "<missing>";
        char buffer[256];
        const ssize_t got = fs::ReadSome(fd.Get(), buffer, sizeof buffer);
        return got < 0 ? "<error>" : std::string(buffer, static_cast<size_t>(got));
    }
    // A set makes the comparison independent of listing order. The entry type passed to the lambda
    // is ignored.
    std::set<std::string> Names()
    {
        std::set<std::string> names;
        EXPECT_EQ(fs::ListFolder(folder_.Get(), [&](const char* name, const fs::EntryType*) { names.insert(name); }),
                  0);
        return names;
    }

    std::wstring path_;
    UniqueFd folder_;
    // Shared by every fixture derived from TempFolder, WindowsNames included. It is never reset,
    // so names stay unique within one process.
    static inline int count_ = 0;
};

TEST_F(TempFolder, NamesInUtf8ComeBackFromTheListing)
{
    // The bytes are UTF-8 for e acute, u umlaut and the euro sign. The same name is checked in the
    // listing and, as UTF-16, through the Windows API.
    const std::string name = "caf\xc3\xa9 \xc3\xbc"
                             "ber \xe2\x82\xac.txt";
    Write(name.c_str(), "x");
    EXPECT_EQ(Names(), std::set<std::string>{name});
    // Windows sees the UTF-16 name, not the UTF-8 bytes.
    EXPECT_NE(::GetFileAttributesW((path_ + L"\\caf\u00e9 \u00fcber \u20ac.txt").c_str()), INVALID_FILE_ATTRIBUTES);
}

TEST_F(TempFolder, RenameReplacesAndRenameNoReplaceRefuses)
{
    Write("old", "old");
    Write("new", "new");
    Write("other", "other");
    // Moving onto an existing name must fail with EEXIST and leave the target untouched. Only the
    // later plain RenameAt replaces it.
    EXPECT_EQ(fs::RenameNoReplaceAt(folder_.Get(), "new", folder_.Get(), "old"), -1);
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(Read("old"), "old");
    EXPECT_EQ(fs::RenameAt(folder_.Get(), "new", folder_.Get(), "old"), 0);
    EXPECT_EQ(Read("old"), "new");
    EXPECT_EQ(fs::RenameNoReplaceAt(folder_.Get(), "other", folder_.Get(), "free"), 0);
    // "new" moved onto "old" and "other" moved to "free", so exactly two names remain.
    EXPECT_EQ(Names(), (std::set<std::string>{"free", "old"}));
}

TEST_F(TempFolder, ModeWithoutWriteBitsIsTheReadOnlyAttributeAndStillDeletes)
{
    // Mode 0444 has no write bits, so every write bit in the mode read back must be clear. The
    // file must still be removable.
    Write("locked", "data", 0444);
    fs::EntryInfo info;
    ASSERT_EQ(fs::LookAt(folder_.Get(), "locked", info), 0);
    EXPECT_EQ(info.type, fs::EntryType::File);
    EXPECT_EQ(info.mode & 0222, 0u);
    EXPECT_EQ(info.size, 4u);
    EXPECT_EQ(fs::RemoveFileAt(folder_.Get(), "locked"), 0);
    // Set through the file's own descriptor, as the library sets a staged
    // file's mode: both ways.
    UniqueFd fd(fs::CreateFileAt(folder_.Get(), "changed", 0644));
    ASSERT_TRUE(fd.Valid());
    ASSERT_EQ(fs::SetModeOf(fd.Get(), 0400), 0);
    ASSERT_EQ(fs::LookAt(folder_.Get(), "changed", info), 0);
    EXPECT_EQ(info.mode & 0222, 0u);
    ASSERT_EQ(fs::SetModeOf(fd.Get(), 0644), 0);
    ASSERT_EQ(fs::LookAt(folder_.Get(), "changed", info), 0);
    EXPECT_NE(info.mode & 0200, 0u);
    // The file is made read-only again before it is closed, so the removal below also covers a
    // read-only file.
    ASSERT_EQ(fs::SetModeOf(fd.Get(), 0400), 0);
    fd.Reset();
    EXPECT_EQ(fs::RemoveFileAt(folder_.Get(), "changed"), 0);
    EXPECT_TRUE(Names().empty());
}

TEST_F(TempFolder, TimesAreSetToTheSecond)
{
    UniqueFd fd(fs::CreateFileAt(folder_.Get(), "dated", 0644));
    ASSERT_TRUE(fd.Valid());
    // The time is whole seconds since the Unix epoch and must come back exactly.
    ASSERT_EQ(fs::SetTimeOf(fd.Get(), 1700000000), 0);
    fd.Reset();
    fs::EntryInfo info;
    ASSERT_EQ(fs::LookAt(folder_.Get(), "dated", info), 0);
    EXPECT_EQ(info.modTime, 1700000000);
    // A folder's time through the folder's own handle; a file is no folder.
    ASSERT_EQ(fs::MakeFolderAt(folder_.Get(), "folder"), 0);
    const int64_t time = 1600000000;
    ASSERT_EQ(fs::SetFolderModeAndTimeAt(folder_.Get(), "folder", 0755, &time), 0);
    ASSERT_EQ(fs::LookAt(folder_.Get(), "folder", info), 0);
    EXPECT_EQ(info.modTime, time);
    // A file given to the folder call is refused with -1.
    EXPECT_EQ(fs::SetFolderModeAndTimeAt(folder_.Get(), "dated", 0755, &time), -1);
}

TEST_F(TempFolder, AFileHeldOpenWithoutDeleteSharingIsNotMovedAway)
{
    Write("running.exe", "old");
    // The handle shares reading but not deletion, as a running program's image is held, so the
    // library's rename must fail.
    const HANDLE held = ::CreateFileW((path_ + L"\\running.exe").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    const int rc = fs::RenameNoReplaceAt(folder_.Get(), "running.exe", folder_.Get(), "aside");
    // errno is copied at once, before CloseHandle and the checks run other code.
    const int error = errno;
    ::CloseHandle(held);
    EXPECT_EQ(rc, -1);
    EXPECT_TRUE(error == EBUSY || error == EACCES) << fs::ErrorText(error);
    // The message for this case must contain "in use", whichever errno is chosen.
    EXPECT_NE(fs::ErrorText(error).find("in use"), std::string::npos) << fs::ErrorText(error);
    EXPECT_EQ(Read("running.exe"), "old");
}

TEST_F(TempFolder, TheLockHasOneHolderUntilItIsReleased)
{
    std::string holder;
    const int lock = fs::LockFolder(folder_.Get(), holder);
    ASSERT_GE(lock, 0);
    UniqueFd second(fs::OpenCurrentFolder());
    ASSERT_TRUE(second.Valid());
    // A second descriptor on the same folder is refused with EWOULDBLOCK while the first lock is
    // held. After UnlockFolder the second descriptor gets the lock.
    EXPECT_EQ(fs::LockFolder(second.Get(), holder), -1);
    EXPECT_EQ(errno, EWOULDBLOCK);
    fs::UnlockFolder(folder_.Get(), lock, false);
    const int again = fs::LockFolder(second.Get(), holder);
    EXPECT_GE(again, 0);
    fs::UnlockFolder(second.Get(), again, false);
}

TEST_F(TempFolder, FoldersAreMadeListedAndRemoved)
{
    ASSERT_EQ(fs::MakeFolderAt(folder_.Get(), "sub"), 0);
    // Making an existing folder again fails with EEXIST.
    EXPECT_EQ(fs::MakeFolderAt(folder_.Get(), "sub"), -1);
    EXPECT_EQ(errno, EEXIST);
    UniqueFd sub(fs::OpenFolderAt(folder_.Get(), "sub"));
    ASSERT_TRUE(sub.Valid());
    UniqueFd file(fs::CreateFileAt(sub.Get(), "inner", 0644));
    ASSERT_TRUE(file.Valid());
    // The file is closed before it is treated as a folder and removed.
    file.Reset();
    EXPECT_EQ(fs::OpenFolderAt(sub.Get(), "inner"), -1);
    EXPECT_EQ(errno, ENOTDIR);
    // A folder that still holds "inner" is not removed (ENOTEMPTY). It is removed only after
    // "inner" is gone.
    EXPECT_EQ(fs::RemoveFolderAt(folder_.Get(), "sub"), -1);
    EXPECT_EQ(errno, ENOTEMPTY);
    EXPECT_EQ(fs::RemoveFileAt(sub.Get(), "inner"), 0);
    EXPECT_EQ(fs::RemoveFolderAt(folder_.Get(), "sub"), 0);
}

// Deriving from TempFolder gives each parameter its own fresh folder.
class WindowsNames : public TempFolder, public ::testing::WithParamInterface<const char*> {};

TEST_P(WindowsNames, AreRefusedAndNothingIsMade)
{
    // Only the file call is checked for EINVAL. The empty listing shows that neither call left
    // anything behind.
    EXPECT_EQ(fs::CreateFileAt(folder_.Get(), GetParam(), 0644), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(fs::MakeFolderAt(folder_.Get(), GetParam()), -1);
    EXPECT_TRUE(Names().empty());
}

INSTANTIATE_TEST_SUITE_P(Table, WindowsNames,
                         ::testing::Values("CON", "nul.txt", "Com1", "LPT9.log", "a:stream", "dot.", "space ", "star*",
                                           "pipe|", "quote\""),
                         [](const ::testing::TestParamInfo<const char*>& p) {
                             // Each character that is not a letter or digit becomes an underscore,
                             // and the index is appended so labels stay unique. For example,
                             // "a:stream" at index 4 becomes a_stream_4.
                             std::string label;
                             for (const char* c = p.param; *c; ++c)
                                 label += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
                             return label + "_" + std::to_string(p.index);
                         });

} // namespace
