#pragma once

#include <cstdint>
#include <string>

enum class TSeekOrigin { Beginning, Current, End };

// A file opened for reading only and exclusively. On Linux no other exclusive
// opener may share it while it is open (an flock); on Windows it is shared
// with readers only (FILE_SHARE_READ), so nobody may write or delete it
// meanwhile, and a file held open for writing cannot be opened. Raises
// EFOpenError "Cannot open file %s" when the file cannot be opened or is held
// by another opener.
class TFileStream {
public:
    explicit TFileStream(const std::string& FileName);
    ~TFileStream();
    TFileStream(const TFileStream&) = delete;
    TFileStream& operator=(const TFileStream&) = delete;

    // Reads up to Count bytes; returns how many came (fewer at the end of the
    // file, and on a read error).
    std::int64_t Read(void* Buffer, std::int64_t Count);
    // Moves the reading position; returns the new position, or -1.
    std::int64_t Seek(std::int64_t Offset, TSeekOrigin Origin);
    std::int64_t Position();
    std::int64_t Size() const;

private:
    // A descriptor on Linux, a file handle on Windows; -1 when none.
    std::intptr_t handle_ = -1;
};
