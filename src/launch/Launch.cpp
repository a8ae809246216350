// uh_launch: the hand-over of an update to the helper.
#include "updatehelper/launch.h"

#include "CopyText.h"
#include "InstructionsFile.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <exception>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

extern char** environ;

namespace updatehelper {

namespace {

// The number the helper finds the caller's process handle under.
constexpr int HandleInHelper = 3;

std::string Absolute(const std::string& Path)
{
    if (Path.empty() || Path.front() == '/')
        return Path;
    char* cwd = ::getcwd(nullptr, 0);
    if (!cwd)
        throw LaunchFailure{UH_LAUNCH_INVALID, std::string("cannot read the current folder: ") + std::strerror(errno)};
    std::string absolute = std::string(cwd) + "/" + Path;
    std::free(cwd);
    return absolute;
}

// A relative executable names a file inside the destination: written so,
// it means the same to the helper whatever folder it was started in.
std::string InDestination(const std::string& Executable, const std::string& Destination)
{
    if (Executable.empty() || Executable.front() == '/')
        return Executable;
    return Destination + (Destination.back() == '/' ? "" : "/") + Executable;
}

// The helper reads each value into a buffer of 2,048 bytes and refuses a path
// that fills it, as it may have been cut: refused here before anything starts.
void CheckLength(const char* What, const std::string& Path)
{
    if (Path.size() >= kLongestValue + 1)
        throw LaunchFailure{UH_LAUNCH_INVALID, std::string("the ") + What + " path is " + std::to_string(Path.size()) +
                                                   " bytes long; at most " + std::to_string(kLongestValue) +
                                                   " can be handed to the helper"};
}

bool IsExecutableFile(const std::string& Path)
{
    struct stat st {};
    return ::stat(Path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(Path.c_str(), X_OK) == 0;
}

// The helper of this library's own installation: the library lies in the
// installation's library folder (lib/x86_64-linux-gnu), the helper in its
// program folder, however the installation was moved or where its prefix
// was put. Empty when that folder holds no helper (a build tree, a library
// copied on its own).
std::string HelperBesideThisLibrary()
{
    Dl_info info{};
    if (::dladdr(reinterpret_cast<void*>(&uh_default_helper), &info) == 0 || !info.dli_fname)
        return {};
    std::string folder = info.dli_fname;
    if (folder.empty() || folder.front() != '/')
        return {};
    folder.erase(folder.rfind('/'));
    // Each "../" of the way leaves one folder, so the path reads plainly.
    std::string way = UPDATEHELPER_LIBDIR_TO_HELPER;
    while (way.rfind("../", 0) == 0 && !folder.empty()) {
        folder.erase(folder.rfind('/'));
        way.erase(0, 3);
    }
    const std::string helper = folder + "/" + way;
    return IsExecutableFile(helper) ? helper : std::string();
}

void CheckHelper(const std::string& Helper)
{
    if (!IsExecutableFile(Helper))
        throw LaunchFailure{UH_LAUNCH_NO_HELPER, "the update helper " + Helper + " is not an executable file"};
}

// A descriptor that is closed when it goes.
class Descriptor {
public:
    explicit Descriptor(int Fd) : fd_(Fd) {}
    ~Descriptor()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int Get() const { return fd_; }

private:
    int fd_;
};

// A pidfd of this process, above the numbers the helper's descriptors take,
// so that placing it at HandleInHelper is a real copy (which clears its
// close-on-exec flag there).
int OpenOwnHandle()
{
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, ::getpid(), 0));
    if (pidfd < 0)
        throw LaunchFailure{UH_LAUNCH_HANDLE,
                            std::string("cannot open a handle of this process: ") + std::strerror(errno)};
    const int high = ::fcntl(pidfd, F_DUPFD_CLOEXEC, HandleInHelper + 1);
    const int error = errno;
    ::close(pidfd);
    if (high < 0)
        throw LaunchFailure{UH_LAUNCH_HANDLE,
                            std::string("cannot open a handle of this process: ") + std::strerror(error)};
    return high;
}

// The helper: standard input from /dev/null, standard output and error
// shared (its trace goes to standard error), the handle at HandleInHelper,
// nothing else; in a session of its own.
pid_t Spawn(const std::string& Helper, const std::string& IniPath, int Handle)
{
    struct Actions {
        posix_spawn_file_actions_t value;
        Actions() { posix_spawn_file_actions_init(&value); }
        ~Actions() { posix_spawn_file_actions_destroy(&value); }
    } actions;
    struct Attributes {
        posix_spawnattr_t value;
        Attributes() { posix_spawnattr_init(&value); }
        ~Attributes() { posix_spawnattr_destroy(&value); }
    } attributes;
    int rc = posix_spawn_file_actions_addopen(&actions.value, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (rc == 0)
        rc = posix_spawn_file_actions_adddup2(&actions.value, Handle, HandleInHelper);
    if (rc == 0)
        rc = posix_spawn_file_actions_addclosefrom_np(&actions.value, HandleInHelper + 1);
    if (rc == 0)
        rc = posix_spawnattr_setflags(&attributes.value, POSIX_SPAWN_SETSID);
    if (rc != 0)
        throw LaunchFailure{UH_LAUNCH_SPAWN, std::string("cannot prepare the helper's start: ") + std::strerror(rc)};
    std::string program = Helper, argument = IniPath;
    char* argv[] = {program.data(), argument.data(), nullptr};
    pid_t pid = 0;
    rc = posix_spawn(&pid, program.c_str(), &actions.value, &attributes.value, argv, environ);
    if (rc != 0)
        throw LaunchFailure{UH_LAUNCH_SPAWN, "cannot start the update helper " + Helper + ": " + std::strerror(rc)};
    return pid;
}

void CopyMessage(const std::string& Message, char* Error, size_t ErrorSize)
{
    CopyText(Message, Error, ErrorSize);
}

pid_t Launch(const char* Helper, const uh_update* Update, const uh_verification* Verification,
             const char* ResultFile)
{
    if (!Update || !Update->archive || !*Update->archive || !Update->destination || !*Update->destination)
        throw LaunchFailure{UH_LAUNCH_INVALID, "the update names no archive or no destination"};
    const std::string helper = Helper ? Helper : uh_default_helper();
    CheckHelper(helper);
    const Descriptor handle(OpenOwnHandle());
    Instructions values;
    values.instance = HandleInHelper;
    values.archive = Absolute(Update->archive);
    values.destination = Absolute(Update->destination);
    values.name = Update->name ? Update->name : "";
    values.executable = InDestination(Update->executable ? Update->executable : "", values.destination);
    CheckLength("archive", values.archive);
    CheckLength("destination", values.destination);
    CheckLength("executable", values.executable);
    if (Verification) {
        values.publicKey = Verification->public_key ? Verification->public_key : "";
        values.signature = Verification->signature && *Verification->signature ? Absolute(Verification->signature) : "";
        values.sha256 = Verification->sha256 ? Verification->sha256 : "";
        if (values.publicKey.find_first_not_of(" \t") == std::string::npos &&
            values.sha256.find_first_not_of(" \t") == std::string::npos)
            throw LaunchFailure{UH_LAUNCH_INVALID, "the verification names no public key and no SHA-256"};
        CheckLength("signature", values.signature);
    }
    values.resultFilename = ResultFile ? Absolute(ResultFile) : "";
    CheckLength("result file", values.resultFilename);
    InstructionsFile file(values);
    const pid_t pid = Spawn(helper, file.Path(), handle.Get());
    file.Keep();
    return pid;
}

} // namespace

} // namespace updatehelper

