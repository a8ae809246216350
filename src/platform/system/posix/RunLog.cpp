// The run log on Linux. The state folder itself is the user's to choose (its
// path may lead through links); the log's own folder and file inside it are
// opened without following links and used only when they are this user's
// and private.
#include "platform/system/RunLog.h"
#include "PosixFd.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr const char* FolderName = "update-helper";
constexpr const char* LogName = "update-helper.log";
constexpr const char* OldLogName = "update-helper.log.1";

struct OpenLog {
    TUniqueFd folder;
    TUniqueFd file;
};

OpenLog& TheLog()
{
    static OpenLog log;
    return log;
}

std::string StateFolder()
{
    // A relative $XDG_STATE_HOME is no state folder, and is ignored.
    if (const char* state = std::getenv("XDG_STATE_HOME"); state && state[0] == '/')
        return state;
    if (const char* home = std::getenv("HOME"); home && home[0] == '/')
        return std::string(home) + "/.local/state";
    return {};
}

// Makes the folders of Path that are missing, each private.
bool MakeFolders(const std::string& Path)
{
    for (std::size_t at = Path.find('/', 1);; at = Path.find('/', at + 1)) {
        const std::string part = Path.substr(0, at);
        if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
            return false;
        if (at == std::string::npos)
            return true;
    }
}

bool Fail(std::string& Error, const std::string& What, int Code)
{
    Error = What + ": " + std::strerror(Code);
    return false;
}

bool IsPrivate(int Fd, mode_t Type)
{
    struct stat st {};
    return ::fstat(Fd, &st) == 0 && (st.st_mode & S_IFMT) == Type && st.st_uid == ::geteuid() &&
           (st.st_mode & 077) == 0;
}

TUniqueFd OpenLogFile(int Folder)
{
    TUniqueFd file(
        ::openat(Folder, LogName, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
    if (file && !IsPrivate(file.Get(), S_IFREG))
        file.Reset();
    return file;
}

} // namespace

std::string RunLogFolder()
{
    const std::string state = StateFolder();
    return state.empty() ? state : state + "/" + FolderName;
}

bool OpenRunLog(std::string& Error)
{
    OpenLog& log = TheLog();
    log = OpenLog{};
    const std::string state = StateFolder();
    if (state.empty())
        return Fail(Error, "no state folder: neither XDG_STATE_HOME nor HOME is set", ENOENT);
    if (!MakeFolders(state))
        return Fail(Error, "cannot make the state folder " + state, errno);
    const TUniqueFd base(::open(state.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!base)
        return Fail(Error, "cannot open the state folder " + state, errno);
    if (::mkdirat(base.Get(), FolderName, 0700) != 0 && errno != EEXIST)
        return Fail(Error, "cannot make " + RunLogFolder(), errno);
    TUniqueFd folder(::openat(base.Get(), FolderName, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder)
        return Fail(Error, "cannot open " + RunLogFolder(), errno);
    if (!IsPrivate(folder.Get(), S_IFDIR))
        return Fail(Error, RunLogFolder() + " is not a private folder of this user", EPERM);
    TUniqueFd file = OpenLogFile(folder.Get());
    if (!file)
        return Fail(Error, "cannot open the log in " + RunLogFolder() + " (a private file of this user)",
                    errno ? errno : EPERM);
    log.folder = std::move(folder);
    log.file = std::move(file);
    return true;
}

void AppendToRunLog(const std::string& Record)
{
    OpenLog& log = TheLog();
    if (!log.file)
        return;
    const std::string lines = StampedLines(Record, static_cast<unsigned long>(::getpid()), "\n");

    struct stat st {};
    if (::fstat(log.file.Get(), &st) == 0 && static_cast<std::size_t>(st.st_size) + lines.size() >= RunLogLimit) {
        // The one old file goes; this one takes its place; a fresh one starts.
        if (::renameat(log.folder.Get(), LogName, log.folder.Get(), OldLogName) == 0)
            log.file = OpenLogFile(log.folder.Get());
        if (!log.file)
            return;
    }
    // One write per record, so records of concurrent runs never interleave.
    WriteAll(log.file.Get(), lines);
}
