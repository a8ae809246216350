// Crashes at every step. unziplib-extract runs an update of tens of steps
// (files and a link replaced, files and a link added, new folders, one
// inside an old folder, a read-only folder opened for the moves and a new
// one) and is killed by strace's system-call injection
// (SIGKILL on entry) at each call of its commit that changes the
// destination or makes it durable; the next run's recovery is killed the
// same way at each of its own calls, and so is the undoing of a commit that
// failed. Whatever the moment, the run after that finds the old tree or the
// new one (paths, types, contents, modes, times and link targets) with
// nothing left over, and the update then applies.
//
// Power cuts cannot be made here; the order of the syncs stands in for
// them: the tests below read it from the calls strace records.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include "LibraryRun.h"

namespace unziptest {
namespace {

const std::string kTool = UNZIPLIB_EXTRACT_TOOL;
// The calls that change the destination or make it durable, and those that
// write the journal (openat and write count only on the journal).
const std::string kCalls =
    "renameat2,renameat,unlinkat,syncfs,fsync,fdatasync,mkdirat,fchmod,fchmodat,utimensat,openat,write,pwrite64";
constexpr int kKilledStatus = 128 + 9; // the shell's status for a SIGKILL

// One system call strace recorded: its name, its number among the calls
// of that name made by its thread (what strace's when= counts: each
// thread's own), and the line (with -y, the paths of its descriptors).
struct Call {
    std::string name;
    int ordinal = 0;
    std::string line;
    bool Has(const std::string& text) const { return line.find(text) != std::string::npos; }
};

std::ostream& operator<<(std::ostream& out, const Call& call)
{
    return out << call.name << " #" << call.ordinal;
}

// The environment for a traced run: LeakSanitizer does not work under
// ptrace, and a killed run leaks by nature.
const std::string kTracedEnv = "ASAN_OPTIONS=\"${ASAN_OPTIONS:-}:detect_leaks=0\" ";

struct ToolRun {
    int status = -1;
    std::string output;
};

// Runs unziplib-extract ARCHIVE DEST, under strace with straceOptions when
// they are given; standard output and error together in output.
ToolRun RunTool(const fs::path& archive, const fs::path& dest, const std::string& straceOptions = "")
{
    TempDir scratch;
    const fs::path out = scratch / "out";
    std::string command = kTracedEnv;
    if (!straceOptions.empty())
        command += "strace -f -qq " + straceOptions + " ";
    command += Quote(kTool) + " " + Quote(archive.string()) + " " + Quote(dest.string()) + " >" + Quote(out.string()) +
               " 2>&1; exit $?";
    ToolRun run;
    run.status = Shell(command);
    run.output = ReadFile(out);
    return run;
}

// The calls of kCalls that a run made, in order.
std::vector<Call> TraceCalls(const fs::path& archive, const fs::path& dest, const std::string& moreOptions = "",
                             ToolRun* run = nullptr)
{
    TempDir scratch;
    const fs::path log = scratch / "log";
    const ToolRun traced = RunTool(
        archive, dest, "-y -e signal=none -e trace=" + kCalls + " -o " + Quote(log.string()) + " " + moreOptions);
    if (run != nullptr)
        *run = traced;
    std::vector<Call> calls;
    std::map<std::pair<std::string, std::string>, int> counts; // by thread and name
    std::ifstream in(log);
    std::string line;
    while (std::getline(in, line)) {
        // "PID name(arguments) = result", the PID padded with blanks. A call
        // that another thread's call interrupts in the log is split in two:
        // "PID name(arguments <unfinished ...>" counts as the call, and
        // "PID <... name resumed>rest) = result" is only its end.
        const size_t name = line.find_first_not_of(' ', line.find(' '));
        const size_t open = line.find('(');
        if (name == std::string::npos || open == std::string::npos || open < name ||
            line.compare(name, 3, "+++") == 0 || line.compare(name, 4, "<...") == 0)
            continue;
        Call call;
        call.name = line.substr(name, open - name);
        call.ordinal = ++counts[{line.substr(0, line.find(' ')), call.name}];
        call.line = line;
        calls.push_back(std::move(call));
    }
    return calls;
}

// The crash points among calls from first on: every call that changes the
// destination or syncs it, and the journal's creation and write.
std::vector<Call> CrashPoints(const std::vector<Call>& calls, size_t first = 0)
{
    std::vector<Call> points;
    for (size_t i = first; i < calls.size(); ++i) {
        const Call& c = calls[i];
        if ((c.name != "openat" && c.name != "write" && c.name != "pwrite64") || c.Has("journal"))
            points.push_back(c);
    }
    return points;
}

size_t IndexOf(const std::vector<Call>& calls, const std::function<bool(const Call&)>& match, size_t from = 0)
{
    for (size_t i = from; i < calls.size(); ++i)
        if (match(calls[i]))
            return i;
    return calls.size();
}

bool IsJournalCreation(const Call& c)
{
    return c.name == "openat" && c.Has("\"journal\"") && c.Has("O_CREAT");
}
// Into a staged file (its data, on a worker) or the journal.
bool IsStagedWrite(const Call& c)
{
    return (c.name == "pwrite64" || c.name == "write") && c.Has(".unziplib-staging-");
}
bool IsBackupRemoval(const Call& c)
{
    return c.name == "unlinkat" && c.Has(".unziplib-backup-");
}
bool IsSyncfs(const Call& c)
{
    return c.name == "syncfs";
}
bool IsInjected(const Call& c)
{
    return c.Has("INJECTED");
}

// The commit's sync after its last move (the one before it is the staged
// members').
size_t SyncAfterTheMoves(const std::vector<Call>& commit)
{
    return IndexOf(commit, IsSyncfs, IndexOf(commit, IsSyncfs) + 1);
}

// A fault injected into every run of a phase besides the kill: the calls
// strace must trace for it, and its options.
struct Fault {
    std::string calls;
    std::string options;
};

std::string KillAt(const Call& point, const Fault& fault = {})
{
    return "-o /dev/null -e trace=" + point.name + (fault.calls.empty() ? "" : "," + fault.calls) + " " +
           fault.options + " -e inject=" + point.name + ":signal=SIGKILL:when=" + std::to_string(point.ordinal);
}

// The library's folders that a dead run left (its lock file aside, which
// the next run takes over and removes without anything to recover).
bool HasLeftovers(const fs::path& dest)
{
    for (const auto& entry : fs::directory_iterator(dest)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind(".unziplib-", 0) == 0 && name != ".unziplib-lock")
            return true;
    }
    return false;
}

// The tree at dest without the library's own folders.
Tree Outside(const fs::path& dest)
{
    Tree tree = Snapshot(dest);
    std::erase_if(tree, [](const auto& entry) { return entry.first.rfind(".unziplib-", 0) == 0; });
    return tree;
}

void CopyTree(const fs::path& from, const fs::path& to)
{
    ASSERT_EQ(0,
              // A folder the archive made read-only holds files too.
              Shell("{ [ ! -e " + Quote(to.string()) + " ] || chmod -R u+w " + Quote(to.string()) + "; } && rm -rf " +
                    Quote(to.string()) + " && cp -a " + Quote(from.string()) + " " + Quote(to.string())));
}

// The old tree and the update: tens of steps of every kind.
class UpdateOfEveryKind {
public:
    UpdateOfEveryKind()
    {
        const fs::path old = work_ / "old";
        for (int i = 0; i < 8; ++i)
            WriteFile(old / ("r" + std::to_string(i) + ".txt"), "old r" + std::to_string(i) + "\n",
                      i == 1   ? 0600
                      : i == 2 ? 0755
                               : 0644);
        WriteFile(old / "keep0.txt", "keep 0\n");
        WriteFile(old / "keep1.txt", "keep 1\n", 0640);
        fs::create_symlink("keep0.txt", old / "old-link");
        for (int i = 0; i < 4; ++i)
            WriteFile(old / ("sub/r" + std::to_string(i) + ".txt"), "old sub r" + std::to_string(i) + "\n");
        WriteFile(old / "sub/keep.txt", "keep sub\n");
        WriteFile(old / "sub/deep/r0.txt", "old deep 0\n", 0700);
        WriteFile(old / "sub/deep/r1.txt", "old deep 1\n");
        SetModTime(old / "r0.txt", 1500000000);
        // A read-only folder of an earlier update, which this one changes.
        WriteFile(old / "ro/r.txt", "old ro\n");
        WriteFile(old / "ro/keep.txt", "keep ro\n");
        fs::permissions(old / "ro", static_cast<fs::perms>(0555));

        const fs::path src = work_ / "src";
        for (int i = 0; i < 8; ++i)
            WriteFile(src / ("r" + std::to_string(i) + ".txt"), TestBytes(100 + 37 * static_cast<size_t>(i), i),
                      i == 1   ? 0640
                      : i == 3 ? 0700
                               : 0644);
        fs::create_directories(src);
        fs::create_symlink("keep1.txt", src / "old-link");
        fs::create_symlink("r0.txt", src / "new-link");
        for (int i = 0; i < 5; ++i)
            WriteFile(src / ("a" + std::to_string(i) + ".txt"), "added " + std::to_string(i) + "\n");
        for (int i = 0; i < 4; ++i)
            WriteFile(src / ("sub/r" + std::to_string(i) + ".txt"), "new sub r" + std::to_string(i) + "\n");
        for (int i = 0; i < 3; ++i)
            WriteFile(src / ("sub/a" + std::to_string(i) + ".txt"), "added sub " + std::to_string(i) + "\n");
        WriteFile(src / "sub/deep/r0.txt", "new deep 0\n", 0644);
        WriteFile(src / "sub/deep/r1.txt", "new deep 1\n", 0600);
        WriteFile(src / "sub/newC/c0.txt", "c0\n");
        WriteFile(src / "sub/newC/c1.txt", "c1\n", 0755);
        WriteFile(src / "newA/x/y/f.txt", "f\n");
        WriteFile(src / "newA/g.txt", "g\n");
        WriteFile(src / "newB/h.txt", "h\n");
        fs::permissions(src / "newB", static_cast<fs::perms>(0750));
        WriteFile(src / "ro/r.txt", "new ro\n");
        WriteFile(src / "ro/a.txt", "added ro\n");
        fs::permissions(src / "ro", static_cast<fs::perms>(0555));
        WriteFile(src / "newRo/f.txt", "new read-only folder\n");
        fs::permissions(src / "newRo", static_cast<fs::perms>(0555));
        EXPECT_EQ(0, Shell("cd " + Quote(src.string()) + " && zip -qry " + Quote(archive_.string()) + " ."));
        EXPECT_EQ(0, Python("import sys, zipfile\nzipfile.ZipFile(sys.argv[1], 'w').close()\n", {empty_.string()}));

        oldTree_ = Snapshot(old);
        CopyTree(old, work_ / "new");
        const ToolRun run = RunTool(archive_, work_ / "new");
        EXPECT_EQ(0, run.status) << run.output;
        newTree_ = Snapshot(work_ / "new");
    }

