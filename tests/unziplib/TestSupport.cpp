/*
 * Test helpers that build zip archives byte by byte, run the library, and compare folder trees.
 * BuildArchive turns RawMember descriptions into local headers with their data, then a central
 * directory, then an end record, with StoredData choosing each member's bytes. RunUnzip fills a
 * zeroed request, points Requester at a RunContext so RecordEvent can append every event to the
 * RunResult, and switches the process's current directory to the destination for the call.
 * Snapshot and Diff reduce trees to type, mode, size, CRC, link target and optional times, so
 * whole runs compare as one string. Shell, Python and ShellOutput drive outside tools.
 */
#include "TestSupport.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>

namespace unziptest {

namespace {

// Writes little-endian, low byte first. Bits above 16 are dropped, so callers must pass values
// that fit.
void Put16(std::string &out, uint32_t v)
{
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>((v >> 8) & 0xFF);
}
void Put32(std::string &out, uint32_t v)
{
    Put16(out, v & 0xFFFF);
    Put16(out, v >> 16);
}
void Put64(std::string &out, uint64_t v)
{
    Put32(out, static_cast<uint32_t>(v));
    Put32(out, static_cast<uint32_t>(v >> 32));
}

// rawStored wins over everything. Method 8 is raw-deflated here, and every other method stores
// data unchanged unless rawStored supplies its bytes.
std::string StoredData(const RawMember &m)
{
    if (m.rawStored)
        return *m.rawStored;
    return m.method == 8 ? CompressRaw(m.data) : m.data;
}

// Zip64 extra field of header ID 1 and 16 bytes: uncompressed size, then compressed size. It
// carries no offset, so header offsets stay 32-bit.
std::string Zip64Field(uint64_t uncompressed, uint64_t compressed)
{
    std::string f;
    Put16(f, 0x0001);
    Put16(f, 16);
    Put64(f, uncompressed);
    Put64(f, compressed);
    return f;
}

class CurrentDir {
public:
    // Changes the process-wide current directory until destruction. The restore ignores errors so
    // the destructor cannot throw.
    explicit CurrentDir(const fs::path &dir) : saved_(fs::current_path()) { fs::current_path(dir); }
    ~CurrentDir()
    {
        std::error_code ignored;
        fs::current_path(saved_, ignored);
    }

private:
    fs::path saved_;
};

struct RunContext {
    RunResult *result;
    const RunSettings *settings;
};

TUnzipBool UNZIP_CALL RecordEvent(const TUnzipCallbackInfo *info)
{
    // Requester carries back the RunContext that RunUnzip put in the request.
    auto *context = static_cast<RunContext *>(info->Requester);
    Event e;
    e.code = info->EventCode;
    e.messageCode = info->MessageCode;
    e.size = info->MemberSize;
    // The text is bounded by the array's size, so a message filling the array without a
    // terminating NUL is still read correctly.
    e.text = std::string(info->MessageText, strnlen(info->MessageText, sizeof info->MessageText));
    context->result->events.push_back(e);
    // UNZIP_TRUE is returned only when an onEvent hook exists and returns true for this event.
    // Every event is recorded first either way.
    if (context->settings->onEvent && context->settings->onEvent(e))
        return UNZIP_TRUE;
    return UNZIP_FALSE;
}

} // namespace

std::string TableText(int32_t code)
{
    switch (code) {
// Expands UNZIP_ERROR_TABLE into one case per code. A code missing from the table yields an empty
// string.
#define UNZIP_TEXT_CASE(name, value, text) \
    case value:                            \
        return text;
        UNZIP_ERROR_TABLE(UNZIP_TEXT_CASE)
#undef UNZIP_TEXT_CASE
    }
    return "";
}

int Shell(const std::string &command)
{
    // -1 covers both a failed system() and a child that did not exit normally, such as one killed
    // by a signal. Otherwise the exit status is returned.
    const int status = std::system(command.c_str());
    if (status == -1 || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

int Python(const std::string &script, const std::vector<std::string> &args)
{
    TempDir dir;
    const fs::path file = dir / "script.py";
    WriteFile(file, script);
    // The script lives in a TempDir local to this call. Each argument is quoted separately.
    std::string command = "python3 " + Quote(file.string());
    for (const std::string &arg : args)
        command += " " + Quote(arg);
    return Shell(command);
}

std::string ShellOutput(const std::string &command)
{
    TempDir dir;
    const fs::path out = dir / "out";
    // The output goes through a file, and any nonzero exit throws instead of returning partial
    // output.
    if (Shell("(" + command + ") > " + Quote(out.string())) != 0)
        throw std::runtime_error("failed: " + command);
    return ReadFile(out);
}

void WriteFile(const fs::path &path, const std::string &content, unsigned mode)
{
    if (path.has_parent_path())
        fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    // The stream is checked after close, so a failed flush also throws.
    out.close();
    if (!out)
        throw std::runtime_error("cannot write " + path.string());
    // Permissions are applied after writing, so a read-only mode such as 0444 does not block the
    // write itself.
    fs::permissions(path, static_cast<fs::perms>(mode));
}

std::string TestBytes(size_t size, uint32_t seed, bool compressible)
{
    std::string out(size, '\0');
    // A xorshift generator seeded from seed, so the same seed always gives the same bytes.
    uint32_t x = seed * 2654435761u + 1;
    for (size_t i = 0; i < size; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        // Compressible output uses only the letters a to d, which deflate well. Otherwise each
        // byte is the low 8 bits of the state.
        out[i] = compressible ? static_cast<char>('a' + (x % 4)) : static_cast<char>(x & 0xFF);
    }
    return out;
}

void SetModTime(const fs::path &path, int64_t seconds)
{
    timespec times[2]{};
    times[0].tv_sec = times[1].tv_sec = static_cast<time_t>(seconds);
    // Sets both access and modification time. AT_SYMLINK_NOFOLLOW makes a link's own times change,
    // not its target's.
    if (::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0)
        throw std::runtime_error("utimensat failed on " + path.string());
}

// The tree covers several permission modes, an empty file, an empty folder with mode 0700, a
// relative link to a file and a link to a folder. Regular files get distinct modification times.
void MakeSourceTree(const fs::path &root)
{
    WriteFile(root / "a.txt", "hello\n", 0644);
    WriteFile(root / "run.sh", "#!/bin/sh\necho hi\n", 0755);
    WriteFile(root / "private.key", "secret", 0600);
    WriteFile(root / "readonly.txt", "do not touch", 0444);
    WriteFile(root / "empty", "", 0644);
    WriteFile(root / "data/random.bin", TestBytes(100000, 1), 0644);
    WriteFile(root / "data/text.txt", TestBytes(1 << 20, 2, true), 0640);
    WriteFile(root / "data/nested/deep/leaf.txt", "leaf\n", 0644);
    fs::create_directories(root / "emptydir");
    fs::permissions(root / "emptydir", static_cast<fs::perms>(0700));
    fs::create_symlink("../a.txt", root / "data/link-to-a");
    fs::create_symlink("data/nested", root / "dirlink");
    // t is advanced before use, so a.txt gets 1700003601 and each later file 3601 seconds more,
    // alternating odd and even seconds.
    int64_t t = 1700000000;
    for (const char *file : {"a.txt", "run.sh", "private.key", "readonly.txt", "empty", "data/random.bin",
                             "data/text.txt", "data/nested/deep/leaf.txt"})
        SetModTime(root / file, t += 3601);
}

Tree Snapshot(const fs::path &root, SnapshotOptions options)
{
    Tree tree;
    auto add = [&](const fs::path &path, const std::string &key) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0)
            throw std::runtime_error("lstat failed on " + path.string());
        Node n;
        // Only permission and special bits are kept, not the file type bits.
        n.mode = st.st_mode & 07777;
        if (S_ISREG(st.st_mode)) {
            n.type = 'f';
            n.size = static_cast<uint64_t>(st.st_size);
            // Contents are reduced to a CRC, so two files of equal size and CRC compare equal.
            const std::string content = ReadFile(path);
            n.crc = Crc(content);
            if (options.fileTimes)
                n.modTime = st.st_mtim.tv_sec;
        } else if (S_ISDIR(st.st_mode)) {
            n.type = 'd';
            if (options.folderTimes)
                n.modTime = st.st_mtim.tv_sec;
        } else if (S_ISLNK(st.st_mode)) {
            n.type = 'l';
            // Links get mode 0, so their permission bits never cause a difference.
            n.mode = 0;
            n.link = fs::read_symlink(path).string();
        } else {
            n.type = 'o';
        }
        tree[key] = n;
    };
    add(root, ".");
    // recursive_directory_iterator does not descend into folder links by default, so dirlink
    // appears once as a link.
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it)
        add(it->path(), it->path().lexically_relative(root).string()); // never through a link
    return tree;
}

