/*
 * Carries the process-level helpers the tests share: scoped temporary folders, a saved current
 * folder, redirected standard error, a forked child that drops privileges, shell commands, file
 * I/O and tree descriptions. Run, Quote, ReadFile and WriteFile underlie the rest. ShellOutput and
 * MakeZipWithPython build quoted command lines, run them through Run, and read results back
 * through a TempDir removed at scope exit. Each RAII type undoes its change in its destructor, so
 * the object's lifetime bounds the change.
 */
#include "TestSupport.h"

#include "TreeSnapshot.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace testsupport {

TempDir::TempDir(std::string_view Prefix)
{
    std::string pattern = (fs::temp_directory_path() / (std::string(Prefix) + "-XXXXXX")).string();
    // mkdtemp replaces the XXXXXX in place and creates the folder.
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    // canonical resolves any links in the temporary folder's path.
    path_ = fs::canonical(pattern);
}

TempDir::~TempDir()
{
    std::error_code ec;
    // Errors are held in ec, so the destructor never throws.
    fs::remove_all(path_, ec);
    if (ec) {
        // Entries made read-only or immutable by a test must not stop the clean-up.
        Run("chattr -R -i " + Quote(path_.string()) + " 2>/dev/null; chmod -R u+rwX " + Quote(path_.string()) +
            " 2>/dev/null");
        fs::remove_all(path_, ec);
    }
}

CurrentDirGuard::CurrentDirGuard() : saved_(fs::current_path()) {}

CurrentDirGuard::~CurrentDirGuard()
{
    std::error_code ec;
    // Errors are ignored, so a saved folder that has since been removed does not throw from the
    // destructor.
    fs::current_path(saved_, ec);
}

StderrCapture::StderrCapture()
{
    std::string pattern = (fs::temp_directory_path() / "uh-stderr-XXXXXX").string();
    const int fd = mkstemp(pattern.data());
    if (fd < 0)
        throw std::runtime_error("mkstemp failed");
    file_ = pattern;
    // Flushing first sends text buffered before the capture to the old stream.
    std::fflush(stderr);
    saved_ = dup(STDERR_FILENO);
    dup2(fd, STDERR_FILENO);
    // The file stays open through descriptor 2, so the original descriptor is no longer needed.
    close(fd);
}

StderrCapture::~StderrCapture()
{
    std::fflush(stderr);
    dup2(saved_, STDERR_FILENO);
    close(saved_);
    std::error_code ec;
    fs::remove(file_, ec);
}

std::string StderrCapture::Text() const
{
    // Flushes stdio buffers so that text written through FILE streams reaches the file before it
    // is read.
    std::fflush(stderr);
    return ReadFile(file_);
}

std::vector<std::string> StderrCapture::Lines() const
{
    std::vector<std::string> lines;
    std::istringstream in(Text());
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

std::string AsAnotherUser(const std::function<std::string()>& Body)
{
    int out[2];
    if (pipe(out) != 0)
        throw std::runtime_error("pipe failed");
    const pid_t child = fork();
    if (child == 0) {
        close(out[0]);
        // The group is dropped before the user, because after setuid a non-root process cannot
        // change its group; without root, Body runs as the current user. Exit code 3 makes the
        // parent throw.
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0))
            _exit(3);
        const std::string text = Body();
        (void)!write(out[1], text.data(), text.size());
        // _exit skips the parent's exit handlers and stdio flushes copied into the child.
        _exit(0);
    }
    // The parent closes its write end so read sees end-of-file once the child exits.
    close(out[1]);
    std::string result;
    char buffer[4096];
    for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;)
        result.append(buffer, static_cast<std::size_t>(n));
    close(out[0]);
    int status = 0;
    waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error("the child could not run as another user");
    return result;
}

// dir_ is declared before path_, so the folder exists when path_ is built from it.
ReachableCopy::ReachableCopy(const fs::path& Program) : path_(dir_ / Program.filename().string())
{
    // 0755 lets other users enter the folder and run the copy.
    fs::permissions(dir_.Path(), fs::perms(0755));
    fs::copy_file(Program, path_);
    fs::permissions(path_, fs::perms(0755));
}

