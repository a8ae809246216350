// The streaming paths: members larger than the write chunk, the writeback
// step and the read-ahead window; data that ends in zeros (a hole); deflate
// streams with bytes after their end or cut short; and members whose folders
// come in no particular order, with files replaced in several folders.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "LibraryRun.h"

namespace unziptest {
namespace {

constexpr size_t kMiB = 1024 * 1024;

// A member written by hand with stored bytes given as they are.
RawMember Raw(const std::string& name, const std::string& data, const std::string& stored, uint16_t method)
{
    RawMember m;
    m.name = name;
    m.data = data;
    m.method = method;
    m.rawStored = stored;
    // The CRC and size describe the intended data, not the stored bytes. A damaged or padded
    // `stored` therefore shows up as a CRC or data error, not as a header mismatch.
    m.crc = Crc(data);
    m.uncompressedSize = data.size();
    return m;
}

// Without rawStored, BuildArchive stores data as it is for method 0 or raw-deflates it for method
// 8. The CRC is taken from data.
RawMember Plain(const std::string& name, const std::string& data, uint16_t method = 0)
{
    RawMember m;
    m.name = name;
    m.data = data;
    m.method = method;
    return m;
}

// Every call writes the same test.zip in work. Loops that call it again replace the previous
// archive.
fs::path WriteArchive(const TempDir& work, const std::vector<RawMember>& members)
{
    const fs::path archive = work / "test.zip";
    WriteFile(archive, BuildArchive(members));
    return archive;
}

// Sizes are odd on purpose so no member ends on a step or chunk boundary. 13 MiB + 12345 random
// bytes go in both stored and deflated, and 9 MiB + 1 compressible bytes go in deflated.
TEST(Streaming, LargeStoredAndDeflatedMembersComeOutWhole)
{
    TempDir work;
    // Random bytes do not compress: the deflated member's data is larger
    // than the read-ahead window as well.
    const std::string big = TestBytes(13 * kMiB + 12345, 71);
    const std::string text = TestBytes(9 * kMiB + 1, 72, true);
    RawMember stored = Plain("big.bin", big);
    RawMember deflated = Plain("dir/big.deflated", big, 8);
    RawMember textual = Plain("dir/text.txt", text, 8);
    const fs::path archive = WriteArchive(work, {stored, deflated, textual});
    const fs::path dest = work / "dest";
    fs::create_directory(dest);

    const RunResult run = RunUnzip(archive, dest);
    ASSERT_EQ(0, run.result) << run.Messages();
    EXPECT_TRUE(ReadFile(dest / "big.bin") == big);
    EXPECT_TRUE(ReadFile(dest / "dir/big.deflated") == big);
    EXPECT_TRUE(ReadFile(dest / "dir/text.txt") == text);
    size_t steps = 0;
    for (const Event& e : run.events)
        steps += e.code == UNZIP_EVENT_MEMBER_STEP ? 1 : 0;
    // Each member yields floor(size / UNZIP_STEP_BYTES) steps. big is counted twice, once for the
    // stored copy and once for the deflated copy, with each remainder dropped separately.
    EXPECT_EQ(2 * (big.size() / UNZIP_STEP_BYTES) + text.size() / UNZIP_STEP_BYTES, steps);
}

TEST(Streaming, ADamagedByteDeepInALargeMemberChangesNothing)
{
    TempDir work;
    const std::string big = TestBytes(11 * kMiB, 73);
    std::string damaged = big;
    // One bit (0x20) is flipped at 10 MiB + 7. Most of the member is written before the stored
    // data's CRC can fail, yet the old big.bin must survive untouched.
    damaged[10 * kMiB + 7] = static_cast<char>(damaged[10 * kMiB + 7] ^ 0x20);
    const fs::path archive = WriteArchive(work, {Raw("big.bin", big, damaged, 0)});
    const fs::path dest = work / "dest";
    WriteFile(dest / "big.bin", "old\n");
    const Tree before = Snapshot(dest);

    const RunResult run = RunUnzip(archive, dest);
    EXPECT_EQ(UNZIP_ERR_CRC, run.result) << run.Messages();
    EXPECT_EQ("", Diff(before, Snapshot(dest)));
}

TEST(Streaming, AFailureAfterTensOfMiBChangesNothing)
{
    TempDir work;
    // Enough data for the background flush of staged files to have begun
    // when the damaged last member stops the run.
    const std::string first = TestBytes(24 * kMiB, 77);
    const std::string second = TestBytes(20 * kMiB, 78, true);
    const fs::path archive = WriteArchive(work, {Plain("one.bin", first), Plain("sub/two.txt", second, 8),
                                                 Raw("sub/three.txt", "right\n", "wrong\n", 0)});
    const fs::path dest = work / "dest";
    WriteFile(dest / "one.bin", "old one\n");
    WriteFile(dest / "sub/two.txt", "old two\n");
    const Tree before = Snapshot(dest);

    const RunResult run = RunUnzip(archive, dest);
    EXPECT_EQ(UNZIP_ERR_CRC, run.result) << run.Messages();
    EXPECT_EQ("", Diff(before, Snapshot(dest)));
}

TEST(Streaming, DataEndingInZerosKeepsItsLength)
{
    TempDir work;
    // tail ends in 700000 zeros after 300000 random bytes, middle has 600000 zeros before "end",
    // and zeros is all zeros and deflated. Each file must come out at full length however the
    // trailing or leading zeros are written.
    std::string tail = TestBytes(300000, 74) + std::string(700000, '\0');
    std::string middle = std::string(600000, '\0') + "end";
    std::string zeros(1000000, '\0');
    RawMember a = Plain("tail.bin", tail);
    RawMember b = Plain("middle.bin", middle, 8);
    RawMember c = Plain("zeros.bin", zeros, 8);
    const fs::path archive = WriteArchive(work, {a, b, c});
    const fs::path dest = work / "dest";
    fs::create_directory(dest);

    const RunResult run = RunUnzip(archive, dest);
    ASSERT_EQ(0, run.result) << run.Messages();
    EXPECT_TRUE(ReadFile(dest / "tail.bin") == tail);
    EXPECT_TRUE(ReadFile(dest / "middle.bin") == middle);
    EXPECT_TRUE(ReadFile(dest / "zeros.bin") == zeros);
}

// The message says how far before the compressed size's end the stream
// ends.
TEST(Streaming, BytesAfterTheDeflateStreamAreRefused)
{
    TempDir work;
    const std::string data = TestBytes(50000, 75, true);
    // Extras of 1, 2, 9 and 70000 bytes follow a complete stream. The CRC and size still match the
    // data, so only the leftover bytes are wrong.
    for (const std::string& extra :
         {std::string("x"), std::string(2, '\0'), std::string(9, 'y'), std::string(70000, 'z')}) {
        const fs::path archive = WriteArchive(work, {Raw("a.txt", data, CompressRaw(data) + extra, 8)});
        const fs::path dest = work / "dest";
        // The destination is emptied before each extra so every run starts from the same state.
        fs::remove_all(dest);
        fs::create_directory(dest);
        const Tree before = Snapshot(dest);
        const RunResult run = RunUnzip(archive, dest);
        EXPECT_EQ(UNZIP_ERR_DATA, run.result) << extra.size() << " bytes after the stream\n" << run.Messages();
        // For example, one extra byte must read "ends 1 byte before", and nine must read "ends 9
        // bytes before".
        const std::string says = "a.txt: the deflate stream ends " + std::to_string(extra.size()) +
                                 (extra.size() == 1 ? " byte" : " bytes") + " before the end of the member's data";
        EXPECT_NE(std::string::npos, run.Messages().find(says)) << run.Messages();
        EXPECT_EQ("", Diff(before, Snapshot(dest)));
    }
}

TEST(Streaming, ADeflateStreamCutShortIsRefused)
{
    TempDir work;
    const std::string data = TestBytes(400000, 76, true);
    const std::string whole = CompressRaw(data);
    // Cuts of 1, 2 and 5 bytes, half the stream, and all but the first byte.
    for (size_t cut : {size_t{1}, size_t{2}, size_t{5}, whole.size() / 2, whole.size() - 1}) {
        const fs::path archive = WriteArchive(work, {Raw("a.txt", data, whole.substr(0, whole.size() - cut), 8)});
        const fs::path dest = work / "dest";
        fs::remove_all(dest);
        fs::create_directory(dest);
        const Tree before = Snapshot(dest);
        const RunResult run = RunUnzip(archive, dest);
        EXPECT_EQ(UNZIP_ERR_DATA, run.result) << cut << " bytes cut\n" << run.Messages();
        EXPECT_EQ("", Diff(before, Snapshot(dest)));
    }
}

TEST(Streaming, DeflateEndingExactlyAtTheBufferEdge)
{
    TempDir work;
    // Sizes around the write chunk, so the stream's end falls on, just before
    // and just after a full output buffer.
    std::vector<RawMember> members;
    // 262143, 262144, 262145 and 524288 bytes, each seeded with its own size so the contents
    // differ.
    for (size_t size : {size_t{256 * 1024 - 1}, size_t{256 * 1024}, size_t{256 * 1024 + 1}, size_t{512 * 1024}}) {
        members.push_back(Plain("f" + std::to_string(size), TestBytes(size, static_cast<uint32_t>(size), true), 8));
    }
    const fs::path archive = WriteArchive(work, members);
    const fs::path dest = work / "dest";
    fs::create_directory(dest);
    const RunResult run = RunUnzip(archive, dest);
    ASSERT_EQ(0, run.result) << run.Messages();
    for (const RawMember& m : members)
        EXPECT_TRUE(ReadFile(dest / m.name) == m.data) << m.name;
}

TEST(Streaming, FoldersInAnyOrderWithReplacedFiles)
{
    TempDir work;
    const fs::path dest = work / "dest";
    WriteFile(dest / "a/b/old.txt", "old ab\n");
    WriteFile(dest / "a/x.txt", "old ax\n");
    WriteFile(dest / "c/d/e/y.txt", "old cde\n");
    WriteFile(dest / "keep.txt", "keep\n");
    std::vector<RawMember> members;
    const std::vector<std::string> names = {"a/b/1.txt", "c/d/e/y.txt", "a/b/old.txt", "a/x.txt",
                                            "top.txt",   "c/d/2.txt",   "a/b/c/3.txt", "a/b/4.txt",
                                            "n/m/5.txt", "c/6.txt",     "n/7.txt",     "a/b/c/d/8.txt"};
    for (size_t i = 0; i < names.size(); ++i) {
        // Even indices are stored and odd ones deflated, so both paths see folders out of order.
        // c/d/e/y.txt, a/b/old.txt and a/x.txt replace files that already exist.
        RawMember m = Plain(names[i], "new " + names[i] + "\n", static_cast<uint16_t>(i % 2 ? 8 : 0));
        members.push_back(m);
    }
    const fs::path archive = WriteArchive(work, members);

    const RunResult run = RunUnzip(archive, dest);
    ASSERT_EQ(0, run.result) << run.Messages();
    for (const std::string& name : names)
        EXPECT_EQ("new " + name + "\n", ReadFile(dest / name)) << name;
    EXPECT_EQ("keep\n", ReadFile(dest / "keep.txt"));
    // Only the top level of dest is checked for leftover ".unziplib-" entries, not the subfolders.
    for (const auto& entry : fs::directory_iterator(dest))
        EXPECT_EQ(std::string::npos, entry.path().filename().string().find(".unziplib-")) << entry.path();
}

TEST(Streaming, FoldersInAnyOrderAllUndoneWhenTheLastMemberIsDamaged)
{
    TempDir work;
    const fs::path dest = work / "dest";
    WriteFile(dest / "a/b/old.txt", "old ab\n");
    WriteFile(dest / "c/y.txt", "old c\n");
    const Tree before = Snapshot(dest);
    std::vector<RawMember> members;
    // The new folders q/ and z/ and the three replaced files must all be gone or restored once
    // z/last.txt fails its CRC.
    for (const std::string name : {"a/b/old.txt", "q/r/1.txt", "c/y.txt", "a/b/c/2.txt", "q/3.txt"}) {
        RawMember m = Plain(name, "new " + name + "\n", 8);
        members.push_back(m);
    }
    RawMember last = Raw("z/last.txt", "right\n", "wrong\n", 0);
    members.push_back(last);
    const fs::path archive = WriteArchive(work, members);

    const RunResult run = RunUnzip(archive, dest);
    EXPECT_EQ(UNZIP_ERR_CRC, run.result) << run.Messages();
    EXPECT_EQ("", Diff(before, Snapshot(dest)));
}

} // namespace
} // namespace unziptest
