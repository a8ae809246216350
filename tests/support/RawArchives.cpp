/*
 * Builds ZIP archives byte by byte so tests can set every header field, including fields that
 * contradict each other. StoredData picks a member's bytes; LocalHeader and CentralHeader write
 * the two headers from the same RawMember, each with its own overrides. BuildArchive chains them:
 * each local header and its data go into the body, while the member's central entry records the
 * body offset at which that header starts. The end record then points at the central directory.
 * CompressWith calls outside tools for methods zlib does not write, and the two hand-laid archives
 * place the pieces so local headers and central directory disagree.
 */
#include "RawArchives.h"

#include "TestSupport.h"

#include <zlib.h>

#include <filesystem>
#include <map>
#include <stdexcept>

namespace fs = std::filesystem;

namespace testsupport {

namespace {

// Little-endian, as ZIP fields are; bits above 16 are dropped, so 0x1234 gives the bytes 34 12.
void Put16(std::string& out, uint32_t v)
{
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>((v >> 8) & 0xFF);
}
void Put32(std::string& out, uint32_t v)
{
    Put16(out, v & 0xFFFF);
    Put16(out, v >> 16);
}
void Put64(std::string& out, uint64_t v)
{
    Put32(out, static_cast<uint32_t>(v));
    Put32(out, static_cast<uint32_t>(v >> 32));
}

// rawStored wins over method; only method 8 is compressed here, and any other method writes data
// unchanged.
std::string StoredData(const RawMember& m)
{
    if (m.rawStored)
        return *m.rawStored;
    return m.method == 8 ? CompressRaw(m.data) : m.data;
}

// Zip64 extended information: header id 1, a length of 16, then the uncompressed size before the
// compressed size.
std::string Zip64Field(uint64_t uncompressed, uint64_t compressed)
{
    std::string f;
    Put16(f, 0x0001);
    Put16(f, 16);
    Put64(f, uncompressed);
    Put64(f, compressed);
    return f;
}

} // namespace

uint32_t Crc(const std::string& data)
{
    return static_cast<uint32_t>(crc32_z(0, reinterpret_cast<const Bytef*>(data.data()), data.size()));
}

// Binary exponentiation over crc32_combine64, so the cost grows with log2(count) and not with
// count. For count 5 (binary 101): bit 0 folds in the CRC of 1 zero, run doubles to 2 and then to
// 4, and bit 2 appends the run of 4, giving the CRC of 5 zeros. A count of 0 returns the
// empty-input CRC.
uint32_t CrcOfZeros(uint64_t count)
{
    // Doubling a run of zeros: the CRC of a run followed by itself.
    const Bytef zero = 0;
    uLong run = crc32_z(0, &zero, 1);
    uint64_t runLength = 1;
    uLong crc = crc32_z(0, nullptr, 0);
    for (; count != 0; count >>= 1) {
        if ((count & 1) != 0)
            crc = crc32_combine64(crc, run, static_cast<z_off64_t>(runLength));
        run = crc32_combine64(run, run, static_cast<z_off64_t>(runLength));
        runLength *= 2;
    }
    return static_cast<uint32_t>(crc);
}

std::string CompressRaw(const std::string& data)
{
    z_stream zs{};
    // Negative window bits make raw deflate with no zlib header or trailer, the form ZIP method 8
    // stores.
    if (deflateInit2(&zs, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2 failed");
    // deflateBound sizes the buffer so that one Z_FINISH call can finish the stream.
    std::string out(deflateBound(&zs, data.size()) + 16, '\0');
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    zs.avail_in = static_cast<uInt>(data.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    const int rc = deflate(&zs, Z_FINISH);
    out.resize(zs.total_out);
    deflateEnd(&zs);
    if (rc != Z_STREAM_END)
        throw std::runtime_error("deflate failed");
    return out;
}

std::string LocalHeader(const RawMember& m, const std::string& stored)
{
    // The name comes from localName when it is set, but CentralHeader always writes m.name, so
    // setting localName makes the two headers disagree.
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
    // The CRC is taken from localCrc, then crc, and otherwise computed over the uncompressed data,
    // never over the stored bytes.
    Put32(out, m.localCrc.value_or(m.crc.value_or(Crc(m.data))));
    // With zip64 both size fields are saturated and the real sizes go in the extra field;
    // localUncompressedSize only takes effect without zip64.
    Put32(out, m.zip64 ? 0xFFFFFFFF : static_cast<uint32_t>(stored.size()));
    Put32(out, m.zip64 ? 0xFFFFFFFF : m.localUncompressedSize.value_or(static_cast<uint32_t>(usize)));
    Put16(out, static_cast<uint32_t>(name.size()));
    Put16(out, static_cast<uint32_t>(extra.size()));
    return out + name + extra;
}

std::string CentralHeader(const RawMember& m, const std::string& stored, uint64_t localOffset)
{
    const uint64_t usize = m.uncompressedSize.value_or(m.data.size());
    // zip64Missing saturates the sizes without adding the zip64 field, so the entry gives no real
    // sizes at all.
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
    // The offset is written in 32 bits only, because the zip64 field carries sizes and no offset.
    Put32(out, static_cast<uint32_t>(localOffset));
    return out + m.name + extra;
}

// Single-disk end record with no comment; counts are cut to 16 bits and sizes to 32, with no zip64
// end record.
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

RawMember LinkMember(const std::string& name, const std::string& target)
{
    RawMember m;
    m.name = name;
    m.data = target;
    // The Unix mode sits in the high 16 bits of the external attributes; the link type with 0777
    // marks a symbolic link, and data holds the target text.
    m.externalAttributes = 0120777u << 16;
    return m;
}

std::string CompressWith(uint16_t method, const std::string& data)
{
    TempDir dir;
    const fs::path in = dir / "in";
    WriteFile(in, data);
    const std::string file = Quote(in.string());
    switch (method) {
    case 12: return ShellOutput("bzip2 -c -9 " + file);
    case 14:
        // The script writes the ZIP LZMA header (two bytes, then the length of the properties,
        // then the properties themselves) ahead of the raw stream.
        return ShellOutput("python3 -c " + Quote(R"(
import lzma, struct, sys, zipfile
props = lzma._encode_filter_properties({'id': lzma.FILTER_LZMA1})
encoder = lzma.LZMACompressor(lzma.FORMAT_RAW, filters=[lzma._decode_filter_properties(lzma.FILTER_LZMA1, props)])
data = open(sys.argv[1], 'rb').read()
sys.stdout.buffer.write(struct.pack('<BBH', 9, 4, len(props)) + props + encoder.compress(data) + encoder.flush())
)") + " " + file);
    case 93: return ShellOutput("zstd -q -c -3 " + file);
    case 95: return ShellOutput("xz -q -c -6 " + file);
    // Methods 0 and 8 also land here, since those are written by StoredData.
    default: throw std::runtime_error("no tool compresses method " + std::to_string(method));
    }
}

std::string MethodWord(uint16_t method)
{
    const std::map<uint16_t, std::string> words = {{0, "Stored"}, {8, "Deflated"},   {12, "Bzip2"},
                                                   {14, "Lzma"},  {93, "Zstandard"}, {95, "Xz"}};
    // at throws out_of_range for any method missing from the table.
    return words.at(method);
}

RawMember CompressedMember(const std::string& name, const std::string& data, uint16_t method)
{
    RawMember m;
    m.name = name;
    m.data = data;
    m.method = method;
    // The tool output becomes rawStored, while the CRC and uncompressed size still come from data.
    m.rawStored = CompressWith(method, data);
    if (method == 14)
        m.flags |= 0x0002; // the stream ends with an end marker
    return m;
}

RawMember FolderMember(const std::string& name)
{
    RawMember m;
    m.name = name;
    // Directory mode in the high bits plus the DOS directory attribute 0x10; data stays empty.
    m.externalAttributes = (040755u << 16) | 0x10;
    return m;
}

std::string BuildArchive(const std::vector<RawMember>& members, RawArchiveOptions options)
{
    std::string body;
    std::string central;
    for (const RawMember& m : members) {
        const std::string stored = StoredData(m);
        // The offset is read before appending, so it points at the member's local header.
        const uint64_t offset = body.size();
        body += LocalHeader(m, stored) + stored;
        central += CentralHeader(m, stored, offset);
    }
    // Cuts bytes from the end of the central directory; the end record then gives the shortened
    // size.
    if (options.centralBytesCut > 0)
        central.resize(central.size() - static_cast<size_t>(options.centralBytesCut));
    // entryCountExtra may be negative: 3 members with -1 give a count of 2.
    const auto entries = static_cast<uint64_t>(static_cast<int64_t>(members.size()) + options.entryCountExtra);
    return body + central + EndRecord(entries, central.size(), body.size());
}

std::string OrphanHeaderArchive()
{
    RawMember readme;
    readme.name = "README.txt";
    readme.data = "Read me first.\n";
    RawMember evil;
    evil.name = "evil.sh";
    evil.data = "#!/bin/sh\necho pwned\n";
    evil.externalAttributes = 0100755u << 16;
    const std::string readmeBytes = LocalHeader(readme, readme.data) + readme.data;
    const std::string evilBytes = LocalHeader(evil, evil.data) + evil.data;
    RawMember orphan;
    orphan.name = "README-harmless.txt";
    orphan.data = "Nothing to see.\n" + evilBytes;
    const std::string orphanLocal = LocalHeader(orphan, orphan.data);
    const std::string body = readmeBytes + orphanLocal + orphan.data;
    // evilBytes is the tail of body, inside the orphan's data after its text, so subtracting its
    // length gives the offset of evil.sh's local header.
    const uint64_t evilOffset = body.size() - evilBytes.size();
    const std::string central = CentralHeader(readme, readme.data, 0) + CentralHeader(evil, evil.data, evilOffset);
    return body + central + EndRecord(2, central.size(), body.size());
}

std::string HiddenGapArchive(const std::string& Gap)
{
    RawMember one;
    one.name = "one.txt";
    one.data = "one\n";
    RawMember two;
    two.name = "two.txt";
    two.data = "two\n";
    const std::string oneBytes = LocalHeader(one, one.data) + one.data;
    // The second offset skips Gap, so the central directory never accounts for those bytes.
    const std::string body = oneBytes + Gap + LocalHeader(two, two.data) + two.data;
    const std::string central =
        CentralHeader(one, one.data, 0) + CentralHeader(two, two.data, oneBytes.size() + Gap.size());
    return body + central + EndRecord(2, central.size(), body.size());
}

} // namespace testsupport
