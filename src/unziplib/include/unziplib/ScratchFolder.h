// A folder of the library's own inside the destination (staging or backup),
// created fresh under a random name and removed again, with what is left in
// it, when it goes out of scope. Entries are named by slot number; an entry
// may be a folder with a tree below it.
#pragma once

#include <cstddef>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "unziplib/ReservedNames.h"
#include "unziplib/UniqueFd.h"

namespace unziplib {

// The library's own folders in a destination: where members are staged, and
// where the entries they replace are kept until the commit is complete.
inline constexpr std::string_view kStagingPrefix = ".unziplib-staging-";
inline constexpr std::string_view kBackupPrefix = ".unziplib-backup-";
static_assert(IsReservedName(kStagingPrefix) && IsReservedName(kBackupPrefix));

// True for a name that a ScratchFolder with prefix takes: the prefix and 16
// lowercase hexadecimal digits.
bool IsScratchName(std::string_view name, std::string_view prefix) noexcept;

// Removes the folder name in parentFd and everything below it, never
// following a link (a link or file of that name is removed itself); true
// when all of it is gone.
bool RemoveFolderTree(int parentFd, const char* name) noexcept;

class ScratchFolder {
public:
    // prefix: kStagingPrefix or kBackupPrefix; avoid: names the folder must
    // not take. Throws UnzipFailure(UNZIP_ERR_WRITE).
    ScratchFolder(int rootFd, std::string_view prefix, const std::set<std::string>& avoid);
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    int Fd() const noexcept { return fd_.Get(); }
    int RootFd() const noexcept { return rootFd_; }
    const std::string& Name() const noexcept { return name_; }
    static std::string SlotName(size_t slot) { return std::to_string(slot); }

    // Records that a slot holds something to remove at the end.
    void Track(size_t slot) { Hold(slot, Held::Entry); }
    // The same for a folder, removed with everything in it.
    void TrackFolder(size_t slot) { Hold(slot, Held::Folder); }
    // Records that a slot's entry has been moved out.
    void Forget(size_t slot) noexcept
    {
        if (slot < held_.size())
            held_[slot] = Held::Nothing;
    }
    // Removes what is left and the folder; true when nothing is left behind.
    bool Remove() noexcept;
    // Leaves the folder and its contents where they are (nothing is removed).
    void Keep() noexcept { removed_ = true; }

private:
    enum class Held : unsigned char { Nothing, Entry, Folder };
    void Hold(size_t slot, Held what)
    {
        if (slot >= held_.size())
            held_.resize(slot + 1, Held::Nothing);
        held_[slot] = what;
    }

    int rootFd_;
    std::string name_;
    UniqueFd fd_;
    std::vector<Held> held_; // by slot: what to remove at the end
    bool removed_ = false;
};

} // namespace unziplib
