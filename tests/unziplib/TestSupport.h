// Helpers for the unzip library's tests: scratch folders, running tools,
// snapshots of folder trees, a raw archive writer for damaged and hostile
// archives, and a runner for UnzipEntry that records the events.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/TestSupport.h"
#include "archive/UnzipLib.h"

namespace unziptest {

namespace fs = std::filesystem;

using testsupport::TempDir;

// The text the header's error table gives a code.
std::string TableText(int32_t code);

// Runs a shell command; returns its exit status (-1 when it did not exit).
int Shell(const std::string &command);
// Runs python3 on the script text, with the arguments after it.
int Python(const std::string &script, const std::vector<std::string> &args = {});
// What a shell command writes on standard output; throws when it fails.
std::string ShellOutput(const std::string &command);
using testsupport::Quote;

void WriteFile(const fs::path &path, const std::string &content, unsigned mode = 0644);
using testsupport::ReadFile;
// Deterministic bytes: random-looking when compressible is false.
std::string TestBytes(size_t size, uint32_t seed, bool compressible = false);
void SetModTime(const fs::path &path, int64_t seconds);

// A tree with the things round trips get wrong: empty files and folders,
// odd modes, nested folders, compressible and incompressible data, links to
// a file and to a folder inside the tree.
void MakeSourceTree(const fs::path &root);

// What a snapshot keeps of one entry of a tree.
struct Node {
    char type = '?';       // f file, d folder, l link, o other
    unsigned mode = 0;     // permission bits
    uint64_t size = 0;
    uint32_t crc = 0;      // of a file's content
    std::string link;      // a link's target
    int64_t modTime = 0;   // seconds; 0 when not kept
    bool operator==(const Node &) const = default;
};
using Tree = std::map<std::string, Node>;

struct SnapshotOptions {
    bool fileTimes = true;
    bool folderTimes = false;
};
Tree Snapshot(const fs::path &root, SnapshotOptions options = {});
// Empty when equal; else one line per path that differs.
std::string Diff(const Tree &expected, const Tree &actual);

// One member for the raw archive writer. Defaults make a regular stored
// file made on Unix with mode 0644.
struct RawMember {
    std::string name;
    std::string data;
    uint16_t method = 0;  // 0 stored, 8 deflate (compressed here), other: data as is
    uint16_t flags = 0;
    uint16_t madeBy = 0x031E;
    uint32_t externalAttributes = 0100644u << 16;
    uint16_t dosTime = 0x6000; // 12:00:00
    uint16_t dosDate = 0x5A21; // 2025-01-01
    std::optional<uint32_t> crc;              // both headers
    std::optional<uint64_t> uncompressedSize; // both headers
    std::optional<std::string> localName;
    std::optional<uint32_t> localCrc;
    std::optional<uint32_t> localUncompressedSize;
    bool zip64 = false;        // sizes in a zip64 field in both headers
    bool zip64Missing = false; // saturated sizes in the central entry without the field
    std::string centralExtra;
    std::optional<std::string> rawStored; // bytes written as the data instead of data, compressed or not
};
RawMember LinkMember(const std::string &name, const std::string &target);
// A file member whose data is compressed by the method's own tool: bzip2
// (12), LZMA with its ZIP header and end marker as Python's zipfile writes
// it (14, general purpose bit 1 set), Zstandard (93) and XZ (95).
RawMember CompressedMember(const std::string &name, const std::string &data, uint16_t method);
std::string CompressWith(uint16_t method, const std::string &data);
// A word for a method in test names: Stored, Deflated, Bzip2, Lzma,
// Zstandard, Xz.
std::string MethodWord(uint16_t method);
RawMember FolderMember(const std::string &name);

struct RawArchiveOptions {
    int64_t centralBytesCut = 0;   // bytes of the central directory left out
    int64_t entryCountExtra = 0;   // added to the end record's count
};
std::string BuildArchive(const std::vector<RawMember> &members, RawArchiveOptions options = {});

// Pieces for archives laid out by hand.
std::string CompressRaw(const std::string &data);
std::string LocalHeader(const RawMember &m, const std::string &stored);
std::string CentralHeader(const RawMember &m, const std::string &stored, uint64_t localOffset);
std::string EndRecord(uint64_t entries, uint64_t centralSize, uint64_t centralOffset);
uint32_t Crc(const std::string &data);

struct Event {
    int32_t code = 0;
    int32_t messageCode = 0;
    int32_t size = 0;
    std::string text;
};

struct RunSettings {
    bool dirNames = true;
    bool overwrite = true;
    bool freshen = false;
    bool update = false;
    bool verbose = false;
    bool trace = false;
    std::vector<std::string> patterns; // for SpecList
    // Sees each event after it is recorded; true asks the library to stop.
    std::function<bool(const Event &)> onEvent;
};

struct RunResult {
    int32_t result = -1;
    std::vector<Event> events;
    std::vector<Event> Of(int32_t code) const;
    std::vector<Event> Errors() const; // messages with a non-zero code
    std::string Messages() const;      // every message, one a line, for failure output
};

// Calls UnzipEntry with dest as the current folder (restored afterwards).
RunResult RunUnzip(const fs::path &archive, const fs::path &dest, const RunSettings &settings = {});

// True when a tmpfs of sizeBytes could be mounted at path (as root).
bool MountTmpfs(const fs::path &path, uint64_t sizeBytes, const std::string &extra = "");
void Unmount(const fs::path &path);
// Sets or clears the immutable attribute; false when the file system refuses.
bool SetImmutable(const fs::path &path, bool on);

} // namespace unziptest
