// The events a run sends: one member begin per member in archive order, a
// step per 32,768 bytes written, messages, and the end of the run last.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include <sched.h>

#include "LibraryRun.h"

namespace unziptest {
namespace {

// Builds one member of the given size and ZIP method. Stored (0) and deflated (8) members stay raw
// members with only the method set. Any other method, such as the 12, 14, 93 and 95 used by
// StepCount, is built by CompressedMember instead.
RawMember Member(const std::string& name, size_t size, uint16_t method)
{
    const std::string data = TestBytes(size, static_cast<uint32_t>(size), true);
    // Only methods 0 and 8 skip CompressedMember. Every other method number is handed to it with
    // the same bytes.
    if (method != 0 && method != 8)
        return CompressedMember(name, data, method);
    RawMember m;
    m.name = name;
    m.data = data;
    m.method = method;
    return m;
}

// Four kinds of member in one archive: a stored file, a folder, a deflated file and a link. Each
// must give exactly one begin event, in the order they were written.
TEST(Events, MemberBeginPerMemberInArchiveOrder)
{
    TempDir work;
    const fs::path archive = work / "a.zip";
    WriteFile(archive, BuildArchive({Member("first.txt", 10, 0), FolderMember("dir/"),
                                     Member("dir/second.bin", 70000, 8), LinkMember("link", "first.txt")}));
    fs::create_directories(work / "dest");
    const RunResult run = RunUnzip(archive, work / "dest");
    ASSERT_EQ(0, run.result) << run.Messages();
    std::vector<std::pair<std::string, int32_t>> begins;
    for (const Event& e : run.Of(UNZIP_EVENT_MEMBER_BEGIN))
        begins.emplace_back(e.text, e.size);
    // The size in a begin event is the member's uncompressed size. The folder gives 0, and the
    // link gives 9, the length of its target "first.txt".
    const std::vector<std::pair<std::string, int32_t>> expected = {
        {"first.txt", 10}, {"dir/", 0}, {"dir/second.bin", 70000}, {"link", 9}};
    EXPECT_EQ(expected, begins);
    EXPECT_TRUE(run.Errors().empty());
    // Without settings.verbose the run sends no message events at all. So the whole event list
    // here is begins, steps and the one end.
    EXPECT_TRUE(run.Of(UNZIP_EVENT_MESSAGE).empty()) << "no messages without the verbose flag";
    ASSERT_EQ(1u, run.Of(UNZIP_EVENT_BATCH_END).size());
    // The end event must be the last one sent, not merely present once.
    EXPECT_EQ(UNZIP_EVENT_BATCH_END, run.events.back().code);
}

// The begin event names a member as the library writes it: the name from
// an MS-DOS host in UTF-8, its backslash a separator.
TEST(Events, MemberBeginGivesTheDecodedName)
{
    TempDir work;
    RawMember m = Member("x", 3, 0);
    m.name = "caf\x82\\\x9A"
             "ber.txt";
    // The high byte of madeBy is the host system in the ZIP header. A value of 0 there is what
    // makes the library read the name as coming from an MS-DOS host.
    m.madeBy = 0x0014;
    m.externalAttributes = 0x20;
    const fs::path archive = work / "a.zip";
    WriteFile(archive, BuildArchive({m}));
    fs::create_directories(work / "dest");
    const RunResult run = RunUnzip(archive, work / "dest");
    ASSERT_EQ(0, run.result) << run.Messages();
    const auto begins = run.Of(UNZIP_EVENT_MEMBER_BEGIN);
    ASSERT_EQ(1u, begins.size());
    EXPECT_EQ("caf\xC3\xA9/\xC3\x9C"
              "ber.txt",
              begins[0].text);
    // The backslash must split the name into a folder and a file on disk, not only in the event
    // text.
    EXPECT_TRUE(fs::exists(work / "dest" / "caf\xC3\xA9" /
                           "\xC3\x9C"
                           "ber.txt"));
}

// A member size and the number of step events it must produce.
struct StepCase {
    size_t size;
    size_t steps;
};

// Lets gtest print a case by its size when a parameterised test fails.
std::ostream& operator<<(std::ostream& out, const StepCase& c)
{
    return out << c.size << " bytes";
}

class StepCount : public ::testing::TestWithParam<std::tuple<StepCase, uint16_t>> {};

// A second small member follows m.bin, so its begin event marks where m.bin's steps must stop. Any
// step sent late would land after that begin and break the expected sequence.
TEST_P(StepCount, OneStepPerFull32KiBWritten)
{
    // Copies the tuple's parts. c is the size case and method is the ZIP method number.
    const auto [c, method] = GetParam();
    TempDir work;
    const fs::path archive = work / "a.zip";
    WriteFile(archive, BuildArchive({Member("m.bin", c.size, method), Member("next.txt", 5, 0)}));
    fs::create_directories(work / "dest");
    const RunResult run = RunUnzip(archive, work / "dest");
    ASSERT_EQ(0, run.result) << run.Messages();
    // The steps belong to m.bin: between its begin and the next begin.
    std::vector<int32_t> codes;
    for (const Event& e : run.events)
        codes.push_back(e.code);
    // The expected sequence is m.bin's begin, then c.steps steps, then next.txt's begin, then the
    // end. next.txt is 5 bytes, so it produces no step.
    std::vector<int32_t> expected = {UNZIP_EVENT_MEMBER_BEGIN};
    expected.insert(expected.end(), c.steps, UNZIP_EVENT_MEMBER_STEP);
    expected.push_back(UNZIP_EVENT_MEMBER_BEGIN);
    expected.push_back(UNZIP_EVENT_BATCH_END);
    EXPECT_EQ(expected, codes);
    EXPECT_EQ(c.size, fs::file_size(work / "dest/m.bin"));
}

// Steps count full 32,768-byte blocks only. 0 and 32767 give none, 32768 gives one, and 100000
// gives 3, since 3 × 32768 = 98304 and the remaining 1696 bytes make no fourth step. Four sizes
// times six methods make 24 cases.
INSTANTIATE_TEST_SUITE_P(Sizes, StepCount,
                         ::testing::Combine(::testing::Values(StepCase{0, 0}, StepCase{32767, 0}, StepCase{32768, 1},
                                                              StepCase{100000, 3}),
                                            ::testing::Values(uint16_t{0}, uint16_t{8}, uint16_t{12}, uint16_t{14},
                                                              uint16_t{93}, uint16_t{95})),
                         [](const ::testing::TestParamInfo<std::tuple<StepCase, uint16_t>>& param) {
                             // Names each case from its size and the method's word, for example a
                             // Size100000 name followed by MethodWord's text.
                             return "Size" + std::to_string(std::get<0>(param.param).size) +
                                    MethodWord(std::get<1>(param.param));
                         });

TEST(Events, VerboseAndTraceAddInformationalMessagesOnly)
{
    TempDir work;
    const fs::path archive = work / "a.zip";
    WriteFile(archive, BuildArchive({Member("one.txt", 10, 8), Member("two.txt", 10, 0)}));
    size_t verboseCount = 0;
    // The verbose run goes first, so verboseCount holds its message count when the trace run is
    // checked. Trace must then add messages, and none of them may be an error.
    for (bool trace : {false, true}) {
        const fs::path dest = work / (trace ? "trace" : "verbose");
        fs::create_directories(dest);
        RunSettings settings;
        settings.verbose = true;
        settings.trace = trace;
        const RunResult run = RunUnzip(archive, dest, settings);
        ASSERT_EQ(0, run.result) << run.Messages();
        const auto messages = run.Of(UNZIP_EVENT_MESSAGE);
        EXPECT_FALSE(messages.empty());
        EXPECT_TRUE(run.Errors().empty()) << run.Messages();
        if (trace) {
            EXPECT_GT(messages.size(), verboseCount) << run.Messages();
        }
        verboseCount = messages.size();
        EXPECT_EQ(UNZIP_EVENT_BATCH_END, run.events.back().code);
    }
}

// A failing input and the result code it must end with. make builds the archive in the work
// folder, or writes nothing at all for the missing-archive case.
struct FailureCase {
    const char* label;
    int32_t expected;
    std::function<void(const fs::path& work)> make; // writes work/a.zip, or not
};

std::ostream& operator<<(std::ostream& out, const FailureCase& c)
{
    return out << c.label;
}

class FailureEvents : public ::testing::TestWithParam<FailureCase> {};

// A failing run sends exactly one error message. Its messageCode matches the run's result, and its
// text holds the library's table text for that code. The end event is still sent, and sent last.
TEST_P(FailureEvents, OneErrorMessageWithTheResultCodeThenTheEnd)
{
    const FailureCase& c = GetParam();
    TempDir work;
    c.make(work.Path());
    fs::create_directories(work / "dest");
    const RunResult run = RunUnzip(work / "a.zip", work / "dest");
    EXPECT_EQ(c.expected, run.result);
    const auto errors = run.Errors();
    ASSERT_EQ(1u, errors.size()) << run.Messages();
    EXPECT_EQ(c.expected, errors[0].messageCode);
    EXPECT_NE(std::string::npos, errors[0].text.find(TableText(c.expected))) << errors[0].text;
    ASSERT_EQ(1u, run.Of(UNZIP_EVENT_BATCH_END).size());
    EXPECT_EQ(UNZIP_EVENT_BATCH_END, run.events.back().code);
}

INSTANTIATE_TEST_SUITE_P(
    Failures, FailureEvents,
    ::testing::Values(FailureCase{"MissingArchive", UNZIP_ERR_OPEN_ARCHIVE, [](const fs::path&) {}},
                      FailureCase{"NotAnArchive", UNZIP_ERR_NOT_ZIP,
                                  [](const fs::path& w) { WriteFile(w / "a.zip", "plain text"); }},
                      FailureCase{"CrcError", UNZIP_ERR_CRC,
                                  [](const fs::path& w) {
                                      // good.txt is extracted first, so the CRC failure comes
                                      // after a member that succeeded. There must still be only
                                      // one error.
                                      RawMember m = Member("bad.bin", 40000, 8);
                                      // A declared CRC of 1 will not match the member's data. The
                                      // mismatch is only found once the data has been inflated.
                                      m.crc = 1;
                                      WriteFile(w / "a.zip", BuildArchive({Member("good.txt", 5, 0), m}));
                                  }},
                      FailureCase{"DataLongerThanDeclared", UNZIP_ERR_SIZE,
                                  [](const fs::path& w) {
                                      RawMember m = Member("long.bin", 40000, 8);
                                      m.uncompressedSize = 39999;
                                      WriteFile(w / "a.zip", BuildArchive({m}));
                                  }},
                      FailureCase{"DataShorterThanDeclared", UNZIP_ERR_SIZE,
                                  [](const fs::path& w) {
                                      RawMember m = Member("short.bin", 40000, 8);
                                      m.uncompressedSize = 40001;
                                      WriteFile(w / "a.zip", BuildArchive({m}));
                                  }},
                      FailureCase{"DamagedDeflateData", UNZIP_ERR_DATA,
                                  [](const fs::path& w) {
                                      RawMember m = Member("junk.bin", 100, 8);
                                      // These raw bytes replace the member's compressed data, so
                                      // the inflater fails on them rather than on a size or CRC
                                      // check.
                                      m.rawStored = std::string(100, '\xFF'); // no valid deflate stream
                                      WriteFile(w / "a.zip", BuildArchive({m}));
                                  }}),
    [](const ::testing::TestParamInfo<FailureCase>& param) { return std::string(param.param.label); });

// Malformed requests are refused with UNZIP_ERR_BAD_REQUEST before any extraction starts.
TEST(Requests, BadRequestsAreRefused)
{
    TempDir work;
    const fs::path archive = work / "a.zip";
    WriteFile(archive, BuildArchive({Member("x.txt", 3, 0)}));
    // A null request still gets a result, not a crash.
    EXPECT_EQ(UNZIP_ERR_BAD_REQUEST, UnzipEntry(nullptr));

    auto request = std::make_unique<TUnzipRequest>();
    // Zeroing the request leaves every pointer null and every count zero. Each check below then
    // changes one field at a time.
    std::memset(request.get(), 0, sizeof *request);
    std::string name = archive.string();
    request->ArchiveName = name.data();
    // 99 is an interface version the library does not accept. The request is refused even though
    // it has no callback to send events to.
    request->InterfaceVersion = 99;
    EXPECT_EQ(UNZIP_ERR_BAD_REQUEST, UnzipEntry(request.get())); // no callback: no events, still a result
    request->InterfaceVersion = UNZIP_INTERFACE_VERSION;
    request->SpecCount = 1; // slot 0 left empty
    EXPECT_EQ(UNZIP_ERR_BAD_REQUEST, UnzipEntry(request.get()));
    request->SpecCount = UNZIP_SPEC_SLOTS + 1;
    EXPECT_EQ(UNZIP_ERR_BAD_REQUEST, UnzipEntry(request.get()));
    // None of the refused requests may have extracted x.txt into the working folder.
    EXPECT_FALSE(fs::exists(fs::current_path() / "x.txt"));
}

// The events when files are filled on worker threads: archives made by
// Python's zipfile, of tiny members, many small ones, one large one, and a
// mix with a stored large member; a run that is stopped at an event of each
// kind sends exactly the events of a whole run up to that one, then the
// abort's error and the end, and leaves the destination as it was. Every
// event comes on the calling thread.
constexpr const char* kThreadedArchiveMaker = R"(import random, sys, zipfile
path, shape = sys.argv[1], sys.argv[2]
r = random.Random(shape)
def text(n):
    out = bytearray()
    while len(out) < n:
        out += b'%d %08x some text of line\n' % (len(out), r.getrandbits(32))
    return bytes(out[:n])
members = []
if shape == 'tiny':
    members = [('a.txt', b'x', zipfile.ZIP_DEFLATED), ('b.txt', b'hello', zipfile.ZIP_DEFLATED),
               ('empty.txt', b'', zipfile.ZIP_DEFLATED)]
elif shape == 'many':
    members = [('d%d/f%03d.txt' % (i % 7, i), text(r.randint(1, 40000)), zipfile.ZIP_DEFLATED) for i in range(150)]
elif shape == 'large':
    members = [('big.bin', text((3 << 20) + 12345), zipfile.ZIP_DEFLATED), ('after.txt', b'end', zipfile.ZIP_DEFLATED)]
else:
    members = [('one.bin', text(1 << 20), zipfile.ZIP_DEFLATED), ('small.txt', text(300), zipfile.ZIP_DEFLATED),
               ('stored.bin', text((2 << 20) + 7), zipfile.ZIP_STORED), ('zeros.bin', bytes(600000), zipfile.ZIP_DEFLATED),
               ('last.txt', text(5), zipfile.ZIP_STORED)]
with zipfile.ZipFile(path, 'w') as z:
    for name, data, method in members:
        z.writestr(name, data, compress_type=method)
)";

// One stop case: the archive shape to build, the kind of event whose callback answers true, and
// whether it is the last event of that kind or the middle one.
struct ThreadedCase {
    const char* label;
    const char* shape;
    int32_t stopAt;  // the kind of event answered with true
    bool lastOfKind; // its last occurrence, else the one in the middle
};

std::ostream& operator<<(std::ostream& out, const ThreadedCase& c)
{
    return out << c.label;
}

class EventsUnderThreads : public ::testing::TestWithParam<ThreadedCase> {
protected:
    // The events of a run, each checked to come on this thread.
    RunResult RunChecked(const fs::path& dest, const std::function<bool(const Event&)>& stop)
    {
        RunSettings settings;
        settings.verbose = true;
        const std::thread::id caller = std::this_thread::get_id();
        size_t elsewhere = 0;
        settings.onEvent = [&](const Event& e) {
            if (std::this_thread::get_id() != caller)
                ++elsewhere;
            return stop && stop(e);
        };
        RunResult run = RunUnzip(archive_, dest, settings);
        EXPECT_EQ(0u, elsewhere) << "events sent on another thread";
        return run;
    }

