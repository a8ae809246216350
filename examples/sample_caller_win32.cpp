// A sample calling application on Windows: how a program hands its own update
// to the Update Helper. It writes the instructions file, makes a handle of its
// own process that the helper inherits (the helper waits on it), starts the
// helper with the file's path as the only argument, and exits.
//
//   sample-caller-win32 HELPER ARCHIVE DESTINATION NAME EXECUTABLE [SECONDS]
//
// It lingers SECONDS (default 3) after starting the helper, as a real
// application would while it shuts down, and prints what it did on standard
// output: "started the helper (pid N), which waits on handle H", then
// "exiting".
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

namespace {

// A handle, closed with its owner.
struct HandleCloser {
    void operator()(HANDLE Handle) const
    {
        if (Handle && Handle != INVALID_HANDLE_VALUE)
            ::CloseHandle(Handle);
    }
};
using UniqueHandle = std::unique_ptr<void, HandleCloser>;

int Fail(const std::string& What)
{
    std::fprintf(stderr, "sample-caller-win32: the update cannot be applied: %s (error %lu)\n", What.c_str(),
                 ::GetLastError());
    return 1; // a real application would tell its user and carry on
}

// A value of the instructions file: in quotes, so that blanks at its ends
// stay.
std::string Quoted(const std::string& Value)
{
    return "\"" + Value + "\"";
}

// One argument of a command line as the C runtime takes it apart: in quotes,
// a quote inside escaped, and the backslashes in front of a quote doubled.
std::string CommandLineArgument(const std::string& Argument)
{
    std::string quoted = "\"";
    std::size_t backslashes = 0;
    for (const char c : Argument) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        quoted.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
        backslashes = 0;
        quoted += c;
    }
    quoted.append(backslashes * 2, '\\');
    return quoted + "\"";
}

// The instructions file, created new in the user's temporary folder: no
// other program's file of that name is overwritten.
std::string WriteInstructions(HANDLE Instance, const std::string& Archive, const std::string& Destination,
                              const std::string& Name, const std::string& Executable)
{
    char folder[MAX_PATH + 1];
    const DWORD length = ::GetTempPathA(sizeof folder, folder);
    if (length == 0 || length > MAX_PATH)
        return {};
    const std::string text = "[UpdateInfo]\r\nInstance=" +
                             std::to_string(static_cast<unsigned long>(reinterpret_cast<ULONG_PTR>(Instance))) +
                             "\r\nName=" + Quoted(Name) + "\r\nExecutable=" + Quoted(Executable) +
                             "\r\nUpdateFilename=" + Quoted(Archive) +
                             "\r\nDestinationDirectory=" + Quoted(Destination) + "\r\n";
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        const std::string path = std::string(folder) + "update-helper-" + std::to_string(::GetCurrentProcessId()) +
                                 "-" + std::to_string(attempt) + ".ini";
        UniqueHandle file(
            ::CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (file.get() == INVALID_HANDLE_VALUE) {
            if (::GetLastError() == ERROR_FILE_EXISTS)
                continue;
            return {};
        }
        DWORD written = 0;
        if (!::WriteFile(file.get(), text.data(), static_cast<DWORD>(text.size()), &written, nullptr) ||
            written != text.size()) {
            file.reset();
            ::DeleteFileA(path.c_str());
            return {};
        }
        return path;
    }
    return {};
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 6 || argc > 7) {
        std::fprintf(stderr, "usage: %s HELPER ARCHIVE DESTINATION NAME EXECUTABLE [SECONDS]\n", argv[0]);
        return 2;
    }
    const int seconds = argc == 7 ? std::atoi(argv[6]) : 3;
    const std::string helper = argv[1];

    // A real handle of this process (GetCurrentProcess gives only a stand-in
    // that means "the caller" in every process), allowed to be waited on and
    // inheritable, so that it has the same value in the helper.
    HANDLE own = nullptr;
    if (!::DuplicateHandle(::GetCurrentProcess(), ::GetCurrentProcess(), ::GetCurrentProcess(), &own, SYNCHRONIZE, TRUE,
                           0))
        return Fail("no handle of this process");
    const UniqueHandle instance(own);

    const std::string instructions = WriteInstructions(own, argv[2], argv[3], argv[4], argv[5]);
    if (instructions.empty())
        return Fail("the instructions file cannot be written");

    std::string commandLine = CommandLineArgument(helper) + " " + CommandLineArgument(instructions);
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started{};
    // Inheriting handles hands the helper the process handle above; this
    // program makes no other handle inheritable.
    if (!::CreateProcessA(helper.c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                          &started)) {
        const DWORD error = ::GetLastError();
        ::DeleteFileA(instructions.c_str());
        ::SetLastError(error);
        return Fail("the helper " + helper + " cannot be started");
    }
    const UniqueHandle helperProcess(started.hProcess);
    const UniqueHandle helperThread(started.hThread);

    std::printf("sample-caller-win32: started the helper (pid %lu), which waits on handle %lu; exiting in %d s\n",
                started.dwProcessId, static_cast<unsigned long>(reinterpret_cast<ULONG_PTR>(own)), seconds);
    std::fflush(stdout);
    ::Sleep(static_cast<DWORD>(seconds) * 1000);
    std::printf("sample-caller-win32: exiting\n");
    std::fflush(stdout);
    return 0;
}
