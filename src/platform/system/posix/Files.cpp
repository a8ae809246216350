/*
 * Thin POSIX wrappers for file tests and path handling; the existence tests, DeleteFile and
 * ExpandFileName return at once on an empty name.
 */
#include "platform/system/Files.h"

#include <cerrno>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

bool DeleteFile(const std::string& FileName)
{
    return !FileName.empty() && unlink(FileName.c_str()) == 0;
}

bool FileExists(const std::string& FileName)
{
    struct stat st {};
    // stat follows links, so a link to a regular file counts as a file and a dangling link counts
    // as missing.
    return !FileName.empty() && stat(FileName.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool DirectoryExists(const std::string& DirName)
{
    struct stat st {};
    return !DirName.empty() && stat(DirName.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool SetCurrentDirectory(const std::string& DirName)
{
    return chdir(DirName.c_str()) == 0;
}

std::string GetCurrentDir()
{
    // getcwd with a null buffer and size 0 allocates the path, which the unique_ptr frees; on
    // failure the result is empty.
    std::unique_ptr<char, decltype(&free)> cwd(getcwd(nullptr, 0), &free);
    return cwd ? std::string(cwd.get()) : std::string();
}

bool IsAbsolutePath(const std::string& FileName)
{
    return !FileName.empty() && FileName.front() == '/';
}

std::string ExpandFileName(const std::string& FileName)
{
    if (FileName.empty() || IsAbsolutePath(FileName))
        return FileName;
    // For example "a/b" with current folder /home/u gives "/home/u/a/b"; no "." or ".." is
    // removed.
    return GetCurrentDir() + "/" + FileName;
}