// Returns an empty string when the trees match. Otherwise each line names a missing, differing or
// unexpected path with a description of both sides.
std::string Diff(const Tree &expected, const Tree &actual)
{
    std::ostringstream out;
    auto describe = [](const Node &n) {
        std::ostringstream s;
        s << n.type << " mode " << std::oct << n.mode << std::dec << " size " << n.size << " crc " << n.crc;
        if (!n.link.empty())
            s << " -> " << n.link;
        // A time of 0 means it was not recorded and is left out of the description.
        if (n.modTime != 0)
            s << " time " << n.modTime;
        return s.str();
    };
    for (const auto &[path, node] : expected) {
        auto it = actual.find(path);
        if (it == actual.end())
            out << "missing " << path << " (" << describe(node) << ")\n";
        else if (!(it->second == node))
            out << "differs " << path << ": expected " << describe(node) << ", got " << describe(it->second) << "\n";
    }
    for (const auto &[path, node] : actual)
        if (expected.count(path) == 0)
            out << "unexpected " << path << " (" << describe(node) << ")\n";
    return out.str();
}

uint32_t Crc(const std::string &data)
{
    // crc32_z starts from 0 and takes a size_t length, giving the CRC-32 used in zip headers.
    return static_cast<uint32_t>(
        crc32_z(0, reinterpret_cast<const Bytef *>(data.data()), data.size()));
}