std::string ReadFile(const fs::path& Path)
{
    std::ifstream in(Path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void WriteFile(const fs::path& Path, const std::string& Bytes, unsigned Mode)
{
    if (Path.has_parent_path())
        fs::create_directories(Path.parent_path());
    std::ofstream out(Path, std::ios::binary | std::ios::trunc);
    out.write(Bytes.data(), static_cast<std::streamsize>(Bytes.size()));
    out.close();
    // Checked after close so that a failure while flushing is also caught.
    if (!out)
        throw std::runtime_error("cannot write " + Path.string());
    // The mode is applied after writing, so read-only modes such as 0444 still work.
    fs::permissions(Path, static_cast<fs::perms>(Mode));
}

int Run(const std::string& Command)
{
    const int status = std::system(Command.c_str());
    // Death by a signal maps to 128 plus the signal number, as shells report it.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::string ShellOutput(const std::string& Command)
{
    TempDir dir;
    const fs::path out = dir / "out";
    // The parentheses make the redirection cover a whole pipeline.
    if (Run("(" + Command + ") > " + Quote(out.string())) != 0)
        throw std::runtime_error("failed: " + Command);
    return ReadFile(out);
}

// Wraps the text in single quotes and turns each quote into '\'' (close, escaped quote, reopen):
// it's becomes 'it'\''s'.
std::string Quote(const std::string& Text)
{
    std::string quoted = "'";
    for (char c : Text) {
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    return quoted + "'";
}

void MakeZipWithPython(const fs::path& Archive, const std::vector<std::pair<std::string, std::string>>& Members,
                       bool Stored)
{
    // The member contents travel through files, so any bytes are fine.
    TempDir staging;
    std::ostringstream script;
    script << "import sys, zipfile\n"
           << "z = zipfile.ZipFile(sys.argv[1], 'w', zipfile." << (Stored ? "ZIP_STORED" : "ZIP_DEFLATED") << ")\n"
           << "args = sys.argv[2:]\n"
           << "for i in range(0, len(args), 2):\n"
           << "    name, src = args[i], args[i + 1]\n"
           << "    if name.endswith('/'):\n"
           << "        info = zipfile.ZipInfo(name, (2024, 5, 1, 12, 0, 0))\n"
           << "        info.external_attr = (0o40755 << 16) | 0x10\n"
           << "        z.writestr(info, b'')\n"
           << "    else:\n"
           << "        data = open(src, 'rb').read()\n"
           << "        info = zipfile.ZipInfo(name, (2024, 5, 1, 12, 0, 0))\n"
           << "        info.external_attr = (0o100755 if data.startswith(b'#!') else 0o100644) << 16\n"
           << "        info.compress_type = z.compression\n"
           << "        z.writestr(info, data)\n"
           << "z.close()\n";
    WriteFile(staging / "make.py", script.str());
    std::string command = "python3 " + Quote((staging / "make.py").string()) + " " + Quote(Archive.string());
    int i = 0;
    for (const auto& [name, contents] : Members) {
        // Member i's contents go to file m<i>, and the script reads its arguments in name and
        // source pairs.
        const fs::path source = staging / ("m" + std::to_string(i++));
        WriteFile(source, contents);
        command += " " + Quote(name) + " " + Quote(source.string());
    }
    if (Run(command) != 0)
        throw std::runtime_error("python3 could not make " + Archive.string());
}

std::string PseudoRandomBytes(std::size_t N, std::uint32_t Seed)
{
    // A fixed seed gives the same bytes on every run; each byte is the low 8 bits of one draw.
    std::mt19937 gen(Seed);
    std::string out(N, '\0');
    for (auto& c : out)
        c = static_cast<char>(gen() & 0xFF);
    return out;
}

std::vector<std::string> DescribeTree(const fs::path& Root)
{
    std::vector<std::string> lines;
    // symlink_status lets a dangling link at Root still count, while a missing Root gives no
    // lines.
    if (!fs::exists(fs::symlink_status(Root)))
        return lines;
    // File times are left out, so trees that differ only in time describe the same.
    for (const auto& [path, node] : Snapshot(Root, {.fileTimes = false})) {
        if (path == ".")
            continue;
        std::ostringstream line;
        line << path << " mode=" << std::oct << node.mode << std::dec;
        if (node.type == 'l')
            line << " link->" << node.link;
        else if (node.type == 'd')
            line << " dir";
        else
            line << " size=" << node.size << " crc=" << node.crc;
        lines.push_back(line.str());
    }
    return lines;
}

} // namespace testsupport
