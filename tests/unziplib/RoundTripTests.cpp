// Archives made by real tools extract to exactly what unzip gives: the same
// entries, bytes, modes, link targets and file times.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>

#include "LibraryRun.h"

namespace unziptest {
namespace {

// The Python writer walks src in sorted order. A symlink becomes an entry from a Unix host
// (create_system 3) with the link mode in the top 16 bits of external_attr and the target as its
// data. Mode "stream" writes to stdout. Mode "zip64" forces zip64 fields on every regular file.
// Any other mode writes a plain archive to argv[2].
const char* kPythonZipper = R"(
import os, stat, sys, zipfile
src, out, mode = sys.argv[1], sys.argv[2], sys.argv[3]
def entries():
    for dirpath, dirnames, filenames in os.walk(src):
        dirnames.sort()
        for name in sorted(dirnames + filenames):
            path = os.path.join(dirpath, name)
            yield path, os.path.relpath(path, src)
def fill(zf, zip64=False):
    for path, arc in entries():
        st = os.lstat(path)
        if stat.S_ISLNK(st.st_mode):
            info = zipfile.ZipInfo(arc)
            info.create_system = 3
            info.external_attr = (stat.S_IFLNK | 0o777) << 16
            zf.writestr(info, os.readlink(path))
        elif stat.S_ISDIR(st.st_mode):
            zf.write(path, arc)
        elif zip64:
            info = zipfile.ZipInfo.from_file(path, arc)
            info.compress_type = zipfile.ZIP_DEFLATED
            with open(path, 'rb') as f, zf.open(info, 'w', force_zip64=True) as w:
                w.write(f.read())
        else:
            zf.write(path, arc)
if mode == 'stream':
    # An unseekable output: every member gets a data descriptor.
    with zipfile.ZipFile(sys.stdout.buffer, 'w', zipfile.ZIP_DEFLATED) as zf:
        fill(zf)
else:
    with zipfile.ZipFile(out, 'w', zipfile.ZIP_DEFLATED) as zf:
        fill(zf, zip64=(mode == 'zip64'))
)";

// Exactly one of command or python is used. pythonMode is passed to the script as its third
// argument.
struct ToolCase {
    const char* label;
    const char* command; // run in the source folder; $OUT is the archive
    bool python = false;
    const char* pythonMode = "";
};

// Lets gtest print a parameter by its label.
std::ostream& operator<<(std::ostream& out, const ToolCase& c)
{
    return out << c.label;
}

class RoundTrip : public ::testing::TestWithParam<ToolCase> {};

// The source tree is archived by the case's tool, then extracted by both unzip and the library.
// The two trees must be equal.
TEST_P(RoundTrip, MatchesUnzip)
{
    const ToolCase& tool = GetParam();
    TempDir work;
    const fs::path src = work / "src";
    const fs::path archive = work / "archive.zip";
    MakeSourceTree(src);
    if (tool.python) {
        // In stream mode stdout must be a pipe so the writer cannot seek. The script is therefore
        // run through the shell piped into cat, and its out argument "-" is not used.
        if (std::strcmp(tool.pythonMode, "stream") == 0) {
            TempDir scriptDir;
            WriteFile(scriptDir / "zipper.py", kPythonZipper);
            ASSERT_EQ(0, Shell("python3 " + Quote((scriptDir / "zipper.py").string()) + " " + Quote(src.string()) +
                               " - stream | cat > " + Quote(archive.string())));
        } else {
            ASSERT_EQ(0, Python(kPythonZipper, {src.string(), archive.string(), tool.pythonMode}));
        }
    } else {
        // OUT is set as a shell variable, so the command must expand it itself as "$OUT". The
        // command runs inside the source folder, and its stdout is discarded.
        ASSERT_EQ(0, Shell("cd " + Quote(src.string()) + " && OUT=" + Quote(archive.string()) + " && " + "(" +
                           tool.command + ") >/dev/null"));
    }

    const fs::path reference = work / "reference";
    const fs::path ours = work / "ours";
    fs::create_directories(ours);
    // -qq silences unzip and -o lets it overwrite without asking. The reference folder is created
    // by unzip through -d.
    ASSERT_EQ(0, Shell("unzip -qq -o " + Quote(archive.string()) + " -d " + Quote(reference.string())));
    const RunResult run = RunUnzip(archive, ours);
    ASSERT_EQ(0, run.result) << run.Messages();
    EXPECT_EQ("", Diff(Snapshot(reference), Snapshot(ours)));
    // Besides agreeing with unzip, the random file must equal the source byte for byte. This
    // catches a case where both readers would be wrong in the same way.
    EXPECT_EQ(ReadFile(src / "data/random.bin"), ReadFile(ours / "data/random.bin"));
}

INSTANTIATE_TEST_SUITE_P(Tools, RoundTrip,
                         ::testing::Values(ToolCase{"zip_deflate", "zip -q -r -y \"$OUT\" ."},
                                           ToolCase{"zip_stored", "zip -q -0 -r -y \"$OUT\" ."},
                                           // Written to a pipe, zip cannot seek back: data descriptors.
                                           ToolCase{"zip_streamed", "zip -q -r - . | cat > \"$OUT\""},
                                           ToolCase{"python_deflate", "", true, "plain"},
                                           ToolCase{"python_streamed", "", true, "stream"},
                                           ToolCase{"python_zip64_fields", "", true, "zip64"},
                                           ToolCase{"sevenzip", "7z a -tzip -snl \"$OUT\" . "},
                                           ToolCase{"bsdtar", "bsdtar -c --format zip -f \"$OUT\" ."}),
                         [](const ::testing::TestParamInfo<ToolCase>& param) {
                             return std::string(param.param.label);
                         });

// A member over 4 GiB needs zip64 sizes, and the member after it a zip64
// offset. The data is zeros, so it packs small and fast.
TEST(Zip64RoundTrip, MemberOver4GiBAndOneAfterIt)
{
    TempDir work;
    // 2^32 + 12345 = 4294979641 bytes, which is more than a 32-bit size field holds.
    const uint64_t bigSize = (uint64_t{1} << 32) + 12345;
    const fs::path archive = work / "big.zip";
    // Written from memory: no 4 GiB file to read back.
    ASSERT_EQ(0, Python(R"(
import sys, zipfile
size = int(sys.argv[2])
zeros = bytes(1 << 20)
with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED, compresslevel=1) as zf:
    with zf.open('big.bin', 'w', force_zip64=True) as w:
        left = size
        while left > 0:
            n = min(left, len(zeros))
            w.write(zeros[:n])
            left -= n
    zf.writestr('after.txt', 'after the big one\n')
)",
                        {archive.string(), std::to_string(bigSize)}));
    const fs::path out = work / "out";
    fs::create_directories(out);
    const RunResult run = RunUnzip(archive, out);
    ASSERT_EQ(0, run.result) << run.Messages();
    ASSERT_EQ(bigSize, fs::file_size(out / "big.bin"));
    EXPECT_EQ("after the big one\n", ReadFile(out / "after.txt"));
    const auto begins = run.Of(UNZIP_EVENT_MEMBER_BEGIN);
    ASSERT_EQ(2u, begins.size());
    // The event's size field cannot hold the real size and reports INT32_MAX. after.txt is 18
    // bytes: "after the big one" plus its newline.
    EXPECT_EQ(INT32_MAX, begins[0].size); // clamped
    EXPECT_EQ(18, begins[1].size);
    // One step event per whole UNZIP_STEP_BYTES of output, with the remainder dropped. The 18-byte
    // member adds none.
    EXPECT_EQ(bigSize / UNZIP_STEP_BYTES, run.Of(UNZIP_EVENT_MEMBER_STEP).size());

    // Holes read as zeros; only the data regions need reading.
    const int fd = ::open((out / "big.bin").c_str(), O_RDONLY | O_CLOEXEC);
    // SEEK_DATA and SEEK_HOLE visit only the data regions, so a sparse 4 GiB file is checked
    // without reading 4 GiB. On a file system without holes, the whole file is one data region and
    // is read in full.
    ASSERT_GE(fd, 0);
    std::vector<char> chunk(1 << 20);
    bool allZero = true;
    off_t pos = 0;
    for (;;) {
        // lseek fails (ENXIO) when no data lies at or after pos, which ends the walk.
        const off_t data = ::lseek(fd, pos, SEEK_DATA);
        if (data < 0)
            break; // no more data: the rest is a hole
        // The end of the file counts as a hole, so hole is always at or before the file's size.
        const off_t hole = ::lseek(fd, data, SEEK_HOLE);
        // Stops reading as soon as a nonzero byte has been seen.
        for (off_t at = data; at < hole && allZero;) {
            const ssize_t got = ::pread(fd, chunk.data(), chunk.size(), at);
            ASSERT_GT(got, 0);
            for (ssize_t i = 0; i < got; ++i)
                allZero = allZero && chunk[static_cast<size_t>(i)] == 0;
            at += got;
        }
        pos = hole;
    }
    ::close(fd);
    EXPECT_TRUE(allZero);
}

} // namespace
} // namespace unziptest
