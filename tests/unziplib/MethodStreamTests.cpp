// The methods besides stored and deflate (bzip2, LZMA, Zstandard, XZ), each
// compressed by its own tool: large members stream through whole, and a
// stream with bytes after its end, cut short, damaged, or with sizes or a
// CRC-32 that do not match it is refused with nothing changed, as deflate
// is.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "LibraryRun.h"

namespace unziptest {
namespace {

constexpr size_t kMiB = 1024 * 1024;

const std::vector<uint16_t> kMethods = {12, 14, 93, 95};

class LargeMember : public ::testing::TestWithParam<uint16_t> {};

// Larger than the input chunk compressed and many times the output chunk
// uncompressed, text and incompressible bytes after each other.
TEST_P(LargeMember, ComesOutWhole)
{
    TempDir work;
    const std::string data = TestBytes(5 * kMiB + 17, 81, true) + TestBytes(kMiB + 3, 82);
    const fs::path archive = work / "a.zip";
    WriteFile(archive, BuildArchive({CompressedMember("dir/big.bin", data, GetParam()),
                                     CompressedMember("next.txt", "next\n", GetParam())}));
    const fs::path dest = work / "dest";
    fs::create_directory(dest);
    const RunResult run = RunUnzip(archive, dest);
    ASSERT_EQ(0, run.result) << run.Messages();
    EXPECT_TRUE(ReadFile(dest / "dir/big.bin") == data);
    EXPECT_EQ("next\n", ReadFile(dest / "next.txt"));
    EXPECT_EQ(data.size() / UNZIP_STEP_BYTES, run.Of(UNZIP_EVENT_MEMBER_STEP).size());
}

INSTANTIATE_TEST_SUITE_P(Methods, LargeMember, ::testing::ValuesIn(kMethods),
                         [](const ::testing::TestParamInfo<uint16_t>& param) { return MethodWord(param.param); });

struct Fault {
    const char* label;
    // Changes the member whose data and stream are right.
    void (*apply)(RawMember& m);
    // Where the stream's own checks find the fault the code may be DATA
    // rather than SIZE or CRC: either names the damage.
    std::set<int32_t> expected;
};

const Fault kFaults[] = {
    {"OneByteAfterTheStream", [](RawMember& m) { *m.rawStored += 'x'; }, {UNZIP_ERR_DATA}},
    {"ManyBytesAfterTheStream", [](RawMember& m) { *m.rawStored += std::string(70000, '\0'); }, {UNZIP_ERR_DATA}},
    {"LastByteCut", [](RawMember& m) { m.rawStored->pop_back(); }, {UNZIP_ERR_DATA}},
    {"HalfCut", [](RawMember& m) { m.rawStored->resize(m.rawStored->size() / 2); }, {UNZIP_ERR_DATA}},
    {"ByteDamagedInTheMiddle",
     [](RawMember& m) { (*m.rawStored)[m.rawStored->size() / 2] ^= 0x55; },
     {UNZIP_ERR_DATA, UNZIP_ERR_CRC, UNZIP_ERR_SIZE}},
    {"DeclaredOneByteShort",
     [](RawMember& m) { m.uncompressedSize = m.data.size() - 1; },
     {UNZIP_ERR_SIZE, UNZIP_ERR_DATA}},
    {"DeclaredOneByteLong",
     [](RawMember& m) { m.uncompressedSize = m.data.size() + 1; },
     {UNZIP_ERR_SIZE, UNZIP_ERR_DATA}},
    {"WrongCrc", [](RawMember& m) { m.crc = Crc(m.data) ^ 1; }, {UNZIP_ERR_CRC}},
};

class DamagedStream : public ::testing::TestWithParam<std::tuple<uint16_t, size_t>> {};

TEST_P(DamagedStream, IsRefusedAndChangesNothing)
{
    const auto [method, faultIndex] = GetParam();
    const Fault& fault = kFaults[faultIndex];
    TempDir work;
    RawMember m = CompressedMember("sub/damaged.txt", TestBytes(200000, 83, true) + TestBytes(1000, 84), method);
    m.crc = Crc(m.data);
    fault.apply(m);
    const fs::path archive = work / "a.zip";
    WriteFile(archive, BuildArchive({CompressedMember("first.txt", "first\n", method), m}));
    const fs::path dest = work / "dest";
    WriteFile(dest / "sub/old.txt", "old\n");
    const Tree before = Snapshot(dest);

    const RunResult run = RunUnzip(archive, dest);
    EXPECT_EQ(1u, fault.expected.count(run.result)) << run.Messages();
    const auto errors = run.Errors();
    ASSERT_EQ(1u, errors.size()) << run.Messages();
    EXPECT_NE(std::string::npos, errors[0].text.find("sub/damaged.txt")) << errors[0].text;
    EXPECT_EQ("", Diff(before, Snapshot(dest)));
}

INSTANTIATE_TEST_SUITE_P(Methods, DamagedStream,
                         ::testing::Combine(::testing::ValuesIn(kMethods),
                                            ::testing::Range<size_t>(0, std::size(kFaults))),
                         [](const ::testing::TestParamInfo<std::tuple<uint16_t, size_t>>& param) {
                             return MethodWord(std::get<0>(param.param)) + kFaults[std::get<1>(param.param)].label;
                         });

// Data of one method under the number of another: refused before anything
// is written, naming the method the member claims.
TEST(MethodStreams, DataOfAnotherMethodIsRefusedBeforeWriting)
{
    for (const uint16_t claimed : kMethods) {
        const uint16_t actual = claimed == 12 ? 93 : 12;
        TempDir work;
        RawMember m = CompressedMember("wrong.bin", TestBytes(5000, 85, true), actual);
        m.method = claimed;
        m.flags = claimed == 14 ? 0x0002 : 0;
        const fs::path archive = work / "a.zip";
        WriteFile(archive, BuildArchive({m}));
        const fs::path dest = work / "dest";
        fs::create_directory(dest);
        const RunResult run = RunUnzip(archive, dest);
        EXPECT_EQ(UNZIP_ERR_METHOD, run.result) << run.Messages();
        EXPECT_TRUE(run.Of(UNZIP_EVENT_MEMBER_BEGIN).empty()) << MethodWord(claimed);
        const auto errors = run.Errors();
        ASSERT_EQ(1u, errors.size()) << run.Messages();
        EXPECT_NE(std::string::npos, errors[0].text.find("wrong.bin: method " + std::to_string(claimed) + " ("))
            << errors[0].text;
    }
}

} // namespace
} // namespace unziptest
