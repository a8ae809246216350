// A temporary file in the same folder, flushed, then moved over the name with
// MoveFileEx: a link at the name is replaced, not written through.
#include "platform/system/AtomicFile.h"

#include "platform/win32/WinApi.h"

#include <random>

namespace {

bool Failed(std::string& Error, const std::string& What)
{
    Error = What + ": system error " + std::to_string(::GetLastError());
    return false;
}

} // namespace

bool WriteFileAtomically(const std::string& Path, const std::string& Contents, std::string& Error)
{
    std::random_device random;
    std::string temporary;
    HANDLE file = INVALID_HANDLE_VALUE;
    // Up to 100 random names are tried; CREATE_NEW fails on a name that exists, so only
    // ERROR_FILE_EXISTS leads to another try and any other error ends the call.
    for (int attempt = 0; attempt < 100 && file == INVALID_HANDLE_VALUE; ++attempt) {
        temporary = Path + "." + std::to_string(random()) + ".tmp";
        // Share mode 0 keeps anyone else from opening the temporary file while it is written.
        file = ::CreateFileA(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE && ::GetLastError() != ERROR_FILE_EXISTS)
            return Failed(Error, "cannot create " + temporary);
    }
    if (file == INVALID_HANDLE_VALUE)
        return Failed(Error, "cannot create a file beside " + Path);
    DWORD written = 0;
    // A short write counts as failure, and FlushFileBuffers puts the data on disk before the file
    // is moved over Path.
    const bool ok = ::WriteFile(file, Contents.data(), static_cast<DWORD>(Contents.size()), &written, nullptr) &&
                    written == Contents.size() && ::FlushFileBuffers(file);
    ::CloseHandle(file);
    // MOVEFILE_WRITE_THROUGH returns only once the move is on disk; Failed runs before DeleteFileA
    // so the error text carries the failing call's code, not the delete's.
    if (!ok || !::MoveFileExA(temporary.c_str(), Path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        const bool failed = Failed(Error, "cannot write " + Path);
        ::DeleteFileA(temporary.c_str());
        return failed;
    }
    return true;
}