    const fs::path& Archive() const { return archive_; }
    // An archive with no members: a run of it only recovers.
    const fs::path& Empty() const { return empty_; }
    fs::path OldCopy() const { return work_ / "old"; }
    const Tree& OldTree() const { return oldTree_; }
    const Tree& NewTree() const { return newTree_; }

    // A fresh destination holding the old tree.
    fs::path FreshDestination(const std::string& name = "dest") const
    {
        const fs::path dest = work_ / name;
        CopyTree(work_ / "old", dest);
        return dest;
    }
    const TempDir& Work() const { return work_; }

    // "" when the tree at dest is the old or the new one.
    std::string OldOrNew(const fs::path& dest, bool* isOld = nullptr) const
    {
        const Tree now = Snapshot(dest);
        if (isOld != nullptr)
            *isOld = now == oldTree_;
        if (now == oldTree_ || now == newTree_)
            return "";
        return "against the old tree:\n" + Diff(oldTree_, now) + "against the new tree:\n" + Diff(newTree_, now);
    }

private:
    TempDir work_;
    fs::path archive_ = work_ / "update.zip";
    fs::path empty_ = work_ / "empty.zip";
    Tree oldTree_;
    Tree newTree_;
};

// Every test here runs unziplib-extract under strace, on the old tree and
// update above.
class Traced : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (Shell("strace -f -qq -o /dev/null true >/dev/null 2>&1") != 0)
            GTEST_SKIP() << "strace cannot trace here";
    }
    const UpdateOfEveryKind update;
};