std::string CompressRaw(const std::string &data)
{
    z_stream zs{};
    // Negative window bits make a raw deflate stream with no zlib header or trailer, which is the
    // form zip method 8 holds.
    if (deflateInit2(&zs, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2 failed");
    // deflateBound plus a margin lets a single Z_FINISH call complete. Anything short of
    // Z_STREAM_END throws.
    std::string out(deflateBound(&zs, data.size()) + 16, '\0');
    zs.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.data()));
    zs.avail_in = static_cast<uInt>(data.size());
    zs.next_out = reinterpret_cast<Bytef *>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    const int rc = deflate(&zs, Z_FINISH);
    out.resize(zs.total_out);
    deflateEnd(&zs);
    if (rc != Z_STREAM_END)
        throw std::runtime_error("deflate failed");
    return out;
}

std::string LocalHeader(const RawMember &m, const std::string &stored)
{
    // localName, localCrc and localUncompressedSize let the local header disagree with the central
    // one. With zip64 set, localUncompressedSize is ignored.
    const std::string name = m.localName.value_or(m.name);
    const uint64_t usize = m.uncompressedSize.value_or(m.data.size());
    std::string extra = m.zip64 ? Zip64Field(usize, stored.size()) : "";
    std::string out;
    Put32(out, 0x04034b50);
    Put16(out, m.zip64 ? 45 : 20);
    Put16(out, m.flags);
    Put16(out, m.method);
    Put16(out, m.dosTime);
    Put16(out, m.dosDate);
    Put32(out, m.localCrc.value_or(m.crc.value_or(Crc(m.data))));
    // With zip64, both 32-bit sizes are saturated to 0xFFFFFFFF and the real sizes go in the extra
    // field, and the version rises from 20 to 45.
    Put32(out, m.zip64 ? 0xFFFFFFFF : static_cast<uint32_t>(stored.size()));
    Put32(out, m.zip64 ? 0xFFFFFFFF : m.localUncompressedSize.value_or(static_cast<uint32_t>(usize)));
    Put16(out, static_cast<uint32_t>(name.size()));
    Put16(out, static_cast<uint32_t>(extra.size()));
    return out + name + extra;
}

std::string CentralHeader(const RawMember &m, const std::string &stored, uint64_t localOffset)
{
    const uint64_t usize = m.uncompressedSize.value_or(m.data.size());
    // zip64Missing saturates the sizes without adding the zip64 field. centralExtra is appended
    // after any zip64 field.
    const bool saturated = m.zip64 || m.zip64Missing;
    std::string extra = (m.zip64 ? Zip64Field(usize, stored.size()) : "") + m.centralExtra;
    std::string out;
    Put32(out, 0x02014b50);
    Put16(out, m.madeBy);
    Put16(out, m.zip64 ? 45 : 20);
    Put16(out, m.flags);
    Put16(out, m.method);
    Put16(out, m.dosTime);
    Put16(out, m.dosDate);
    Put32(out, m.crc.value_or(Crc(m.data)));
    Put32(out, saturated ? 0xFFFFFFFF : static_cast<uint32_t>(stored.size()));
    Put32(out, saturated ? 0xFFFFFFFF : static_cast<uint32_t>(usize));
    Put16(out, static_cast<uint32_t>(m.name.size()));
    Put16(out, static_cast<uint32_t>(extra.size()));
    Put16(out, 0); // comment
    Put16(out, 0); // disk
    Put16(out, 0); // internal attributes
    Put32(out, m.externalAttributes);
    // The offset is truncated to 32 bits.
    Put32(out, static_cast<uint32_t>(localOffset));
    return out + m.name + extra;
}

