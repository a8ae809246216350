#pragma once
// Files and folders: deletion, existence, the current folder, and
// paths made absolute.

#include <string>

// True when the file was deleted. A folder is never deleted.
bool DeleteFile(const std::string& FileName);
// Something that is not a folder exists at the path (links followed).
bool FileExists(const std::string& FileName);
bool DirectoryExists(const std::string& DirName);
bool SetCurrentDirectory(const std::string& DirName);
std::string GetCurrentDir();
// The path made absolute against the current folder; an empty or absolute
// path comes back as it is. Nothing is resolved: links and ".." stay.
std::string ExpandFileName(const std::string& FileName);
