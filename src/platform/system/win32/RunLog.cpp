// The run log on Windows, in %LOCALAPPDATA%\Update Helper, a folder of the
// user's own profile.
#include "platform/system/RunLog.h"

#include "platform/win32/WinApi.h"

#include <cstdlib>

namespace {

constexpr const char* LogName = "\\update-helper.log";
constexpr const char* OldLogName = "\\update-helper.log.1";

// The single log's handle and folder. Close leaves the handle invalid, so repeated closes and
// later appends see no file.
struct OpenLog {
    HANDLE file = INVALID_HANDLE_VALUE;
    std::string folder;
    ~OpenLog() { Close(); }
    void Close()
    {
        if (file != INVALID_HANDLE_VALUE)
            ::CloseHandle(file);
        file = INVALID_HANDLE_VALUE;
    }
};

OpenLog& TheLog()
{
    static OpenLog log;
    return log;
}

// OPEN_ALWAYS creates a missing file, and append-only access makes every write land at its end.
// The share modes let other processes read and write it meanwhile.
HANDLE OpenLogFile(const std::string& Folder)
{
    return ::CreateFileA((Folder + LogName).c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
}

} // namespace

std::string RunLogFolder()
{
    const char* local = std::getenv("LOCALAPPDATA");
    // An unset or empty variable gives an empty folder, which OpenRunLog reports as an error.
    return local && *local ? std::string(local) + "\\Update Helper" : std::string();
}

bool OpenRunLog(std::string& Error)
{
    OpenLog& log = TheLog();
    // Reopening closes any earlier handle first, so a second call does not leave one open.
    log.Close();
    log.folder = RunLogFolder();
    if (log.folder.empty()) {
        Error = "no state folder: LOCALAPPDATA is not set";
        return false;
    }
    // A folder that already exists is no error. Any other failure stops.
    if (!::CreateDirectoryA(log.folder.c_str(), nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS) {
        Error = "cannot make " + log.folder + ": system error " + std::to_string(::GetLastError());
        return false;
    }
    log.file = OpenLogFile(log.folder);
    if (log.file == INVALID_HANDLE_VALUE) {
        Error = "cannot open the log in " + log.folder + ": system error " + std::to_string(::GetLastError());
        return false;
    }
    return true;
}

void AppendToRunLog(const std::string& Record)
{
    OpenLog& log = TheLog();
    if (log.file == INVALID_HANDLE_VALUE)
        return;
    const std::string lines = StampedLines(Record, static_cast<unsigned long>(::GetCurrentProcessId()), "\r\n");
    LARGE_INTEGER size{};
    // When the current size plus this record would reach RunLogLimit, the log becomes the .1 file,
    // replacing an older one, and a new log starts. If the size cannot be read, the record is
    // appended without rotating.
    if (::GetFileSizeEx(log.file, &size) && static_cast<std::size_t>(size.QuadPart) + lines.size() >= RunLogLimit) {
        log.Close();
        ::MoveFileExA((log.folder + LogName).c_str(), (log.folder + OldLogName).c_str(), MOVEFILE_REPLACE_EXISTING);
        // If the new file cannot be opened, this record is dropped and every later append returns
        // at once.
        log.file = OpenLogFile(log.folder);
        if (log.file == INVALID_HANDLE_VALUE)
            return;
    }
    DWORD written = 0;
    ::WriteFile(log.file, lines.data(), static_cast<DWORD>(lines.size()), &written, nullptr);
}
