#pragma once
// Files and folders: deletion, existence, the current folder, and
// paths made absolute.

#include <string>

// The delimiter between the folders of a path, which the destination folder
// always ends in.
#ifdef _WIN32
inline constexpr char PathDelim = '\\';
#else
inline constexpr char PathDelim = '/';
#endif

// True when the file was deleted. A folder is never deleted.
bool DeleteFile(const std::string& FileName);
// Something that is not a folder exists at the path (links followed).
bool FileExists(const std::string& FileName);
bool DirectoryExists(const std::string& DirName);
bool SetCurrentDirectory(const std::string& DirName);
std::string GetCurrentDir();
// The path made absolute against the current folder; an empty path comes
// back as it is. On Linux an absolute path comes back as it is too, and
// nothing is resolved: links and ".." stay. On Windows it is the system's
// full path name (GetFullPathNameA): "." and ".." are taken away, as the
// system itself takes them when it opens a path.
std::string ExpandFileName(const std::string& FileName);
// The path names the same file whatever folder is current: "/..." on Linux;
// "X:\...", "X:/..." or "\\server\share\..." on Windows.
bool IsAbsolutePath(const std::string& FileName);
