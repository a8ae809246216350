// unziplib-extract: extracts an archive with the settings of the update
// window (folder names kept, existing files overwritten) and prints the
// library's messages.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "archive/UnzipLib.h"

namespace {

constexpr int kUsageExit = 64;
constexpr int kDestinationExit = 73;

bool g_verbose = false;

TUnzipBool UNZIP_CALL PrintEvent(const TUnzipCallbackInfo* info)
{
    if (info->EventCode != UNZIP_EVENT_MESSAGE)
        return UNZIP_FALSE;
    if (info->MessageCode != 0)
        std::fprintf(stderr, "unziplib-extract: error %d: %s\n", static_cast<int>(info->MessageCode),
                     info->MessageText);
    else
        std::printf("%s\n", info->MessageText);
    return UNZIP_FALSE;
}

void Usage()
{
    std::fprintf(stderr,
                 "usage: unziplib-extract [-v] ARCHIVE DIR\n"
                 "Extracts ARCHIVE into DIR, keeping folder names and replacing existing files,\n"
                 "all or nothing. DIR is created when it is missing (its parent must exist).\n"
                 "-v prints a line per member. Exit status: 0 on success, else the library's\n"
                 "error code (1-%d); %d for bad arguments, %d when DIR cannot be made or entered.\n",
                 UNZIP_ERROR_COUNT - 1, kUsageExit, kDestinationExit);
}

bool IsAbsolute(const std::string& path)
{
#ifdef _WIN32
    return path.front() == '/' || path.front() == '\\' || (path.size() > 1 && path[1] == ':');
#else
    return path.front() == '/';
#endif
}

bool MakeFolder(const char* dir)
{
#ifdef _WIN32
    return ::mkdir(dir) == 0;
#else
    return ::mkdir(dir, 0755) == 0;
#endif
}

} // namespace

int main(int argc, char** argv)
{
    int first = 1;
    if (argc > 1 && std::strcmp(argv[1], "-v") == 0) {
        g_verbose = true;
        first = 2;
    }
    if (argc - first != 2) {
        Usage();
        return kUsageExit;
    }
    std::string archive = argv[first];
    const char* dir = argv[first + 1];
    char* cwd = ::getcwd(nullptr, 0);
    if (cwd == nullptr) {
        std::fprintf(stderr, "unziplib-extract: cannot read the current folder: %s\n", std::strerror(errno));
        return kDestinationExit;
    }
    const std::string startFolder = cwd;
    std::free(cwd);
    if (!IsAbsolute(archive))
        archive = startFolder + "/" + archive;
    const bool made = MakeFolder(dir);
    if (!made && errno != EEXIST) {
        std::fprintf(stderr, "unziplib-extract: cannot create %s: %s\n", dir, std::strerror(errno));
        return kDestinationExit;
    }
    // A folder made for this run goes again when the run fails: the library
    // leaves it empty then.
    const auto removeIfMade = [&] {
        if (made)
            ::rmdir(dir);
    };
    if (::chdir(dir) != 0) {
        std::fprintf(stderr, "unziplib-extract: cannot enter %s: %s\n", dir, std::strerror(errno));
        removeIfMade();
        return kDestinationExit;
    }

    auto request = std::make_unique<TUnzipRequest>();
    std::memset(request.get(), 0, sizeof *request);
    request->InterfaceVersion = UNZIP_INTERFACE_VERSION;
    request->CallbackProc = PrintEvent;
    request->AlwaysTrue = UNZIP_TRUE;
    request->VerboseFlag = g_verbose ? UNZIP_TRUE : UNZIP_FALSE;
    request->DirNamesFlag = UNZIP_TRUE;
    request->OverwriteFlag = UNZIP_TRUE;
    request->FixedValue = UNZIP_FIXED_VALUE;
    request->ArchiveName = archive.data();
    request->SpecCount = 0;
    const int32_t result = UnzipEntry(request.get());
    std::fflush(stdout);
    if (result != UNZIP_OK && ::chdir(startFolder.c_str()) == 0)
        removeIfMade();
    return static_cast<int>(result);
}