    TempDir work_;
    // work_ is declared before archive_, so it is constructed first and can be used here.
    // Reordering these two members would build the path from an unconstructed TempDir.
    fs::path archive_ = work_ / "a.zip";
};

bool SameEvent(const Event& a, const Event& b)
{
    // Compares every field a stopped run must repeat from the whole run: kind, message code, size
    // and text.
    return a.code == b.code && a.messageCode == b.messageCode && a.size == b.size && a.text == b.text;
}

TEST_P(EventsUnderThreads, AStopAnsweredAtAnyEventEndsTheRunThereAndChangesNothing)
{
    const ThreadedCase& c = GetParam();
    ASSERT_EQ(0, Python(kThreadedArchiveMaker, {archive_.string(), c.shape}));
    fs::create_directories(work_ / "whole");
    const RunResult whole = RunChecked(work_ / "whole", nullptr);
    ASSERT_EQ(0, whole.result) << whole.Messages();
    // Archive order, and a step per full 32 KiB of each member.
    std::ostringstream expected;
    // Python lists each member's name with file_size // 32768, its count of full 32 KiB blocks.
    // For example, the large shape's 3 MiB plus 12345 bytes gives 96 for big.bin.
    ASSERT_EQ(0, Python("import sys, zipfile\n"
                        "with open(sys.argv[2], 'w') as f:\n"
                        "    for i in zipfile.ZipFile(sys.argv[1]).infolist():\n"
                        "        f.write('%s %d\\n' % (i.filename, i.file_size // 32768))\n",
                        {archive_.string(), (work_ / "members.txt").string()}));
    std::ifstream members(work_ / "members.txt");
    std::ostringstream seen;
    std::string name;
    size_t steps = 0;
    // Groups the whole run's steps under the begin that precedes them. Each line is written out
    // when the next begin arrives.
    for (const Event& e : whole.events) {
        if (e.code == UNZIP_EVENT_MEMBER_BEGIN) {
            if (!name.empty())
                seen << name << " " << steps << "\n";
            name = e.text;
            steps = 0;
        } else if (e.code == UNZIP_EVENT_MEMBER_STEP) {
            ++steps;
        }
    }
    // The last member has no following begin, so its line is written here.
    seen << name << " " << steps << "\n";
    expected << members.rdbuf();
    EXPECT_EQ(expected.str(), seen.str());

    std::vector<size_t> candidates;
    for (size_t i = 0; i < whole.events.size(); ++i)
        if (whole.events[i].code == c.stopAt)
            candidates.push_back(i);
    ASSERT_FALSE(candidates.empty());
    // For example, with 5 candidates the middle one is candidates[2]. lastOfKind takes
    // candidates[4] instead.
    const size_t stopIndex = c.lastOfKind ? candidates.back() : candidates[candidates.size() / 2];
    const fs::path dest = work_ / "stopped";
    fs::create_directories(dest);
    size_t count = 0;
    // count starts at 0 and rises once per event, so the callback answers true at the event whose
    // 0-based index is stopIndex.
    const RunResult stopped = RunChecked(dest, [&](const Event&) { return count++ == stopIndex; });
    EXPECT_EQ(UNZIP_ERR_ABORTED, stopped.result) << stopped.Messages();
    // The events up to and including the stopped one number stopIndex + 1. Then come the abort's
    // error and the end. For example, stopIndex 4 gives 7 events.
    ASSERT_EQ(stopIndex + 3, stopped.events.size()) << stopped.Messages();
    for (size_t i = 0; i <= stopIndex; ++i)
        EXPECT_TRUE(SameEvent(whole.events[i], stopped.events[i])) << "event " << i << ": " << stopped.events[i].text;
    EXPECT_EQ(UNZIP_EVENT_MESSAGE, stopped.events[stopIndex + 1].code);
    EXPECT_EQ(UNZIP_ERR_ABORTED, stopped.events[stopIndex + 1].messageCode);
    EXPECT_EQ(UNZIP_EVENT_BATCH_END, stopped.events.back().code);
    // The stopped run must have put nothing into the empty destination, not even partly written
    // files.
    EXPECT_TRUE(fs::is_empty(dest)) << "something was left in the destination";
}

INSTANTIATE_TEST_SUITE_P(Shapes, EventsUnderThreads,
                         ::testing::Values(ThreadedCase{"TinyAtBegin", "tiny", UNZIP_EVENT_MEMBER_BEGIN, false},
                                           ThreadedCase{"TinyAtLastBegin", "tiny", UNZIP_EVENT_MEMBER_BEGIN, true},
                                           ThreadedCase{"TinyAtMessage", "tiny", UNZIP_EVENT_MESSAGE, false},
                                           ThreadedCase{"TinyAtLastMessage", "tiny", UNZIP_EVENT_MESSAGE, true},
                                           ThreadedCase{"ManySmallAtBegin", "many", UNZIP_EVENT_MEMBER_BEGIN, false},
                                           ThreadedCase{"ManySmallAtLastBegin", "many", UNZIP_EVENT_MEMBER_BEGIN, true},
                                           ThreadedCase{"ManySmallAtStep", "many", UNZIP_EVENT_MEMBER_STEP, false},
                                           ThreadedCase{"ManySmallAtLastStep", "many", UNZIP_EVENT_MEMBER_STEP, true},
                                           ThreadedCase{"ManySmallAtMessage", "many", UNZIP_EVENT_MESSAGE, false},
                                           ThreadedCase{"OneLargeAtBegin", "large", UNZIP_EVENT_MEMBER_BEGIN, false},
                                           ThreadedCase{"OneLargeAtStep", "large", UNZIP_EVENT_MEMBER_STEP, false},
                                           ThreadedCase{"OneLargeAtLastStep", "large", UNZIP_EVENT_MEMBER_STEP, true},
                                           ThreadedCase{"OneLargeAtLastMessage", "large", UNZIP_EVENT_MESSAGE, true},
                                           ThreadedCase{"MixedAtBegin", "mixed", UNZIP_EVENT_MEMBER_BEGIN, false},
                                           ThreadedCase{"MixedAtStep", "mixed", UNZIP_EVENT_MEMBER_STEP, false},
                                           ThreadedCase{"MixedAtLastStep", "mixed", UNZIP_EVENT_MEMBER_STEP, true},
                                           ThreadedCase{"MixedAtMessage", "mixed", UNZIP_EVENT_MESSAGE, false}),
                         [](const ::testing::TestParamInfo<ThreadedCase>& param) {
                             return std::string(param.param.label);
                         });

// The workers are no more than the cores the run may use: a process held
// to some of the machine's cores (taskset, a container's cpuset) gets that
// many workers, not one per core of the machine. Counted from the callback,
// which runs while the workers are alive.
size_t ThreadsOfThisProcess()
{
    // Linux keeps one entry in /proc/self/task for each thread of the process, so this is the
    // current thread count.
    size_t count = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/task"))
        ++count;
    return count;
}

class AffinityHeldTo {
public:
    // Saves the current mask and then narrows the process to cpus. Held() reports whether the
    // kernel accepted the narrower mask.
    explicit AffinityHeldTo(const std::vector<int>& cpus)
    {
        sched_getaffinity(0, sizeof before_, &before_);
        cpu_set_t held;
        CPU_ZERO(&held);
        for (int cpu : cpus)
            CPU_SET(cpu, &held);
        held_ = sched_setaffinity(0, sizeof held, &held) == 0;
    }
    // Puts back the saved mask whether or not the narrowing succeeded.
    ~AffinityHeldTo() { sched_setaffinity(0, sizeof before_, &before_); }
    AffinityHeldTo(const AffinityHeldTo&) = delete;
    AffinityHeldTo& operator=(const AffinityHeldTo&) = delete;
    bool Held() const { return held_; }

private:
    cpu_set_t before_{};
    bool held_ = false;
};

TEST(Workers, NoMoreThanTheCoresTheRunMayUse)
{
    std::vector<int> allowed;
    {
        // Takes up to the first two CPUs this process is already allowed. On a machine, or under a
        // mask, with only one CPU, the loop below runs once.
        cpu_set_t set;
        ASSERT_EQ(0, sched_getaffinity(0, sizeof set, &set));
        for (int cpu = 0; cpu < CPU_SETSIZE && allowed.size() < 2; ++cpu)
            if (CPU_ISSET(cpu, &set))
                allowed.push_back(cpu);
    }
    TempDir work;
    std::vector<RawMember> members;
    // Eight deflated members of 256 KiB each (262144 bytes, eight full 32 KiB blocks). This gives
    // many step events, so the callback samples while the workers fill files.
    for (int i = 0; i < 8; ++i)
        members.push_back(Member("f" + std::to_string(i) + ".bin", 256 << 10, 8));
    const fs::path archive = work / "a.zip";
    WriteFile(archive, BuildArchive(members));
    for (size_t cores = 1; cores <= allowed.size(); ++cores) {
        SCOPED_TRACE(testing::Message() << cores << " core(s)");
        const fs::path dest = work / ("dest" + std::to_string(cores));
        fs::create_directories(dest);
        // Threads that exist before the run, gtest's own and any others, are counted here. Only
        // the increase is compared with the core count.
        const size_t before = ThreadsOfThisProcess();
        size_t most = 0;
        RunSettings settings;
        // Takes the highest thread count seen at any event, while the run's workers are alive.
        settings.onEvent = [&](const Event&) {
            most = std::max(most, ThreadsOfThisProcess());
            return false;
        };
        // Narrows the mask only after the baseline is taken. held goes out of scope at the end of
        // each pass, so the next pass starts from the original mask.
        AffinityHeldTo held({allowed.begin(), allowed.begin() + static_cast<std::ptrdiff_t>(cores)});
        ASSERT_TRUE(held.Held());
        const RunResult run = RunUnzip(archive, dest, settings);
        ASSERT_EQ(0, run.result) << run.Messages();
        // The workers may not outnumber the cores held, whatever the whole machine has.
        EXPECT_LE(most - before, cores) << "threads beside the calling one while the run went on";
        EXPECT_GE(most - before, 1u) << "the files are filled on a worker";
    }
}

} // namespace
} // namespace unziptest
