// The exclusive file stream: opened for reading, shared with readers only, so
// that while it is open nobody may write, replace or delete the file (and a
// file that someone holds open for writing cannot be opened).
#include "platform/system/FileStream.h"

#include "platform/system/Exceptions.h"

#include "platform/win32/WinApi.h"

#include <algorithm>

namespace {

HANDLE Native(std::intptr_t Handle)
{
    return reinterpret_cast<HANDLE>(Handle);
}

} // namespace

TFileStream::TFileStream(const std::string& FileName)
{
    const HANDLE file = ::CreateFileA(FileName.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        throw EFOpenError("Cannot open file " + FileName);
    handle_ = reinterpret_cast<std::intptr_t>(file);
}

TFileStream::~TFileStream()
{
    if (Native(handle_) != INVALID_HANDLE_VALUE)
        ::CloseHandle(Native(handle_));
}

std::int64_t TFileStream::Read(void* Buffer, std::int64_t Count)
{
    auto* p = static_cast<char*>(Buffer);
    std::int64_t done = 0;
    while (done < Count) {
        // ReadFile takes 32-bit counts.
        const DWORD chunk = static_cast<DWORD>(std::min<std::int64_t>(Count - done, 1 << 30));
        DWORD got = 0;
        if (!::ReadFile(Native(handle_), p + done, chunk, &got, nullptr) || got == 0)
            break;
        done += got;
    }
    return done;
}

std::int64_t TFileStream::Seek(std::int64_t Offset, TSeekOrigin Origin)
{
    const DWORD method = Origin == TSeekOrigin::Beginning ? FILE_BEGIN
                         : Origin == TSeekOrigin::Current ? FILE_CURRENT
                                                          : FILE_END;
    LARGE_INTEGER distance;
    distance.QuadPart = Offset;
    LARGE_INTEGER now;
    if (!::SetFilePointerEx(Native(handle_), distance, &now, method))
        return -1;
    return now.QuadPart;
}

std::int64_t TFileStream::Position()
{
    return Seek(0, TSeekOrigin::Current);
}

std::int64_t TFileStream::Size() const
{
    LARGE_INTEGER size;
    return ::GetFileSizeEx(Native(handle_), &size) ? size.QuadPart : 0;
}
