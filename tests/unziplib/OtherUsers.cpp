/*
 * Runs the extract tool under made-up numeric uids, but only when the process is root and setpriv
 * exists; otherwise the constructor leaves usable_ false. When usable, it copies the tool and its
 * shared libraries into a bin folder that every user can enter. Home creates a 0700 home for a uid
 * the first time it is asked for. Shell and Extract both pass through Home, so each user's home
 * exists before any command runs as that user.
 */
#include "OtherUsers.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

namespace unziptest {

namespace {

const std::string kTool = UNZIPLIB_EXTRACT_TOOL;

} // namespace

OtherUsers::OtherUsers()
{
    if (::geteuid() != 0 || testsupport::Run("command -v setpriv >/dev/null") != 0)
        return;
    // Opening base_ to 0755 lets each uid pass through to bin and to its own home.
    fs::permissions(base_.Path(), fs::perms(0755));
    // The tool and the library beside it (the tool's run path is the build
    // folder's; LD_LIBRARY_PATH comes first).
    const fs::path bin = base_ / "bin";
    fs::create_directories(bin);
    fs::copy_file(kTool, bin / "unziplib-extract");
    // Every entry whose name begins with libunziplib.so is copied, with symlinks kept as links, so
    // the library's versioned names still resolve under bin.
    for (const auto& entry : fs::directory_iterator(fs::path(kTool).parent_path()))
        if (entry.path().filename().string().rfind("libunziplib.so", 0) == 0)
            fs::copy(entry.path(), bin / entry.path().filename(), fs::copy_options::copy_symlinks);
    fs::permissions(bin, fs::perms(0755));
    usable_ = true;
}

fs::path OtherUsers::Home(unsigned uid) const
{
    const fs::path home = base_ / ("home-" + std::to_string(uid));
    // An existing home is left as it is, so repeated calls neither chown nor chmod it again.
    if (!fs::exists(home)) {
        fs::create_directory(home);
        fs::permissions(home, fs::perms(0700));
        GiveTo(home, uid);
    }
    return home;
}

void OtherUsers::GiveTo(const fs::path& path, unsigned uid)
{
    // With -h, a symlink itself changes owner rather than its target.
    testsupport::Run("chown -R -h " + std::to_string(uid) + ":" + std::to_string(uid) + " " + Quote(path.string()));
}

std::string OtherUsers::Tool() const
{
    return Quote((base_ / "bin/unziplib-extract").string());
}

int OtherUsers::Shell(unsigned uid, const std::string& command) const
{
    const std::string id = std::to_string(uid);
    // Leak checks need no ptrace, so they run as the user too; the
    // suppressions file may sit in the unreachable checkout.
    const std::string line = "cd / && setpriv --reuid=" + id + " --regid=" + id +
                             " --clear-groups env -u XDG_STATE_HOME HOME=" + Quote(Home(uid).string()) +
                             " LD_LIBRARY_PATH=" + Quote((base_ / "bin").string()) +
                             " ASAN_OPTIONS=\"${ASAN_OPTIONS:-}\" LSAN_OPTIONS= sh -c " + Quote(command);
    return testsupport::Run(line);
}

int OtherUsers::Extract(unsigned uid, const fs::path& archive, const fs::path& dest, std::string* output) const
{
    // The redirect runs as uid, so the file sits in uid's own home, where that user may write;
    // this process then reads the file back and removes it.
    const fs::path out = Home(uid) / "extract-output";
    const int status = Shell(uid, Tool() + " " + Quote(archive.string()) + " " + Quote(dest.string()) + " >" +
                                      Quote(out.string()) + " 2>&1");
    if (output != nullptr)
        *output = ReadFile(out);
    fs::remove(out);
    return status;
}

} // namespace unziptest