// Disk numbers and comment length are 0. Counts above 65535 are truncated to 16 bits, so 65537
// members are written as 1.
std::string EndRecord(uint64_t entries, uint64_t centralSize, uint64_t centralOffset)
{
    std::string out;
    Put32(out, 0x06054b50);
    Put16(out, 0);
    Put16(out, 0);
    Put16(out, static_cast<uint32_t>(entries));
    Put16(out, static_cast<uint32_t>(entries));
    Put32(out, static_cast<uint32_t>(centralSize));
    Put32(out, static_cast<uint32_t>(centralOffset));
    Put16(out, 0);
    return out;
}

RawMember LinkMember(const std::string &name, const std::string &target)
{
    RawMember m;
    m.name = name;
    m.data = target;
    // 0120777 octal puts a link mode with 0777 permissions in the top 16 bits. The link target is
    // the member's data.
    m.externalAttributes = 0120777u << 16;
    return m;
}

std::string CompressWith(uint16_t method, const std::string &data)
{
    TempDir dir;
    const fs::path in = dir / "in";
    WriteFile(in, data);
    const std::string file = Quote(in.string());
    // Each method's bytes come from an outside tool: bzip2, Python's lzma, zstd or xz. The output
    // is read back through ShellOutput, which throws if the tool fails.
    switch (method) {
    case 12:
        return ShellOutput("bzip2 -c -9 " + file);
    case 14:
        // The LZMA data is a four-byte prefix and the encoded filter properties, followed by the
        // raw LZMA1 stream.
        return ShellOutput("python3 -c " + Quote(R"(
import lzma, struct, sys, zipfile
props = lzma._encode_filter_properties({'id': lzma.FILTER_LZMA1})
encoder = lzma.LZMACompressor(lzma.FORMAT_RAW, filters=[lzma._decode_filter_properties(lzma.FILTER_LZMA1, props)])
data = open(sys.argv[1], 'rb').read()
sys.stdout.buffer.write(struct.pack('<BBH', 9, 4, len(props)) + props + encoder.compress(data) + encoder.flush())
)") + " " + file);
    case 93:
        return ShellOutput("zstd -q -c -3 " + file);
    case 95:
        return ShellOutput("xz -q -c -6 " + file);
    default:
        throw std::runtime_error("no tool compresses method " + std::to_string(method));
    }
}

std::string MethodWord(uint16_t method)
{
    const std::map<uint16_t, std::string> words = {{0, "Stored"}, {8, "Deflated"}, {12, "Bzip2"},
                                                   {14, "Lzma"}, {93, "Zstandard"}, {95, "Xz"}};
    // at() throws std::out_of_range for a method missing from the map.
    return words.at(method);
}

RawMember CompressedMember(const std::string &name, const std::string &data, uint16_t method)
{
    RawMember m;
    m.name = name;
    m.data = data;
    m.method = method;
    m.rawStored = CompressWith(method, data);
    if (method == 14)
        m.flags |= 0x0002; // the stream ends with an end marker
    return m;
}

RawMember FolderMember(const std::string &name)
{
    RawMember m;
    m.name = name;
    // A folder mode in the top 16 bits, plus 0x10, the MS-DOS directory attribute, in the low
    // byte. There is no data.
    m.externalAttributes = (040755u << 16) | 0x10;
    return m;
}

std::string BuildArchive(const std::vector<RawMember> &members, RawArchiveOptions options)
{
    std::string body;
    std::string central;
    for (const RawMember &m : members) {
        const std::string stored = StoredData(m);
        // Each member's offset is the body length before its local header is added.
        const uint64_t offset = body.size();
        body += LocalHeader(m, stored) + stored;
        central += CentralHeader(m, stored, offset);
    }
    // centralBytesCut trims bytes from the end of the central directory. The end record then gives
    // the cut size, while its offset still points just past the body.
    if (options.centralBytesCut > 0)
        central.resize(central.size() - static_cast<size_t>(options.centralBytesCut));
    // entryCountExtra may be negative, so the count is computed signed before being converted
    // back.
    const auto entries = static_cast<uint64_t>(static_cast<int64_t>(members.size()) + options.entryCountExtra);
    return body + central + EndRecord(entries, central.size(), body.size());
}

// Returns copies of the events with the given code, in the order they arrived.
std::vector<Event> RunResult::Of(int32_t code) const
{
    std::vector<Event> out;
    for (const Event &e : events)
        if (e.code == code)
            out.push_back(e);
    return out;
}

// Only message events with a nonzero code count as errors. Code-0 messages are notices.
std::vector<Event> RunResult::Errors() const
{
    std::vector<Event> out;
    for (const Event &e : events)
        if (e.code == UNZIP_EVENT_MESSAGE && e.messageCode != 0)
            out.push_back(e);
    return out;
}

// One line per message, as "[code] text", for use in assertion output.
std::string RunResult::Messages() const
{
    std::string out;
    for (const Event &e : events)
        if (e.code == UNZIP_EVENT_MESSAGE)
            out += "[" + std::to_string(e.messageCode) + "] " + e.text + "\n";
    return out;
}

RunResult RunUnzip(const fs::path &archive, const fs::path &dest, const RunSettings &settings)
{
    RunResult result;
    RunContext context{&result, &settings};
    auto request = std::make_unique<TUnzipRequest>();
    // The request is zeroed first, so every field not set below is 0 or null.
    std::memset(request.get(), 0, sizeof *request);
    // The path is made absolute before CurrentDir moves into dest. Otherwise a relative archive
    // path would be resolved against dest.
    std::string archiveName = fs::absolute(archive).string();
    // The patterns are copied into a local vector so the pointers placed in SpecList stay valid
    // until UnzipEntry returns.
    std::vector<std::string> patterns = settings.patterns;
    request->Requester = &context;
    request->InterfaceVersion = UNZIP_INTERFACE_VERSION;
    request->CallbackProc = RecordEvent;
    request->TraceFlag = settings.trace ? UNZIP_TRUE : UNZIP_FALSE;
    request->AlwaysTrue = UNZIP_TRUE;
    // Trace implies verbose.
    request->VerboseFlag = settings.verbose || settings.trace ? UNZIP_TRUE : UNZIP_FALSE;
    request->UpdateFlag = settings.update ? UNZIP_TRUE : UNZIP_FALSE;
    request->FreshenFlag = settings.freshen ? UNZIP_TRUE : UNZIP_FALSE;
    request->DirNamesFlag = settings.dirNames ? UNZIP_TRUE : UNZIP_FALSE;
    request->OverwriteFlag = settings.overwrite ? UNZIP_TRUE : UNZIP_FALSE;
    request->ArchiveName = archiveName.data();
    request->FixedValue = UNZIP_FIXED_VALUE;
    request->SpecCount = static_cast<int32_t>(patterns.size());
    for (size_t i = 0; i < patterns.size(); ++i)
        request->SpecList[i] = patterns[i].data();
    // Extraction happens in the current directory, which is dest for the length of the call and
    // restored afterwards.
    CurrentDir inside(dest);
    result.result = UnzipEntry(request.get());
    return result;
}

// Returns false when mount fails, for example without the privilege to mount. extra is appended to
// the size and mode options.
bool MountTmpfs(const fs::path &path, uint64_t sizeBytes, const std::string &extra)
{
    fs::create_directories(path);
    std::string data = "size=" + std::to_string(sizeBytes) + ",mode=0755";
    if (!extra.empty())
        data += "," + extra;
    return ::mount("tmpfs", path.c_str(), "tmpfs", 0, data.c_str()) == 0;
}

// Detaches lazily, and any failure is ignored.
void Unmount(const fs::path &path)
{
    ::umount2(path.c_str(), MNT_DETACH);
}

bool SetImmutable(const fs::path &path, bool on)
{
    // True only when chattr exits with 0. Its error output is discarded.
    return Shell(std::string("chattr ") + (on ? "+i " : "-i ") + Quote(path.string()) + " 2>/dev/null") == 0;
}

} // namespace unziptest
