// Calls UNZIPLIB.DLL as the program does on Windows: the library loaded at
// run time, UnzipEntry found by ordinal 2 and called with the standard
// calling convention, the request filled as the update window fills it.
// Prints one line per event ("begin SIZE NAME", "step", "message CODE
// TEXT", "end") and then "result N", so that a test can read the run.
//
//   unziplib-dll-caller ARCHIVE DESTINATION [--hold NAME] [--throw]
//                       [--fill FILE MEMBER]
//
// --hold keeps DESTINATION\NAME open, shared for reading only, during the
// run (as a running program holds its own .exe); --throw throws out of the
// callback at the first member, which must come back out of UnzipEntry;
// --fill, when MEMBER begins, writes FILE until its disk is full, as another
// program taking the space in the middle of the update.
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>

#include "archive/UnzipLib.h"

namespace {

bool g_throw = false;
std::string g_fillFile;
std::string g_fillAt;

// A handle of a Windows file, closed when it goes.
class FileHandle {
public:
    explicit FileHandle(HANDLE handle) : handle_(handle) {}
    ~FileHandle()
    {
        if (Valid())
            ::CloseHandle(handle_);
    }
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    bool Valid() const { return handle_ != INVALID_HANDLE_VALUE; }
    HANDLE Get() const { return handle_; }

private:
    HANDLE handle_;
};

// Writes the file until the disk takes no more; the file stays.
void FillDisk(const std::string& path)
{
    const FileHandle file(
        ::CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.Valid()) {
        std::printf("cannot create %s (error %lu)\n", path.c_str(), ::GetLastError());
        return;
    }
    static const std::string block(64 * 1024, 'x');
    DWORD written = 0;
    uint64_t total = 0;
    for (DWORD piece = static_cast<DWORD>(block.size()); piece > 0; piece /= 2) // the last few bytes too
        while (::WriteFile(file.Get(), block.data(), piece, &written, nullptr) && written == piece)
            total += written;
    std::printf("filled %llu bytes\n", static_cast<unsigned long long>(total));
}

TUnzipBool UNZIP_CALL Report(const TUnzipCallbackInfo* info)
{
    switch (info->EventCode) {
    case UNZIP_EVENT_MEMBER_BEGIN:
        std::printf("begin %d %s\n", static_cast<int>(info->MemberSize), info->MessageText);
        if (g_throw)
            throw std::runtime_error("thrown by the callback");
        if (!g_fillFile.empty() && g_fillAt == info->MessageText)
            FillDisk(g_fillFile);
        break;
    case UNZIP_EVENT_MEMBER_STEP: std::printf("step\n"); break;
    case UNZIP_EVENT_BATCH_END: std::printf("end\n"); break;
    case UNZIP_EVENT_MESSAGE: {
        std::string text = info->MessageText;
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
            text.pop_back();
        std::printf("message %d %s\n", static_cast<int>(info->MessageCode), text.c_str());
        break;
    }
    default: std::printf("event %d\n", static_cast<int>(info->EventCode));
    }
    return UNZIP_FALSE;
}

using UnzipEntryProc = int32_t(UNZIP_CALL*)(TUnzipRequest*);

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr,
                     "usage: unziplib-dll-caller ARCHIVE DESTINATION [--hold NAME] [--throw] [--fill FILE MEMBER]\n");
        return 64;
    }
    const std::string archive = argv[1];
    const std::string destination = argv[2];
    std::string hold;
    for (int i = 3; i < argc; ++i) {
        if (std::strcmp(argv[i], "--hold") == 0 && i + 1 < argc)
            hold = argv[++i];
        else if (std::strcmp(argv[i], "--throw") == 0)
            g_throw = true;
        else if (std::strcmp(argv[i], "--fill") == 0 && i + 2 < argc) {
            g_fillFile = argv[++i];
            g_fillAt = argv[++i];
        }
    }
    const HMODULE library = ::LoadLibraryA("UNZIPLIB.DLL");
    if (library == nullptr) {
        std::fprintf(stderr, "cannot load UNZIPLIB.DLL (error %lu)\n", ::GetLastError());
        return 70;
    }
    const auto entry =
        reinterpret_cast<UnzipEntryProc>(reinterpret_cast<void (*)()>(::GetProcAddress(library, MAKEINTRESOURCEA(2))));
    if (entry == nullptr) {
        std::fprintf(stderr, "UNZIPLIB.DLL has no entry at ordinal 2\n");
        return 70;
    }
    if (!::SetCurrentDirectoryA(destination.c_str())) {
        std::fprintf(stderr, "cannot enter %s\n", destination.c_str());
        return 73;
    }
    const FileHandle held(hold.empty() ? INVALID_HANDLE_VALUE
                                       : ::CreateFileA(hold.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!hold.empty() && !held.Valid()) {
        std::fprintf(stderr, "cannot hold %s open\n", hold.c_str());
        return 73;
    }
    auto request = std::make_unique<TUnzipRequest>();
    std::memset(request.get(), 0, sizeof *request);
    char archiveName[256] = {};
    std::snprintf(archiveName, sizeof archiveName, "%s", archive.c_str());
    request->Requester = request.get();
    request->InterfaceVersion = UNZIP_INTERFACE_VERSION;
    request->CallbackProc = Report;
    request->AlwaysTrue = UNZIP_TRUE;
    request->DirNamesFlag = UNZIP_TRUE;
    request->OverwriteFlag = UNZIP_TRUE;
    request->FixedValue = UNZIP_FIXED_VALUE;
    request->ArchiveName = archiveName;
    int32_t result = 0;
    try {
        result = entry(request.get());
    } catch (const std::exception& error) {
        std::printf("exception %s\n", error.what());
        result = -1;
    }
    std::printf("result %d\n", static_cast<int>(result));
    std::fflush(stdout);
    ::FreeLibrary(library);
    return 0;
}
