// The temporary file is made and renamed through a descriptor of the folder,
// so the folder cannot be swapped between the two; rename replaces whatever
// has the name, a link included, and never writes through it.
#include "platform/system/AtomicFile.h"
#include "PosixFd.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>

namespace {

bool Failed(std::string& Error, const std::string& What, int Code)
{
    Error = What + ": " + std::strerror(Code);
    return false;
}

} // namespace

bool WriteFileAtomically(const std::string& Path, const std::string& Contents, std::string& Error)
{
    const std::size_t slash = Path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : Path.substr(0, slash);
    const std::string name = slash == std::string::npos ? Path : Path.substr(slash + 1);
    if (name.empty() || name == "." || name == "..")
        return Failed(Error, "cannot write " + Path, EISDIR);

    const TUniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir)
        return Failed(Error, "cannot open the folder " + folder, errno);

    std::random_device random;
    std::string temporary;
    TUniqueFd file;
    for (int attempt = 0; attempt < 100 && !file; ++attempt) {
        temporary = "." + name + "." + std::to_string(random()) + ".tmp";
        file.Reset(::openat(dir.Get(), temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!file && errno != EEXIST)
            return Failed(Error, "cannot create a file in " + folder, errno);
    }
    if (!file)
        return Failed(Error, "cannot create a file in " + folder, EEXIST);

    const bool written = WriteAll(file.Get(), Contents) && ::fsync(file.Get()) == 0;
    int code = errno;
    bool renamed = false;
    if (written) {
        file.Reset();
        renamed = ::renameat(dir.Get(), temporary.c_str(), dir.Get(), name.c_str()) == 0;
        code = errno;
    }
    if (!renamed) {
        ::unlinkat(dir.Get(), temporary.c_str(), 0);
        return Failed(Error, "cannot write " + Path, code);
    }
    // The new name is durable too.
    ::fsync(dir.Get());
    return true;
}
