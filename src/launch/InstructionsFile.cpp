/*
 * Builds the INI text of one set of update instructions and writes it to a new file in a folder
 * private to the current user. A file that is not fully written is removed before the constructor
 * throws. Otherwise the object owns the file and removes it on destruction, unless Keep() hands it
 * to the helper. QuotedValue refuses values holding a line end, and the folder is checked to
 * belong to this user with no group or other access. Every failure is raised as a LaunchFailure
 * carrying a message for the user.
 */
#include "InstructionsFile.h"

#include "updatehelper/launch.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace updatehelper {

namespace {

// Takes the errno value as a parameter, so callers must save errno before any call that could
// change it.
[[noreturn]] void Fail(const std::string& What, int Error)
{
    throw LaunchFailure{UH_LAUNCH_INSTRUCTIONS, What + ": " + std::strerror(Error)};
}

// The user's private folder for instructions files: one per user, kept, so
// that nothing piles up where they are written. In the user's runtime folder
// when there is one (it goes at logout), else in the temporary folder.
std::string PrivateFolder()
{
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    const char* tmp = std::getenv("TMPDIR");
    // An empty variable counts as unset: with XDG_RUNTIME_DIR unset and TMPDIR set to "", the base
    // is /tmp.
    const std::string base = runtime && *runtime ? runtime : tmp && *tmp ? tmp : "/tmp";
    // The effective user id in the name gives each user their own folder, for example
    // /tmp/update-helper-1000.
    const std::string folder = base + "/update-helper-" + std::to_string(::geteuid());
    // EEXIST is accepted so that later launches reuse the folder; an existing one is checked below
    // instead.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        Fail("cannot make a private folder in " + base, errno);
    // Someone else's folder, or a link, of that name would let them read
    // or swap the instructions.
    struct stat st {};
    // lstat rather than stat, so a symbolic link of that name is seen as a link and fails the
    // S_ISDIR test.
    if (::lstat(folder.c_str(), &st) != 0)
        Fail("cannot make a private folder in " + base, errno);
    // Any group or other permission bit is refused, so only a folder with none of the 077 bits
    // passes.
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0)
        throw LaunchFailure{UH_LAUNCH_INSTRUCTIONS, folder + " is not a private folder of this user"};
    return folder;
}

bool WriteAll(int Fd, const std::string& Text)
{
    std::size_t done = 0;
    while (done < Text.size()) {
        // write may take fewer bytes than asked, so the loop resumes at the offset already
        // written.
        const ssize_t n = ::write(Fd, Text.data() + done, Text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        // A return of zero also fails, since the loop would otherwise make no progress.
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace

// What is used only in QuotedValue's error text; Key names the INI line.
std::string OptionalLine(const std::string& Key, const std::string& What, const std::string& Value)
{
    return Value.empty() ? "" : Key + "=" + QuotedValue(What, Value) + "\n";
}

std::string QuotedValue(const std::string& Key, const std::string& Value)
{
    // A CR or LF would end the INI line early and let the rest be read as a further line.
    if (Value.find_first_of("\r\n") != std::string::npos)
        throw LaunchFailure{UH_LAUNCH_INVALID, "the " + Key + " holds a line end"};
    return "\"" + Value + "\"";
}

InstructionsFile::InstructionsFile(const Instructions& Values)
{
    // The five fixed keys are always written, an empty name giving Name="". The four optional keys
    // appear only when non-empty.
    const std::string text = "[UpdateInfo]\n"
                             "Instance=" +
                             std::to_string(Values.instance) +
                             "\n"
                             "Name=" +
                             QuotedValue("name", Values.name) +
                             "\n"
                             "Executable=" +
                             QuotedValue("executable", Values.executable) +
                             "\n"
                             "UpdateFilename=" +
                             QuotedValue("archive", Values.archive) +
                             "\n"
                             "DestinationDirectory=" +
                             QuotedValue("destination", Values.destination) + "\n" +
                             OptionalLine("PublicKey", "public key", Values.publicKey) +
                             OptionalLine("SignatureFilename", "signature", Values.signature) +
                             OptionalLine("Sha256", "SHA-256", Values.sha256) +
                             OptionalLine("ResultFilename", "result file", Values.resultFilename);
    // A fresh name, created exclusively with mode 0600.
    std::string pattern = PrivateFolder() + "/update-XXXXXX.ini";
    // The suffix length 4 covers ".ini", so the six X's just before it are replaced. The file is
    // created exclusively with mode 0600.
    const int fd = ::mkostemps(pattern.data(), 4, O_CLOEXEC);
    if (fd < 0)
        Fail("cannot create the instructions file in " + pattern.substr(0, pattern.rfind('/')), errno);
    // Set before writing so that the unlink below and the destructor have the path.
    path_ = pattern;
    // fsync makes the contents reach storage before the file is handed to another process.
    const bool written = WriteAll(fd, text) && ::fsync(fd) == 0;
    const int error = errno;
    // close runs whatever happened before it. On any failure the file is removed, and since the
    // constructor then throws, the destructor never runs.
    if (::close(fd) != 0 || !written) {
        ::unlink(path_.c_str());
        Fail("cannot write " + path_, error);
    }
}

// Launch calls Keep only after the helper has started, so a failed spawn removes the file here.
InstructionsFile::~InstructionsFile()
{
    if (!kept_)
        ::unlink(path_.c_str());
}

} // namespace updatehelper
