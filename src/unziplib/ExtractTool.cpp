// unziplib-extract: extracts an archive with the settings of the update
// window (folder names kept, existing files overwritten) and prints the
// library's messages; with a public key or a SHA-256 it first verifies the
// archive as the helper does.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "archive/UnzipLib.h"
#include "verify/ArchiveCheck.h"

namespace {

// The tool's own exit statuses, listed in Usage next to the library's error codes.
constexpr int kUsageExit = 64;
constexpr int kDestinationExit = 73;
constexpr int kRefusedExit = 65;

bool g_verbose = false;

// Only message events are printed: those with a nonzero code go to stderr as errors, the rest to
// stdout. Every event gets UNZIP_FALSE.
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
                 "usage: unziplib-extract [-v] [--public-key KEY] [--signature FILE] [--sha256 HEX] ARCHIVE DIR\n"
                 "Extracts ARCHIVE into DIR, keeping folder names and replacing existing files,\n"
                 "all or nothing. DIR is created when it is missing (its parent must exist).\n"
                 "-v prints a line per member. --public-key (a minisign public key; may be given\n"
                 "more than once) asks for ARCHIVE to be signed by one of the keys (the signature\n"
                 "in FILE, by default ARCHIVE.minisig), --sha256 for its SHA-256; a DIR holding\n"
                 "%s accepts only archives signed by one of its keys.\n"
                 "Exit status: 0 on success, else the library's error code (1-%d); %d for bad\n"
                 "arguments, %d when the archive fails its verification, %d when DIR cannot be\n"
                 "made or entered.\n",
                 verify::TrustedKeysFileName, UNZIP_ERROR_COUNT - 1, kUsageExit, kRefusedExit, kDestinationExit);
}

bool IsAbsolute(const std::string& path)
{
#ifdef _WIN32
    // On Windows, a path also counts as absolute when it starts with a backslash or has a drive
    // colon as its second character, as in "C:".
    return path.front() == '/' || path.front() == '\\' || (path.size() > 1 && path[1] == ':');
#else
    return path.front() == '/';
#endif
}

bool MakeFolder(const char* dir)
{
#ifdef _WIN32
    // The Windows mkdir takes no mode.
    return ::mkdir(dir) == 0;
#else
    return ::mkdir(dir, 0755) == 0;
#endif
}

} // namespace

int main(int argc, char** argv)
{
    int first = 1;
    verify::Demands demands;
    std::string signature;
    // Options must precede the two paths; the first unknown argument, or an option with no value
    // after it, ends the loop. For "-v a.zip out", first ends at 2. Repeated keys are joined with
    // spaces, so two keys A and B give "A B".
    for (; first < argc; ++first) {
        const std::string option = argv[first];
        const bool hasValue = first + 1 < argc;
        if (option == "-v")
            g_verbose = true;
        else if (option == "--public-key" && hasValue)
            demands.publicKeys += std::string(demands.publicKeys.empty() ? "" : " ") + argv[++first];
        else if (option == "--signature" && hasValue)
            signature = argv[++first];
        else if (option == "--sha256" && hasValue)
            demands.sha256 = argv[++first];
        else
            break;
    }
    // A signature file with no key to check it against is a usage error.
    if (argc - first != 2 || (!signature.empty() && demands.publicKeys.empty())) {
        Usage();
        return kUsageExit;
    }
    std::string archive = argv[first];
    const char* dir = argv[first + 1];
    // With a null buffer and size 0 getcwd allocates the string, which is freed right after
    // copying.
    char* cwd = ::getcwd(nullptr, 0);
    if (cwd == nullptr) {
        std::fprintf(stderr, "unziplib-extract: cannot read the current folder: %s\n", std::strerror(errno));
        return kDestinationExit;
    }
    const std::string startFolder = cwd;
    std::free(cwd);
    // Relative paths are made absolute because chdir into DIR later changes how they would
    // resolve.
    if (!IsAbsolute(archive))
        archive = startFolder + "/" + archive;
    if (!signature.empty() && !IsAbsolute(signature))
        signature = startFolder + "/" + signature;
    demands.signatureFile = signature;
    demands.destination = dir;
    // Verified before anything is made or read: the library then reads the
    // checked file itself, through the descriptor the check read.
    verify::CheckResult check = verify::CheckArchive(archive, demands);
    if (!check.accepted) {
        std::fprintf(stderr, "unziplib-extract: %s\n", check.reason.c_str());
        return kRefusedExit;
    }
    if (g_verbose)
        std::printf("%s\n", check.summary.c_str());
    // When the check holds the archive, the library gets the name that reads through that held
    // descriptor.
    if (check.archive.Held())
        archive = check.archive.NameForReading();
    const bool made = MakeFolder(dir);
    // EEXIST lets an existing folder be used; made stays false then, so a failed run never removes
    // it.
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
    // Zeroing leaves every field not set below at zero, including pointers.
    std::memset(request.get(), 0, sizeof *request);
    request->InterfaceVersion = UNZIP_INTERFACE_VERSION;
    request->CallbackProc = PrintEvent;
    request->AlwaysTrue = UNZIP_TRUE;
    request->VerboseFlag = g_verbose ? UNZIP_TRUE : UNZIP_FALSE;
    request->DirNamesFlag = UNZIP_TRUE;
    request->OverwriteFlag = UNZIP_TRUE;
    request->FixedValue = UNZIP_FIXED_VALUE;
    // The pointer stays valid because archive lives until main returns.
    request->ArchiveName = archive.data();
    request->SpecCount = 0;
    const int32_t result = UnzipEntry(request.get());
    std::fflush(stdout);
    // Only after returning to the start folder is the relative DIR removed, since the current
    // folder is DIR itself until then.
    if (result != UNZIP_OK && ::chdir(startFolder.c_str()) == 0)
        removeIfMade();
    // The library's result is the exit status, 0 on success.
    return static_cast<int>(result);
}