template <typename Param>
class TracedWithParam : public Traced, public ::testing::WithParamInterface<Param> {};

// ---------------------------------------------------------------- crashes

// Where the first run dies before the crash points are tried: nowhere (the
// points are its commit's), or at one point of its commit, whose recovery's
// points are then tried.
struct CrashPhase {
    const char* label;
    // The first run's crash points, and the fault (besides the kill) that
    // every first run of this phase meets.
    std::function<std::vector<Call>(const UpdateOfEveryKind&, Fault& fault)> points;
    // For a recovery phase: the crash the destination comes from.
    std::function<std::optional<Call>(const std::vector<Call>& commit)> firstCrash;
};

std::ostream& operator<<(std::ostream& out, const CrashPhase& p)
{
    return out << p.label;
}

std::vector<Call> CommitCalls(const UpdateOfEveryKind& update)
{
    const fs::path dest = update.FreshDestination("traced");
    return TraceCalls(update.Archive(), dest);
}

std::vector<Call> CommitPoints(const UpdateOfEveryKind& update, Fault&)
{
    const std::vector<Call> calls = CommitCalls(update);
    return CrashPoints(calls, IndexOf(calls, IsJournalCreation));
}

// A commit that fails once every move is done (its first folder's mode
// cannot be set), so that its undoing has the most to do.
size_t LastIndexOf(const std::vector<Call>& calls, const std::function<bool(const Call&)>& match, size_t before);
bool IsMove(const Call& c);

