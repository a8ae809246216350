// The tables of archives as real tools write them (see RealArchiveCases.h):
// how each is made, and what reads it for reference.
#include "RealArchiveCases.h"

#include <fstream>
#include <sys/stat.h>

#include <map>
#include <sstream>
#include <stdexcept>

#include "archive/UnzipLib.h"

namespace unziptest {
namespace {

// Runs a shell command in the source folder, $OUT naming the archive.
Maker Sh(std::string command)
{
    return [command](const fs::path& source, const fs::path& archive) {
        if (Shell("cd " + Quote(source.string()) + " && OUT=" + Quote(archive.string()) + " && (" + command +
                  ") >/dev/null") != 0)
            throw std::runtime_error("the case's command failed: " + command);
    };
}

// Helpers for the Python snippets below, which run in the source folder:
// member() writes a member whose name is the bytes given, from the host
// given, as writers that know no UTF-8 flag do; unicode_path() makes a
// Unicode Path extra field; whole_tree() packs the source folder.
const char* const kPythonPrelude = R"(
import os, struct, sys, zipfile, zlib
out = sys.argv[1]
os.chdir(sys.argv[2])

class _StoredName(zipfile.ZipInfo):
    def _encodeFilenameFlags(self):
        return self.stored, self.flag_bits | self.more_flags

def member(zf, stored, data=b'', host=3, mode=0o644, flags=0, extra=b'', method=zipfile.ZIP_STORED):
    info = _StoredName(stored.decode('latin-1'))
    info.stored, info.more_flags = stored, flags
    info.create_system = host
    folder = stored.endswith(b'/') or stored.endswith(b'\\')
    if host == 3:
        info.external_attr = ((0o40000 if folder else 0o100000) | mode) << 16
    else:
        info.external_attr = 0x10 if folder else 0x20
    info.extra = extra
    info.date_time = (2024, 1, 2, 3, 4, 6)
    zf.writestr(info, data, compress_type=method)

def unicode_path(stored, name, crc=None):
    body = b'\x01' + struct.pack('<I', zlib.crc32(stored) if crc is None else crc) + name.encode()
    return struct.pack('<HH', 0x7075, len(body)) + body

def whole_tree(zf, method):
    for dirpath, dirnames, filenames in os.walk('.'):
        dirnames.sort()
        for name in sorted(dirnames + filenames):
            path = os.path.relpath(os.path.join(dirpath, name))
            if os.path.islink(path):
                info = zipfile.ZipInfo(path)
                info.create_system = 3
                info.external_attr = 0o120777 << 16
                zf.writestr(info, os.readlink(path))
            else:
                zf.write(path, compress_type=method)
)";

Maker Py(std::string snippet)
{
    return [snippet](const fs::path& source, const fs::path& archive) {
        if (Python(kPythonPrelude + snippet, {archive.string(), source.string()}) != 0)
            throw std::runtime_error("the case's Python failed: " + snippet);
    };
}

// An archive laid out here, where no tool writes the case.
Maker Bytes(std::function<std::string()> build)
{
    return [build](const fs::path&, const fs::path& archive) { WriteFile(archive, build()); };
}

const std::vector<std::string> kZstdFiles = {"a.txt", "data/random.bin", "data/text.txt", "empty"};

// Members whose data the `zstd` command compressed (no ZIP writer here
// writes Zstandard members): files of the source tree, as they are named.
Maker ZstdFiles(std::string zstdOptions, std::vector<std::string> files = kZstdFiles)
{
    return [zstdOptions, files](const fs::path& source, const fs::path& archive) {
        std::vector<RawMember> members;
        for (const std::string& name : files) {
            RawMember m;
            m.name = name;
            m.data = ReadFile(source / name);
            m.method = 93;
            m.madeBy = 0x033F;
            m.rawStored = ShellOutput("zstd -q -c " + zstdOptions + " < " + Quote((source / name).string()));
            members.push_back(m);
        }
        WriteFile(archive, BuildArchive(members));
    };
}

std::vector<RawMember> ManyEmptyMembers(size_t count)
{
    std::vector<RawMember> members(count);
    for (size_t i = 0; i < count; ++i)
        members[i].name = "m" + std::to_string(i % 64) + "/" + std::to_string(i);
    return members;
}

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

std::vector<std::string> PathParts(std::string name)
{
    while (!name.empty() && name.back() == '/')
        name.pop_back();
    std::vector<std::string> parts;
    std::istringstream in(name);
    for (std::string part; std::getline(in, part, '/');)
        parts.push_back(part);
    return parts;
}

// unzip's tree with each name as the other reader lists the members, in
// the same order (lister: a command that takes the archive).
Tree WithNamesListedBy(const std::string& lister, const Tree& tree, const fs::path& archive)
{
    const std::string a = Quote(archive.string());
    const std::vector<std::string> unzipNames = Lines(ShellOutput("LC_ALL=C.UTF-8 unzip -Z1 " + a));
    const std::vector<std::string> otherNames = Lines(ShellOutput(lister + " " + a));
    if (unzipNames.size() != otherNames.size())
        throw std::runtime_error("unzip and " + lister + " list different numbers of members");
    std::map<std::string, std::string> renamed;
    for (size_t i = 0; i < std::min(unzipNames.size(), otherNames.size()); ++i) {
        const auto u = PathParts(unzipNames[i]);
        const auto p = PathParts(otherNames[i]);
        std::string from, to;
        for (size_t k = 0; k < std::min(u.size(), p.size()); ++k) {
            from += (k == 0 ? "" : "/") + u[k];
            to += (k == 0 ? "" : "/") + p[k];
            renamed[from] = to;
        }
    }
    Tree out;
    for (const auto& [path, node] : tree) {
        auto it = renamed.find(path);
        out[it != renamed.end() ? it->second : path] = node;
    }
    return out;
}

// The archive with the host of every central directory entry set to
// MS-DOS (0). The archive has no comment and no zip64 records.
std::string WithMsDosHost(std::string bytes)
{
    auto le = [&](size_t at, int width) {
        uint64_t v = 0;
        for (int i = 0; i < width; ++i)
            v |= static_cast<uint64_t>(static_cast<unsigned char>(bytes.at(at + i))) << (8 * i);
        return static_cast<size_t>(v);
    };
    const size_t end = bytes.rfind(std::string("PK\x05\x06", 4));
    size_t at = le(end + 16, 4);
    for (size_t i = 0; i < le(end + 10, 2); ++i) {
        bytes.at(at + 5) = '\0';
        at += 46 + le(at + 28, 2) + le(at + 30, 2) + le(at + 32, 2);
    }
    return bytes;
}

// Appends value as width little-endian bytes, as the format stores numbers.
void Put(std::string& out, uint64_t value, int width)
{
    for (int i = 0; i < width; ++i)
        out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

// A zip64 end record (its fields after the size: version made by and
// needed, disks, counts, the directory's size and offset, then more) and
// the locator after it, for a record at recordOffset.
std::string Zip64EndRecords(uint16_t versionNeeded, uint64_t entries, uint64_t directorySize, uint64_t directoryOffset,
                            uint64_t recordOffset, const std::string& more = "")
{
    std::string fields;
    Put(fields, 0x033F, 2); // version made by
    Put(fields, versionNeeded, 2);
    Put(fields, 0, 4); // disk
    Put(fields, 0, 4); // disk with the directory
    Put(fields, entries, 8);
    Put(fields, entries, 8);
    Put(fields, directorySize, 8);
    Put(fields, directoryOffset, 8);
    fields += more;
    std::string records = "PK\x06\x06";
    Put(records, fields.size(), 8);
    records += fields + "PK\x06\x07";
    Put(records, 0, 4);
    Put(records, recordOffset, 8);
    Put(records, 1, 4);
    return records;
}

// A stub script put in front of an archive, as installers are made.
const std::string kStub = "printf '#!/bin/sh\\necho installing\\nexit 0\\n'";

// A central directory encrypted as PKWARE's strong encryption does it: a
// version 2 zip64 end record that names the algorithm, and in the
// directory's place an archive extra data record and encrypted bytes.
std::string EncryptedDirectoryArchive()
{
    RawMember m;
    m.name = "0";
    m.data = TestBytes(100, 3);
    m.flags = 0x2041; // encrypted, strong encryption, masked local header
    const std::string stored = m.data;
    std::string body = LocalHeader(m, stored) + stored;
    const uint64_t centralOffset = body.size();
    std::string directory = std::string("PK\x06\x08", 4) + std::string(4, '\0') + TestBytes(200, 4);
    std::string protection;
    Put(protection, 8, 2); // the directory's compression method
    Put(protection, directory.size(), 8);
    Put(protection, 300, 8);    // its size before
    Put(protection, 0x6610, 2); // AES-256
    Put(protection, 256, 2);    // bit length
    Put(protection, 1, 2);      // flags
    Put(protection, 0x8004, 2); // SHA1
    Put(protection, 0, 2);      // hash length
    // Version needed 6.2: central directory encryption.
    const std::string records =
        Zip64EndRecords(62, 1, directory.size(), centralOffset, body.size() + directory.size(), protection);
    std::string end = "PK\x05\x06";
    Put(end, 0xFFFF, 2);
    Put(end, 0xFFFF, 2);
    Put(end, 0xFFFF, 2);
    Put(end, 0xFFFF, 2);
    Put(end, 0xFFFFFFFF, 4);
    Put(end, 0xFFFFFFFF, 4);
    Put(end, 0, 2);
    return body + directory + records + end;
}

// A zip64 archive as WinZip writes a member of exactly 4 GiB - 1: both of
// its headers hold 0xFFFFFFFF, which is its true size, and no zip64 field
// follows. Only the end records need zip64, the directory lying past 4 GiB.
// The member's stored zeros are a hole in a sparse file: the archive takes
// a few kilobytes of disk. A small member comes first.
void FourGibMinusOneArchive(const fs::path&, const fs::path& archive)
{
    struct Entry {
        std::string name;
        uint32_t crc;
        uint32_t size;
        uint64_t offset;
    };
    const std::string smallData = "a small file beside 4 GiB of zeros\n";
    constexpr uint32_t kBigSize = 0xFFFFFFFF;
    auto local = [&](const Entry& e) {
        std::string out = "PK\x03\x04";
        Put(out, 20, 2);     // version needed
        Put(out, 0, 2);      // flags
        Put(out, 0, 2);      // stored
        Put(out, 0x6000, 2); // 12:00
        Put(out, 0x5A21, 2); // 2025-01-01
        Put(out, e.crc, 4);
        Put(out, e.size, 4);
        Put(out, e.size, 4);
        Put(out, e.name.size(), 2);
        Put(out, 0, 2);
        return out + e.name;
    };
    Entry small{"small.txt", Crc(smallData), static_cast<uint32_t>(smallData.size()), 0};
    const std::string smallLocal = local(small) + smallData;
    Entry big{"zeros.bin", CrcOfZeros(kBigSize), kBigSize, smallLocal.size()};
    const std::string bigLocal = local(big);
    const uint64_t directoryOffset = big.offset + bigLocal.size() + kBigSize;
    std::string directory;
    for (const Entry& e : {small, big}) {
        directory += "PK\x01\x02";
        Put(directory, 0x003F, 2); // made by WinZip on MS-DOS/Windows, version 6.3
        Put(directory, 20, 2);
        Put(directory, 0, 2);
        Put(directory, 0, 2);
        Put(directory, 0x6000, 2);
        Put(directory, 0x5A21, 2);
        Put(directory, e.crc, 4);
        Put(directory, e.size, 4);
        Put(directory, e.size, 4);
        Put(directory, e.name.size(), 2);
        Put(directory, 0, 2);    // extra
        Put(directory, 0, 2);    // comment
        Put(directory, 0, 2);    // disk
        Put(directory, 0, 2);    // internal attributes
        Put(directory, 0x20, 4); // archive attribute
        Put(directory, e.offset, 4);
        directory += e.name;
    }
    const std::string ends =
        Zip64EndRecords(45, 2, directory.size(), directoryOffset, directoryOffset + directory.size()) +
        EndRecord(2, directory.size(), 0xFFFFFFFF);
    std::ofstream out(archive, std::ios::binary | std::ios::trunc);
    out << smallLocal << bigLocal;
    out.seekp(static_cast<std::streamoff>(directoryOffset)); // the zeros: a hole
    out << directory << ends;
    if (!out.flush())
        throw std::runtime_error("cannot write " + archive.string());
}

// unzip and 7z keep the permission bits an archive stores; the library
// takes the umask off them, as bsdtar does when a user runs it, keeps no
// sticky bit, and lets a folder's owner always list and enter it, as 7z
// does.
Tree AsTheUserGetsIt(Tree tree)
{
    const mode_t mask = ::umask(0);
    ::umask(mask);
    for (auto& [path, node] : tree) {
        if (node.type == 'l')
            continue;
        node.mode &= 0777 & ~mask;
        if (node.type == 'd')
            node.mode |= 0500;
    }
    return tree;
}

} // namespace

Tree ReferenceTree(Reference reference, const fs::path& original, const fs::path& dest,
                   const std::vector<std::string>& only)
{
    fs::create_directories(dest);
    fs::path archive = original;
    if (reference == Reference::UnzipAsFromMsDos) {
        archive = dest.parent_path() / "as-from-ms-dos.zip";
        WriteFile(archive, WithMsDosHost(ReadFile(original)));
    }
    std::string a = Quote(archive.string());
    const std::string d = Quote(dest.string());
    if (reference != Reference::Unzip && !only.empty())
        throw std::runtime_error("only unzip's reference extracts some members");
    for (const std::string& name : only)
        a += " " + Quote(name);
    int status = 0;
    switch (reference) {
    case Reference::Unzip:
    case Reference::UnzipWithPythonNames:
    case Reference::UnzipWithBsdtarNames:
    case Reference::UnzipAsFromMsDos:
        // Status 1: a warning, such as about data in front of the archive.
        status = Shell("LC_ALL=C.UTF-8 unzip -qq -o " + a + " -d " + d + " >/dev/null 2>&1");
        if (status != 0 && status != 1)
            throw std::runtime_error("unzip failed: status " + std::to_string(status));
        break;
    case Reference::SevenZip:
        status = Shell("LC_ALL=C.UTF-8 7z x -snld -y -bso0 -bsp0 -o" + d + " " + a + " >/dev/null");
        if (status != 0)
            throw std::runtime_error("7z failed: status " + std::to_string(status));
        break;
    case Reference::Bsdtar:
        status = Shell("LC_ALL=C.UTF-8 bsdtar -xf " + a + " -C " + d);
        if (status != 0)
            throw std::runtime_error("bsdtar failed: status " + std::to_string(status));
        break;
    }
    // A user cannot look into the folders a reference tool made without x
    // (unzip keeps an archive's 0644 folders as they are); the library gives
    // their owner r-x, which AsTheUserGetsIt expects in any case.
    if (Shell("find " + d + " -type d ! -perm -u=rx -exec chmod u+rx {} \\;") != 0)
        throw std::runtime_error("cannot open up the reference tree's folders");
    const Tree tree = AsTheUserGetsIt(Snapshot(dest));
    if (reference == Reference::UnzipWithPythonNames)
        return WithNamesListedBy("python3 -c 'import sys, zipfile\nfor n in zipfile.ZipFile(sys.argv[1]).namelist(): "
                                 "sys.stdout.buffer.write(n.encode() + b\"\\n\")'",
                                 tree, archive);
    if (reference == Reference::UnzipWithBsdtarNames)
        return WithNamesListedBy("LC_ALL=C.UTF-8 bsdtar -tf", tree, archive);
    return tree;
}

const std::vector<RealCase>& GoodCases()
{
    static const std::vector<RealCase> cases = {
        // Data in front of the archive.
        {"cat_stub_zip",
         Sh("zip -q -r -y \"$OUT.0\" . && { " + kStub + "; cat \"$OUT.0\"; } > \"$OUT\" && rm \"$OUT.0\"")},
        {"cat_stub_zip64_records",
         Sh("zip -q -r -y -fz \"$OUT.0\" . && { " + kStub + "; cat \"$OUT.0\"; } > \"$OUT\" && rm \"$OUT.0\"")},
        {"block_padding_in_front",
         Py("with zipfile.ZipFile(out + '.0', 'w') as zf: whole_tree(zf, zipfile.ZIP_DEFLATED)\n"
            "open(out, 'wb').write(bytes(65536) + open(out + '.0', 'rb').read())")},
        {"sevenzip_after_stub",
         Sh("7z a -tzip -snl -bd \"$OUT.0\" . && { " + kStub + "; cat \"$OUT.0\"; } > \"$OUT\" && rm \"$OUT.0\"")},
        {"stub_offsets_adjusted", Sh("zip -q -r -y \"$OUT.0\" . && { " + kStub +
                                     "; cat \"$OUT.0\"; } > \"$OUT\" && rm \"$OUT.0\" && "
                                     "zip -q -A \"$OUT\"")},
        // Bytes after the end record.
        {"one_byte_appended", Sh("zip -q -r -y \"$OUT\" . && printf x >> \"$OUT\"")},
        {"zero_padding_after", Sh("zip -q -r -y \"$OUT\" . && head -c 4096 /dev/zero >> \"$OUT\"")},
        {"junk_after_comment",
         Sh("zip -q -r -y \"$OUT\" . && echo 'a comment' | zip -q -z \"$OUT\" && echo 'junk after it' >> \"$OUT\"")},
        {"comment_shorter_than_its_length", Sh("zip -q -r -y \"$OUT\" . && echo 'a comment of some length' | zip -q -z "
                                               "\"$OUT\" && truncate -s -7 \"$OUT\"")},
        // The comment holds an end record whose directory would end right
        // at it, taking in the real end record: it is part of the comment.
        {"end_record_inside_comment", Py(R"(
with zipfile.ZipFile(out, 'w') as zf: whole_tree(zf, zipfile.ZIP_DEFLATED)
data = open(out, 'rb').read()
end = data.rfind(b'PK\x05\x06')
count, size, offset = struct.unpack('<HII', data[end + 10:end + 20])
fake = b'PK\x05\x06' + struct.pack('<HHHHIIH', 0, 0, count, count, end + 22 - offset, offset, 0)
with zipfile.ZipFile(out, 'a') as zf: zf.comment = fake
)")},
        // Member counts without zip64 records.
        {"python_65535_members", Py("with zipfile.ZipFile(out, 'w') as zf:\n"
                                    "    for i in range(65535): zf.writestr('m%02d/%05d' % (i % 64, i), b'')\n")},
        {"count_wrapped_without_zip64", Bytes([] { return BuildArchive(ManyEmptyMembers(65537)); })},
        // Backslash separators from Windows hosts, as PowerShell writes them.
        {"dos_backslash_separators", Py(R"(
with zipfile.ZipFile(out, 'w', zipfile.ZIP_DEFLATED) as zf:
    member(zf, b'dir\\file.txt', b'in a folder\n', host=0, method=zipfile.ZIP_DEFLATED)
    member(zf, b'dir\\sub\\deep.txt', b'deeper\n', host=0)
    member(zf, b'empty\\', host=0)
    member(zf, b'top.txt', b'top\n', host=0)
)")},
        {"ntfs_backslash_separators",
         Py("with zipfile.ZipFile(out, 'w') as zf:\n"
            "    member(zf, b'dir\\\\file.txt', b'ntfs', host=10)\n"),
         Reference::UnzipAsFromMsDos},
        {"vfat_backslash_separators",
         Py("with zipfile.ZipFile(out, 'w') as zf:\n"
            "    member(zf, b'dir\\\\file.txt', b'vfat', host=14)\n"),
         Reference::UnzipAsFromMsDos},
        // A folder member that carries data.
        {"python_folder_with_data",
         Py("with zipfile.ZipFile(out, 'w') as zf:\n"
            "    zf.writestr('dir/', b'data in a folder')\n"
            "    zf.writestr('dir/inside.txt', b'inside')\n"),
         Reference::Unzip, "dir/: the folder member carries 16 bytes of data"},
        // Modes real archives store: folders without their x bit (jars of
        // the Google Cloud SDK hold hundreds as drw-r--r--), a world-writable
        // sticky folder (a jar of Commons Compress's tests), a set-user and
        // world-writable file in it.
        {"python_folders_without_x",
         Py("with zipfile.ZipFile(out, 'w') as zf:\n"
            "    member(zf, b'com/', mode=0o644)\n"
            "    member(zf, b'com/google/', mode=0o644)\n"
            "    member(zf, b'com/google/Api.class', b'class', mode=0o644)\n")},
        {"python_sticky_folder_set_user_file",
         Py("with zipfile.ZipFile(out, 'w') as zf:\n"
            "    member(zf, b'shared/', mode=0o1777)\n"
            "    member(zf, b'shared/tool', b'#!/bin/sh\\n', mode=0o4777)\n"
            "    member(zf, b'shared/data.txt', b'data', mode=0o666)\n")},
        // Names.
        {"utf8_flag", Py("with zipfile.ZipFile(out, 'w') as zf:\n"
                         "    zf.writestr('café/Überblick.txt', b'x')\n"
                         "    zf.writestr('日本語/ファイル.txt', b'y')\n")},
        {"unicode_path_field", Py(R"(
with zipfile.ZipFile(out, 'w') as zf:
    for name in ['Grüße/naïve.txt', 'Ελληνικά.txt', '日本.txt']:
        stored = name.encode('cp437', 'replace')
        member(zf, stored, name.encode(), host=0, extra=unicode_path(stored, name))
)")},
        // A field whose CRC-32 does not match the name was left by a tool
        // that renamed the member: the CP437 name holds.
        {"unicode_path_field_stale", Py(R"(
with zipfile.ZipFile(out, 'w') as zf:
    member(zf, 'café.txt'.encode('cp437'), b'x', host=0, extra=unicode_path(b'old.txt', 'old name.txt'))
)"),
         Reference::UnzipWithPythonNames},
        {"cp437_from_dos_host", Py(R"(
with zipfile.ZipFile(out, 'w') as zf:
    for name in ['café/Überblick.txt', 'naïve ½.txt', 'Ñandú.txt', 'ÇüéâäàåçêëèïîìÄÅ.txt']:
        member(zf, name.encode('cp437'), name.encode(), host=0)
)"),
         Reference::UnzipWithPythonNames},
        // UTF-8 names without the UTF-8 flag from an "MS-DOS" host, as GNU
        // fastjar (and jar before Java 7) writes them: bsdtar keeps their
        // bytes, which are the UTF-8 names. The genuine CP437 names above
        // stay CP437.
        {"fastjar_utf8_names_from_dos_host",
         Sh("mkdir -p jar/Grüße && printf x > jar/äöü.txt && printf y > jar/Grüße/naïve.txt && "
            "cd jar && fastjar -cf \"$OUT\" ."),
         Reference::UnzipWithBsdtarNames},
        // Windows XP's compressed folders write host 11 (NTFS in Info-ZIP's
        // numbering), backslashes between the parts.
        {"xp_compressed_folder_host_11",
         Py("with zipfile.ZipFile(out, 'w') as zf:\n"
            "    member(zf, b'dir\\\\sub\\\\file.txt', b'xp', host=11)\n"
            "    member(zf, b'top.txt', b'top', host=11)\n"),
         Reference::UnzipAsFromMsDos},
        // IZArc writes "test\Hello.txt" in the central directory and
        // "test/Hello.txt" in the local header, from MS-DOS: one name.
        {"izarc_separators_differ_between_headers", Py(R"(
with zipfile.ZipFile(out, 'w') as zf:
    member(zf, b'test\\Hello.txt', b'Hello\n', host=0)
data = bytearray(open(out, 'rb').read())
local = data.find(b'test\\Hello.txt')  # the local header comes first
data[local:local + 14] = b'test/Hello.txt'
open(out, 'wb').write(data)
)")},
        // zip on Linux stores the file system's name bytes, whatever they are.
        {"bytes_kept_from_unix_host",
         Sh("mkdir names && printf x > \"names/$(printf 'caf\\351').txt\" && "
            "printf y > \"names/$(printf '\\346\\227\\245').txt\" && LC_ALL=C zip -q -r \"$OUT\" names")},
        // Shift-JIS names whose second byte is 0x5C: 表 (95 5C), ソ (83 5C).
        {"shift_jis_trail_byte_5c",
         Sh("mkdir sjis && printf x > \"sjis/$(printf '\\225\\134\\216\\246').txt\" && "
            "printf y > \"sjis/$(printf '\\203\\134\\203\\164\\203\\147')\" && LC_ALL=C zip -q -r \"$OUT\" sjis")},
        // Methods.
        {"python_bzip2", Py("with zipfile.ZipFile(out, 'w') as zf: whole_tree(zf, zipfile.ZIP_BZIP2)")},
        {"python_lzma", Py("with zipfile.ZipFile(out, 'w') as zf: whole_tree(zf, zipfile.ZIP_LZMA)"),
         Reference::SevenZip},
        {"sevenzip_bzip2", Sh("7z a -tzip -snl -bd -mm=BZip2 \"$OUT\" ."), Reference::Unzip},
        // 7z reads the times of its own NTFS field, unzip and the library
        // the MS-DOS time: bsdtar does as they do.
        {"sevenzip_lzma_end_marker", Sh("7z a -tzip -snl -bd -mm=LZMA \"$OUT\" ."), Reference::Bsdtar},
        {"sevenzip_lzma_no_end_marker", Sh("7z a -tzip -snl -bd -mm=LZMA -meos=off \"$OUT\" ."), Reference::Bsdtar},
        {"sevenzip_xz", Sh("7z a -tzip -snl -bd -mm=XZ \"$OUT\" ."), Reference::Bsdtar},
        // LZMA members that end with an end marker although general purpose
        // bit 1 says they do not, as PKZIP 6.5, SharpCompress and zip.js
        // write them: Python's members, which have the marker, with the bit
        // cleared in both headers.
        {"lzma_end_marker_without_its_flag", Py(R"(
with zipfile.ZipFile(out, 'w') as zf: whole_tree(zf, zipfile.ZIP_LZMA)
with zipfile.ZipFile(out) as zf: infos = zf.infolist()
data = bytearray(open(out, 'rb').read())
end = data.rfind(b'PK\x05\x06')
at = struct.unpack('<I', data[end + 16:end + 20])[0]
for info in infos:
    data[info.header_offset + 6] &= ~2
    data[at + 8] &= ~2
    at += 46 + sum(struct.unpack('<HHH', data[at + 28:at + 34]))
open(out, 'wb').write(data)
)"),
         Reference::Bsdtar},
        // A member of exactly 4 GiB - 1 whose headers hold 0xFFFFFFFF with
        // no zip64 field, as WinZip writes it; the small member beside it is
        // extracted (4 GiB written twice would be the test's whole time).
        {"winzip_member_of_4_gib_minus_1", FourGibMinusOneArchive, Reference::Unzip, nullptr, {"small.txt"}},
        {"zstd_members", ZstdFiles("-3"), Reference::SevenZip},
        {"zstd_members_level_19", ZstdFiles("-19"), Reference::SevenZip},
        // bsdtar 3.6 makes no file of an empty frame and stops inside
        // larger ones that 7z reads: small files only.
        {"zstd_members_bsdtar", ZstdFiles("-3", {"a.txt", "data/random.bin", "data/nested/deep/leaf.txt"}),
         Reference::Bsdtar},
        // Several frames in one member, as multithreaded writers emit.
        {"zstd_several_frames",
         [](const fs::path& source, const fs::path& archive) {
             RawMember m;
             m.name = "joined.txt";
             m.data = ReadFile(source / "data/text.txt") + ReadFile(source / "a.txt");
             m.method = 93;
             m.rawStored = ShellOutput("zstd -q -c " + Quote((source / "data/text.txt").string())) +
                           ShellOutput("zstd -q -c " + Quote((source / "a.txt").string()));
             WriteFile(archive, BuildArchive({m}));
         },
         Reference::SevenZip},
    };
    return cases;
}

fs::path MakeFromSourceTree(const Maker& make, const fs::path& work, SourceLinks links)
{
    const fs::path source = work / "src";
    MakeSourceTree(source, links);
    const fs::path archive = work / "archive.zip";
    make(source, archive);
    if (!fs::exists(archive))
        throw std::runtime_error("the case's tools made no archive");
    return archive;
}

const std::vector<RefusedCase>& RefusedCases()
{
    static const std::vector<RefusedCase> cases = {
        {"deflate64", Sh("7z a -tzip -bd -mm=Deflate64 \"$OUT\" data"), UNZIP_ERR_METHOD,
         "method 9 (Deflate64) is not supported"},
        {"dos_dot_dot", Py("with zipfile.ZipFile(out, 'w') as zf: member(zf, b'..\\\\..\\\\evil.txt', b'x', host=0)"),
         UNZIP_ERR_UNSAFE_NAME, "../../evil.txt (\"..\" in the path)"},
        {"dos_drive_letter", Py("with zipfile.ZipFile(out, 'w') as zf: member(zf, b'C:\\\\evil.txt', b'x', host=0)"),
         UNZIP_ERR_UNSAFE_NAME, "C:/evil.txt (a drive letter)"},
        {"unix_drive_letter", Py("with zipfile.ZipFile(out, 'w') as zf: member(zf, b'c:/evil.txt', b'x', host=3)"),
         UNZIP_ERR_UNSAFE_NAME, "(a drive letter)"},
        {"dos_server_prefix",
         Py("with zipfile.ZipFile(out, 'w') as zf: member(zf, b'\\\\\\\\server\\\\share\\\\evil.txt', b'x', host=0)"),
         UNZIP_ERR_UNSAFE_NAME, "//server/share/evil.txt (a //server prefix)"},
        {"dos_absolute", Py("with zipfile.ZipFile(out, 'w') as zf: member(zf, b'\\\\evil.txt', b'x', host=0)"),
         UNZIP_ERR_UNSAFE_NAME, "/evil.txt (absolute path)"},
        // From a Unix host a backslash is part of a name and stays refused,
        // Shift-JIS or not where the name is valid UTF-8.
        {"unix_backslash", Sh("mkdir w && printf x > 'w/a\\b.txt' && zip -q -r \"$OUT\" w"), UNZIP_ERR_UNSAFE_NAME,
         "w/a\\b.txt (backslash in the name)"},
        {"unix_bare_backslash_in_shift_jis",
         Sh("mkdir w && printf x > \"w/$(printf '\\225\\134\\134x.txt')\" && LC_ALL=C zip -q -r \"$OUT\" w"),
         UNZIP_ERR_UNSAFE_NAME, "(backslash in the name)"},
        {"utf8_flag_on_other_bytes",
         Py("with zipfile.ZipFile(out, 'w') as zf: member(zf, b'caf\\xe9.txt', b'x', flags=0x800)"),
         UNZIP_ERR_UNSAFE_NAME, "(the name is marked as UTF-8 but is not valid UTF-8)"},
        // A member that only its attributes call a folder, with data: a
        // folder or a file? Left refused.
        {"folder_attribute_on_a_name_without_slash",
         Py("with zipfile.ZipFile(out, 'w') as zf:\n"
            "    info = zipfile.ZipInfo('notes')\n"
            "    info.create_system, info.external_attr = 0, 0x10\n"
            "    zf.writestr(info, b'text or folder?')\n"),
         UNZIP_ERR_SIZE, "notes: a folder member carries data"},
        {"zip_password", Sh("zip -q -P secret \"$OUT\" a.txt"), UNZIP_ERR_ENCRYPTED,
         "a.txt: the archive is encrypted (traditional PKWARE encryption)"},
        {"sevenzip_aes", Sh("7z a -tzip -bd -psecret -mem=AES256 \"$OUT\" a.txt"), UNZIP_ERR_ENCRYPTED,
         "a.txt: the archive is encrypted (WinZip AES encryption)"},
        {"encrypted_central_directory", Bytes(EncryptedDirectoryArchive), UNZIP_ERR_ENCRYPTED,
         "the archive has an encrypted central directory"},
        // The window of a frame written to a pipe is what its level asks;
        // 7z and bsdtar would spend 128 MiB on it.
        {"zstd_window_too_large", ZstdFiles("--ultra -22", {"a.txt"}), UNZIP_ERR_METHOD,
         "method 93 (Zstandard) needs a 128 MiB window, more than the 32 MiB the library decodes with"},
        {"xz_dictionary_too_large",
         [](const fs::path& source, const fs::path& archive) {
             RawMember m;
             m.name = "a.txt";
             m.data = ReadFile(source / "a.txt");
             m.method = 95;
             m.rawStored = ShellOutput("xz -q -c -9 < " + Quote((source / "a.txt").string()));
             WriteFile(archive, BuildArchive({m}));
         },
         UNZIP_ERR_METHOD,
         "a.txt: method 95 (XZ) needs 65 MiB of memory to decode, more than the 33 MiB the library "
         "decodes with"},
        // A name that holds a zip64 end record's signature and ends in what
        // looks like a zip64 locator, in an archive that needs no zip64 at
        // all: what is wrong is the name's control characters.
        {"name_ending_in_a_zip64_locator", Py(R"(
locator = b'PK\x06\x07' + struct.pack('<IQI', 0, 0, 1)
with zipfile.ZipFile(out, 'w') as zf:
    member(zf, b'a.txt', b'x')
    member(zf, b'PK\x06\x06 in a name ' + locator, b'y')
)"),
         UNZIP_ERR_UNSAFE_NAME, "(control character in the name)"},
        // Garbage whose last end record says no members, with a comment that
        // runs past the end of the file, as fuzzers make: no empty archive.
        {"garbage_with_an_end_record_of_no_members", Py(R"(
with zipfile.ZipFile(out + '.0', 'w') as zf: zf.comment = b'a comment'.ljust(64, b'.')
empty = open(out + '.0', 'rb').read()
os.remove(out + '.0')
open(out, 'wb').write(bytes(range(256)) * 16 + empty[:-40])
)"),
         UNZIP_ERR_NOT_ZIP, "an end record of no members whose comment runs 40 bytes past the end of the file"},
        // From a Unix host a backslash is no separator: the local header's
        // "dir\file.txt" is another name than the central "dir/file.txt".
        {"separators_differ_between_headers_from_unix", Py(R"(
with zipfile.ZipFile(out, 'w') as zf:
    member(zf, b'dir/file.txt', b'x', host=3)
data = bytearray(open(out, 'rb').read())
local = data.find(b'dir/file.txt')
data[local:local + 12] = b'dir\\file.txt'
open(out, 'wb').write(data)
)"),
         UNZIP_ERR_LOCAL_HEADER,
         "dir/file.txt: the local header's name differs from the central directory's in its separators"},
        // The first bytes cut off: the directory would begin before the file.
        {"beginning_missing", Sh("zip -q -r -y \"$OUT.0\" . && tail -c +1001 \"$OUT.0\" > \"$OUT\""),
         UNZIP_ERR_CENTRAL_DIR,
         "lies 1000 bytes before where the end record puts it: the start of the archive is missing"},
    };
    return cases;
}

} // namespace unziptest
