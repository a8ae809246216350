#pragma once

#include <cstdint>
#include <string>

// The kernel services the program calls, under their Windows names, on Linux.

// A process handle: the number of a pidfd descriptor that the calling
// application opened for its own process and left open for us.
using THandle = std::uint32_t;

constexpr std::uint32_t WAIT_OBJECT_0 = 0;
constexpr std::uint32_t WAIT_TIMEOUT = 258;
constexpr std::uint32_t WAIT_FAILED = 0xFFFFFFFFu;

// Waits until the process behind Handle has ended or Milliseconds have passed:
// WAIT_OBJECT_0, WAIT_TIMEOUT, or WAIT_FAILED when Handle is not an open pidfd.
std::uint32_t WaitForSingleObject(THandle Handle, std::uint32_t Milliseconds);
// Closes a pidfd handle; any other number is no handle and is left alone.
bool CloseHandle(THandle Handle);

// Pauses the calling thread (monotonic clock).
void Sleep(std::uint32_t Milliseconds);

// True when the file was deleted. A directory is never deleted.
bool DeleteFile(const std::string& FileName);
// Something that is not a directory exists at the path (links followed).
bool FileExists(const std::string& FileName);
bool DirectoryExists(const std::string& DirName);
bool SetCurrentDirectory(const std::string& DirName);
std::string GetCurrentDir();
// The error of the last failed service call of this thread, and its text.
std::uint32_t GetLastError();
std::string SysErrorMessage(std::uint32_t ErrorCode);

// Writes one trace record: Text up to its first NUL, then a line end, on
// standard error.
void OutputDebugString(const char* Text);

// Reads one key of an INI file; Default when the file, section or key is
// missing. The result is cut to BufferSize - 1 characters.
constexpr std::size_t INI_BUFFER_SIZE = 2048;
std::string GetPrivateProfileString(const std::string& Section, const std::string& Key,
                                    const std::string& Default, std::size_t BufferSize,
                                    const std::string& FileName);

constexpr int SW_SHOWNORMAL = 1;
// "open" on a file: an executable is started detached; anything else is handed
// to the desktop's opener. Returns a value above 32 on success.
std::intptr_t ShellExecute(void* Owner, const std::string& Operation, const std::string& File,
                           const std::string& Parameters, const std::string& Directory,
                           int ShowCmd);