std::optional<Call> FirstModeSet(const std::vector<Call>& calls)
{
    // The first new folder's mode, set after the last move: its failure
    // fails the commit, which then undoes every move. (A read-only folder
    // opened up before the moves may refuse; the moves into it then say
    // why, so that is no failure of the commit.)
    const size_t mark = IndexOf(calls, [](const Call& c) { return c.name == "renameat" && c.Has("\"complete\""); });
    const size_t lastMove = LastIndexOf(calls, IsMove, mark);
    const size_t at = IndexOf(
        calls, [](const Call& c) { return c.name == "fchmod"; }, lastMove);
    if (at == calls.size() || at > mark)
        return std::nullopt;
    return calls[at];
}

std::vector<Call> RollbackPoints(const UpdateOfEveryKind& update, Fault& fault)
{
    const std::optional<Call> fail = FirstModeSet(CommitCalls(update));
    if (!fail)
        return {};
    fault = {"fchmod", "-e inject=fchmod:error=EIO:when=" + std::to_string(fail->ordinal)};
    const fs::path dest = update.FreshDestination("traced");
    const std::vector<Call> calls = TraceCalls(update.Archive(), dest, fault.options);
    return CrashPoints(calls, IndexOf(calls, IsInjected) + 1);
}

std::vector<CrashPhase> Phases()
{
    auto recovery = [](std::function<std::optional<Call>(const std::vector<Call>&)> first) {
        return CrashPhase{"", nullptr, std::move(first)};
    };
    std::vector<CrashPhase> phases;
    phases.push_back({"Commit", CommitPoints, nullptr});
    phases.push_back({"RollbackOfAFailedCommit", RollbackPoints, nullptr});
    CrashPhase mid = recovery([](const std::vector<Call>& commit) -> std::optional<Call> {
        std::vector<Call> moves;
        for (const Call& c : commit)
            if (c.name == "renameat2")
                moves.push_back(c);
        if (moves.empty())
            return std::nullopt;
        return moves[moves.size() / 2];
    });
    mid.label = "RecoveryOfACommitKilledHalfway";
    phases.push_back(mid);
    CrashPhase moved = recovery([](const std::vector<Call>& commit) -> std::optional<Call> {
        const size_t sync = SyncAfterTheMoves(commit);
        if (sync == commit.size())
            return std::nullopt;
        return commit[sync];
    });
    moved.label = "RecoveryOfACommitKilledAfterItsLastMove";
    phases.push_back(moved);
    CrashPhase openedUp = recovery([](const std::vector<Call>& commit) -> std::optional<Call> {
        const size_t at = IndexOf(
            commit, [](const Call& c) { return c.name == "fchmod" && c.Has("/ro>"); },
            IndexOf(commit, IsJournalCreation));
        if (at == commit.size())
            return std::nullopt;
        return commit[at];
    });
    openedUp.label = "RecoveryOfACommitKilledWithAReadOnlyFolderOpen";
    phases.push_back(openedUp);
    CrashPhase marked = recovery([](const std::vector<Call>& commit) -> std::optional<Call> {
        const size_t at = IndexOf(commit, IsBackupRemoval);
        if (at == commit.size())
            return std::nullopt;
        return commit[at];
    });
    marked.label = "RecoveryOfACommitKilledAfterItsMark";
    phases.push_back(marked);
    return phases;
}

using CrashAtEveryCall = TracedWithParam<CrashPhase>;