extern "C" uh_launch_status uh_launch(const char* helper, const uh_update* update, pid_t* helper_pid, char* error,
                                      size_t error_size)
{
    return uh_launch_verified(helper, update, nullptr, helper_pid, error, error_size);
}

namespace {

uh_launch_status LaunchReporting(const char* helper, const uh_update* update, const uh_verification* verification,
                                 const char* result_file, pid_t* helper_pid, char* error, size_t error_size)
{
    updatehelper::CopyMessage("", error, error_size);
    try {
        const pid_t pid = updatehelper::Launch(helper, update, verification, result_file);
        if (helper_pid)
            *helper_pid = pid;
        return UH_LAUNCH_OK;
    } catch (const updatehelper::LaunchFailure& failure) {
        updatehelper::CopyMessage(failure.message, error, error_size);
        return static_cast<uh_launch_status>(failure.status);
    } catch (const std::exception& e) { // out of memory
        updatehelper::CopyMessage(e.what(), error, error_size);
        return UH_LAUNCH_INSTRUCTIONS;
    }
}

} // namespace

extern "C" uh_launch_status uh_launch_verified(const char* helper, const uh_update* update,
                                               const uh_verification* verification, pid_t* helper_pid, char* error,
                                               size_t error_size)
{
    return LaunchReporting(helper, update, verification, nullptr, helper_pid, error, error_size);
}

extern "C" uh_launch_status uh_launch_with_result(const char* helper, const uh_update* update, const char* result_file,
                                                  pid_t* helper_pid, char* error, size_t error_size)
{
    return LaunchReporting(helper, update, nullptr, result_file, helper_pid, error, error_size);
}

extern "C" uh_launch_status uh_launch_with_options(const char* helper, const uh_update* update,
                                                   const uh_launch_options* options, pid_t* helper_pid, char* error,
                                                   size_t error_size)
{
    if (options && options->size < sizeof(uh_launch_options)) {
        updatehelper::CopyMessage("the launch options are of an unknown size", error, error_size);
        return UH_LAUNCH_INVALID;
    }
    return LaunchReporting(helper, update, options ? options->verification : nullptr,
                           options ? options->result_file : nullptr, helper_pid, error, error_size);
}

extern "C" const char* uh_default_helper(void)
{
    // Looked for once: the answer is the same for the life of the process.
    static const std::string found = updatehelper::HelperBesideThisLibrary();
    return found.empty() ? UPDATEHELPER_DEFAULT_HELPER : found.c_str();
}