TEST_P(CrashAtEveryCall, TheNextRunFindsTheOldOrTheNewTree)
{
    const CrashPhase& phase = GetParam();
    const auto started = std::chrono::steady_clock::now();

    // Where each try starts from, and what a try's first run is.
    fs::path origin = update.OldCopy();
    fs::path firstArchive = update.Archive();
    Fault fault;
    std::vector<Call> points;
    if (phase.firstCrash) {
        const std::optional<Call> crash = phase.firstCrash(CommitCalls(update));
        ASSERT_TRUE(crash) << "no such point in the commit";
        origin = update.FreshDestination("crashed");
        ASSERT_EQ(kKilledStatus, RunTool(update.Archive(), origin, KillAt(*crash)).status) << *crash;
        ASSERT_TRUE(HasLeftovers(origin));
        const fs::path traced = update.Work() / "traced";
        CopyTree(origin, traced);
        points = CrashPoints(TraceCalls(update.Empty(), traced));
        firstArchive = update.Empty();
    } else {
        points = phase.points(update, fault);
    }
    ASSERT_GE(points.size(), 10u) << "too few calls to crash at";

    size_t mixedBeforeRecovery = 0;
    size_t oldAfter = 0;
    for (const Call& point : points) {
        SCOPED_TRACE(::testing::Message() << "killed at " << point << ": " << point.line);
        const fs::path dest = update.Work() / "dest";
        CopyTree(origin, dest);
        ASSERT_EQ(kKilledStatus, RunTool(firstArchive, dest, KillAt(point, fault)).status);
        const bool leftovers = HasLeftovers(dest);
        if (!phase.firstCrash && leftovers) {
            const Tree seen = Outside(dest);
            mixedBeforeRecovery += seen != update.OldTree() && seen != update.NewTree() ? 1 : 0;
        }

        const ToolRun recovery = RunTool(update.Empty(), dest);
        ASSERT_EQ(0, recovery.status) << recovery.output;
        if (leftovers) {
            EXPECT_NE(std::string::npos, recovery.output.find("interrupted update")) << recovery.output;
        }
        bool isOld = false;
        ASSERT_EQ("", update.OldOrNew(dest, &isOld)) << recovery.output;
        oldAfter += isOld ? 1 : 0;

        const ToolRun again = RunTool(update.Archive(), dest);
        ASSERT_EQ(0, again.status) << again.output;
        ASSERT_EQ("", Diff(update.NewTree(), Snapshot(dest))) << again.output;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::printf("[  crash   ] %s: %zu crash points tried in %.1f s; %zu left a mixed tree before recovery; "
                "after recovery %zu old, %zu new\n",
                phase.label, points.size(), seconds, mixedBeforeRecovery, oldAfter, points.size() - oldAfter);
    RecordProperty("crash_points", static_cast<int>(points.size()));
}

INSTANTIATE_TEST_SUITE_P(Phases, CrashAtEveryCall, ::testing::ValuesIn(Phases()),
                         [](const ::testing::TestParamInfo<CrashPhase>& p) { return std::string(p.param.label); });

// ---------------------------------------------------------------- syncs

// True when a sync of the destination's file system (syncfs, or with
// folderSync an fsync of a folder whose path holds folderSync) comes between
// calls[from] and calls[to].
bool SyncBetween(const std::vector<Call>& calls, size_t from, size_t to, const std::string& folderSync = "")
{
    for (size_t i = from + 1; i < to && i < calls.size(); ++i)
        if (IsSyncfs(calls[i]) || (!folderSync.empty() && calls[i].name == "fsync" && calls[i].Has(folderSync)))
            return true;
    return false;
}

size_t LastIndexOf(const std::vector<Call>& calls, const std::function<bool(const Call&)>& match, size_t before)
{
    for (size_t i = std::min(before, calls.size()); i-- > 0;)
        if (match(calls[i]))
            return i;
    return calls.size();
}

bool IsMove(const Call& c)
{
    return c.name == "renameat2";
}
bool IsUndoStep(const Call& c)
{
    return c.name == "renameat" || c.name == "renameat2" || c.name == "unlinkat";
}
bool IsJournalRemoval(const Call& c)
{
    return c.name == "unlinkat" && c.Has("\"journal\"");
}

// Each sync of the commit, where a power cut needs it: remove any one of
// them and this fails.
using SyncOrder = Traced;

TEST_F(SyncOrder, TheCommitSyncsBeforeTheFirstMoveAfterTheLastMoveAndAfterTheMark)
{
    const std::vector<Call> calls = CommitCalls(update);
    const size_t lastStaged = LastIndexOf(calls, IsStagedWrite, calls.size());
    const size_t journal = IndexOf(calls, [](const Call& c) { return c.name == "write" && c.Has("/journal>"); });
    const size_t firstMove = IndexOf(calls, IsMove);
    const size_t mark = IndexOf(calls, [](const Call& c) { return c.name == "renameat" && c.Has("\"complete\""); });
    const size_t lastMove = LastIndexOf(calls, IsMove, mark);
    const size_t firstBackupGone = IndexOf(calls, IsBackupRemoval);
    ASSERT_LT(mark, calls.size()) << "the commit marks its journal complete";
    ASSERT_LT(firstBackupGone, calls.size());
    EXPECT_LE(journal, lastStaged) << "the journal is the last thing staged";
    EXPECT_LT(lastStaged, firstMove);
    EXPECT_TRUE(SyncBetween(calls, lastStaged, firstMove))
        << "the staged members and the journal are durable before the first move";
    EXPECT_TRUE(SyncBetween(calls, lastMove, mark)) << "every move is durable before the mark";
    EXPECT_LT(mark, firstBackupGone);
    EXPECT_TRUE(SyncBetween(calls, mark, firstBackupGone, ".unziplib-staging-"))
        << "the mark is durable before the first backup goes";
}

// Undoing, by the next run or by the run whose commit failed: what was
// undone is durable before the journal goes.
struct UndoCase {
    const char* label;
    // The calls of the run that undoes, from the one its undoing starts at.
    std::function<std::vector<Call>(const UpdateOfEveryKind&)> calls;
};

std::ostream& operator<<(std::ostream& out, const UndoCase& c)
{
    return out << c.label;
}

using UndoSync = TracedWithParam<UndoCase>;

TEST_P(UndoSync, WhatIsUndoneIsDurableBeforeTheJournalGoes)
{
    const std::vector<Call> calls = GetParam().calls(update);
    const size_t removal = IndexOf(calls, IsJournalRemoval);
    const size_t lastUndo = LastIndexOf(calls, IsUndoStep, removal);
    ASSERT_LT(removal, calls.size()) << "the journal is removed";
    ASSERT_LT(lastUndo, calls.size()) << "something is undone";
    EXPECT_TRUE(SyncBetween(calls, lastUndo, removal));
}

INSTANTIATE_TEST_SUITE_P(
    Undoing, UndoSync,
    ::testing::Values(UndoCase{"ByTheNextRun",
                               [](const UpdateOfEveryKind& update) {
                                   const std::vector<Call> commit = CommitCalls(update);
                                   const fs::path dest = update.FreshDestination("crashed");
                                   const Call& sync = commit.at(SyncAfterTheMoves(commit));
                                   EXPECT_EQ(kKilledStatus, RunTool(update.Archive(), dest, KillAt(sync)).status);
                                   return TraceCalls(update.Empty(), dest);
                               }},
                      UndoCase{"ByTheRunWhoseCommitFailed",
                               [](const UpdateOfEveryKind& update) {
                                   Fault fault;
                                   RollbackPoints(update, fault);
                                   const fs::path dest = update.FreshDestination("failed");
                                   const std::vector<Call> calls = TraceCalls(update.Archive(), dest, fault.options);
                                   return std::vector<Call>(
                                       calls.begin() + static_cast<ptrdiff_t>(IndexOf(calls, IsInjected)), calls.end());
                               }}),
    [](const ::testing::TestParamInfo<UndoCase>& p) { return std::string(p.param.label); });

// ---------------------------------------------------------------- one at a time

using OneUpdateAtATime = Traced;

TEST_F(OneUpdateAtATime, ASecondRunFailsAtOnceWhileTheFirstGoesOn)
{
    const fs::path dest = update.FreshDestination();
    const fs::path other = update.Work() / "other.zip";
    RawMember member;
    member.name = "r0.txt";
    member.data = "from the second run\n";
    WriteFile(other, BuildArchive({member}));

    // The first run stops for a while at its first sync: everything staged,
    // its journal written, nothing moved yet, the lock held.
    ToolRun first;
    std::thread running([&] {
        first = RunTool(update.Archive(), dest, "-o /dev/null -e trace=syncfs -e inject=syncfs:delay_enter=4s:when=1");
    });
    auto journalWritten = [&] {
        for (const auto& entry : fs::directory_iterator(dest))
            if (entry.path().filename().string().rfind(".unziplib-staging-", 0) == 0 &&
                fs::exists(entry.path() / "journal"))
                return true;
        return false;
    };
    for (int i = 0; i < 400 && !journalWritten(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const bool waiting = journalWritten();

    const RunResult second = RunUnzip(other, dest);
    const bool stillWaiting = journalWritten();
    running.join();
    ASSERT_TRUE(waiting) << "the first run got to its sync";
    EXPECT_TRUE(stillWaiting) << "the second run did not wait for the first";
    EXPECT_EQ(UNZIP_ERR_BUSY, second.result) << second.Messages();
    EXPECT_NE(std::string::npos, second.Messages().find("another update of this folder is in progress"))
        << second.Messages();
    EXPECT_TRUE(second.Of(UNZIP_EVENT_MEMBER_BEGIN).empty()) << second.Messages();
    EXPECT_EQ(0, first.status) << first.output;
    EXPECT_EQ("", Diff(update.NewTree(), Snapshot(dest)));
}

// ---------------------------------------------------------------- dead runs

// A run that died before its commit began: what it left goes, and the run
// after it goes on.
struct DeadRunCase {
    const char* label;
    // Makes the dead run's left-overs in dest, which holds the old tree.
    std::function<void(const UpdateOfEveryKind&, const fs::path& dest)> kill;
};

std::ostream& operator<<(std::ostream& out, const DeadRunCase& c)
{
    return out << c.label;
}

using DeadBeforeItsCommit = TracedWithParam<DeadRunCase>;

TEST_P(DeadBeforeItsCommit, WhatItLeftIsRemovedAndTheNextUpdateApplies)
{
    const fs::path dest = update.FreshDestination();
    GetParam().kill(update, dest);
    ASSERT_TRUE(HasLeftovers(dest));
    EXPECT_EQ("", Diff(update.OldTree(), Outside(dest))) << "the dead run changed nothing";

    const RunResult run = RunUnzip(update.Archive(), dest);
    ASSERT_EQ(0, run.result) << run.Messages();
    EXPECT_NE(std::string::npos, run.Messages().find("[0] removed what an interrupted update left: .unziplib-"))
        << run.Messages();
    EXPECT_EQ(std::string::npos, run.Messages().find("undone")) << run.Messages();
    EXPECT_EQ("", Diff(update.NewTree(), Snapshot(dest)));
}

INSTANTIATE_TEST_SUITE_P(
    Deaths, DeadBeforeItsCommit,
    ::testing::Values(DeadRunCase{"KilledWhileStaging",
                                  [](const UpdateOfEveryKind& update, const fs::path& dest) {
                                      const std::vector<Call> calls = CommitCalls(update);
                                      // A staged write a few in: a call of its own kind is counted
                                      // alike in every run, whichever thread makes it.
                                      size_t staged = IndexOf(calls, IsStagedWrite);
                                      for (int more = 0; more < 4 && staged < calls.size(); ++more)
                                          staged = IndexOf(calls, IsStagedWrite, staged + 1);
                                      ASSERT_LT(staged, calls.size());
                                      ASSERT_EQ(kKilledStatus,
                                                RunTool(update.Archive(), dest, KillAt(calls[staged])).status);
                                  }},
                      DeadRunCase{"TornJournal",
                                  [](const UpdateOfEveryKind& update, const fs::path& dest) {
                                      const std::vector<Call> calls = CommitCalls(update);
                                      const size_t sync = IndexOf(calls, IsSyncfs);
                                      ASSERT_LT(sync, calls.size());
                                      ASSERT_EQ(kKilledStatus,
                                                RunTool(update.Archive(), dest, KillAt(calls[sync])).status);
                                      // As a power cut can leave it: the journal cut short.
                                      for (const auto& entry : fs::directory_iterator(dest))
                                          if (fs::exists(entry.path() / "journal"))
                                              fs::resize_file(entry.path() / "journal",
                                                              fs::file_size(entry.path() / "journal") / 2);
                                  }}),
    [](const ::testing::TestParamInfo<DeadRunCase>& p) { return std::string(p.param.label); });

class ImmutableFolder {
public:
    explicit ImmutableFolder(fs::path path) : path_(std::move(path)), set_(SetImmutable(path_, true)) {}
    ~ImmutableFolder() { Release(); }
    bool Set() const { return set_; }
    void Release()
    {
        if (set_)
            SetImmutable(path_, false);
        set_ = false;
    }

private:
    fs::path path_;
    bool set_;
};

// A commit killed after its last move, whose undoing meets a folder that
// cannot be changed: the run stops with the recovery error and changes
// nothing more; once the folder can be changed, the next run undoes it all.
using DeadInItsCommit = Traced;

TEST_F(DeadInItsCommit, AnUndoThatCannotCompleteStopsTheRunUntilItCan)
{
    const fs::path dest = update.FreshDestination();
    const std::vector<Call> commit = CommitCalls(update);
    const size_t sync = SyncAfterTheMoves(commit);
    ASSERT_LT(sync, commit.size());
    ASSERT_EQ(kKilledStatus, RunTool(update.Archive(), dest, KillAt(commit[sync])).status);
    ImmutableFolder blocked(dest / "sub/deep");
    if (!blocked.Set())
        GTEST_SKIP() << "this file system has no immutable attribute";

    const RunResult stopped = RunUnzip(update.Archive(), dest);
    EXPECT_EQ(UNZIP_ERR_RECOVERY, stopped.result) << stopped.Messages();
    EXPECT_NE(std::string::npos, stopped.Messages().find("could not put back sub/deep/r0.txt from .unziplib-backup-"))
        << stopped.Messages();
    EXPECT_TRUE(stopped.Of(UNZIP_EVENT_MEMBER_BEGIN).empty()) << "the update itself did not start";
    EXPECT_TRUE(HasLeftovers(dest)) << "the journal and the backups are kept";

    blocked.Release();
    const RunResult recovered = RunUnzip(update.Empty(), dest);
    EXPECT_EQ(0, recovered.result) << recovered.Messages();
    bool isOld = false;
    EXPECT_EQ("", update.OldOrNew(dest, &isOld));
    EXPECT_TRUE(isOld);
}

// A commit killed after its last move leaves its journal and the backups,
// the only copies of the replaced files. A journal that cannot be decoded
// then (damaged, of another format version, its seal gone) tells nothing of
// what to put back, so the run fails with the recovery error and keeps every
// entry, the library's folders included, as it found them.
struct DamageCase {
    const char* label;
    std::function<void(std::string& journal)> damage;
};
UH_CASE_PRINTED_AS(DamageCase, label)

using UnreadableJournal = TracedWithParam<DamageCase>;

TEST_P(UnreadableJournal, BesideBackupsStopsTheRunAndKeepsEverything)
{
    const fs::path dest = update.FreshDestination();
    const std::vector<Call> commit = CommitCalls(update);
    const size_t sync = SyncAfterTheMoves(commit);
    ASSERT_LT(sync, commit.size());
    ASSERT_EQ(kKilledStatus, RunTool(update.Archive(), dest, KillAt(commit[sync])).status);
    fs::path journal;
    for (const auto& entry : fs::directory_iterator(dest))
        if (fs::exists(entry.path() / "journal"))
            journal = entry.path() / "journal";
    ASSERT_FALSE(journal.empty());
    std::string text = ReadFile(journal);
    GetParam().damage(text);
    WriteFile(journal, text, 0600);
    // Everything but the lock file the killed run left, which any run
    // removes at its end.
    auto kept = [&] {
        Tree tree = Snapshot(dest);
        tree.erase(".unziplib-lock");
        return tree;
    };
    const Tree damaged = kept();

    for (int run = 0; run < 2; ++run) { // and again: nothing was taken away
        const ToolRun stopped = RunTool(update.Empty(), dest);
        EXPECT_EQ(UNZIP_ERR_RECOVERY, stopped.status) << stopped.output;
        EXPECT_NE(std::string::npos, stopped.output.find("holds replaced files and the journal in .unziplib-staging-"))
            << stopped.output;
        EXPECT_NE(std::string::npos, stopped.output.find("everything is kept as it is")) << stopped.output;
        EXPECT_EQ("", Diff(damaged, kept()));
    }
}

INSTANTIATE_TEST_SUITE_P(Damages, UnreadableJournal,
                         ::testing::Values(DamageCase{"OneFlippedBit",
                                                      [](std::string& text) { text[text.size() / 2] ^= 0x04; }},
                                           DamageCase{"AnotherFormatVersion",
                                                      [](std::string& text) {
                                                          const size_t digit = text.find('\n') - 1;
                                                          text[digit] = static_cast<char>(text[digit] + 1);
                                                      }},
                                           DamageCase{"CutShort",
                                                      [](std::string& text) { text.resize(text.size() * 2 / 3); }}),
                         [](const ::testing::TestParamInfo<DamageCase>& p) { return std::string(p.param.label); });

// A commit that fails and cannot put a replaced file back keeps its journal,
// so the next run finishes the undoing.
using FailedCommit = Traced;

TEST_F(FailedCommit, APutBackThatFailsIsFinishedByTheNextRun)
{
    Fault fault;
    RollbackPoints(update, fault);
    ASSERT_FALSE(fault.options.empty());
    const fs::path dest = update.FreshDestination();
    const ToolRun failed =
        RunTool(update.Archive(), dest,
                "-o /dev/null -e trace=fchmod,renameat " + fault.options + " -e inject=renameat:error=EPERM:when=1");
    EXPECT_EQ(UNZIP_ERR_WRITE, failed.status) << failed.output;
    EXPECT_NE(std::string::npos, failed.output.find("could not put back")) << failed.output;
    EXPECT_NE(std::string::npos, failed.output.find("is kept: the next run on this folder puts back what is left"))
        << failed.output;
    ASSERT_TRUE(HasLeftovers(dest));

    const ToolRun recovered = RunTool(update.Empty(), dest);
    EXPECT_EQ(0, recovered.status) << recovered.output;
    EXPECT_NE(std::string::npos, recovered.output.find("an interrupted update was undone")) << recovered.output;
    bool isOld = false;
    EXPECT_EQ("", update.OldOrNew(dest, &isOld));
    EXPECT_TRUE(isOld);
}

} // namespace
} // namespace unziptest
