// The unzip request, the one library call and its clean-up, and the library's
// callback, against a scripted stand-in for the unzip library.
#include "ScriptedUnzipLib.h"

#include "archive/ZipComponent.h"
#include "platform/gui/Dialogs.h"
#include "platform/system/Exceptions.h"

#include "TestSupport.h"

#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace testsupport;

namespace {

// Records every dialog instead of showing it.
class ExtractionTest : public ::testing::Test {
protected:
    // Every dialog is recorded and answered Ok instead of being shown. The unzip script is emptied
    // so that no test inherits another's scripted library behaviour.
    void SetUp() override
    {
        SetDialogAnswerer([this](const TDialogRecord& r) {
            dialogs.push_back(r);
            return static_cast<int>(mrOk);
        });
        SetUnzipScript({});
    }
    // Removing the answerer and script at the end keeps them from reaching tests that do not use
    // this fixture.
    void TearDown() override
    {
        SetDialogAnswerer({});
        SetUnzipScript({});
    }
    std::vector<TDialogRecord> dialogs;
    // Every run needs a destination that exists; it becomes current.
    CurrentDirGuard restore;
    TempDir baseDir;
    // The path ends in "/", the form in which ExtrBaseDir is given a folder throughout these
    // tests.
    const std::string base = baseDir.Path().string() + "/";
};

// Short names let the flag table below read as rows of T and F.
constexpr TUnzipBool T = UNZIP_TRUE;
constexpr TUnzipBool F = UNZIP_FALSE;

struct FlagCase {
    const char* name;
    bool trace, verbose;
    ExtrOpts options;
    TUnzipBool traceFlag, verboseFlag, updateFlag, freshenFlag, dirNamesFlag, overwriteFlag;
};
UH_CASE_PRINTED_AS(FlagCase, name)

class RequestFlags : public ExtractionTest, public ::testing::WithParamInterface<FlagCase> {};

// Each setting must produce exactly one library call carrying the expected flags, with the fixed
// fields at their required values.
TEST_P(RequestFlags, ReachTheLibraryAsTheSettingsSay)
{
    const FlagCase& c = GetParam();
    TZipComponent zip(nullptr);
    zip.ExtrBaseDir = base;
    zip.Trace = c.trace;
    zip.Verbose = c.verbose;
    zip.ExtrOptions = c.options;
    zip.ExtractFiles();

    ASSERT_EQ(ReceivedRequests().size(), 1u);
    const TUnzipRequest& r = ReceivedRequests()[0].Fields;
    EXPECT_EQ(r.TraceFlag, c.traceFlag);
    EXPECT_EQ(r.VerboseFlag, c.verboseFlag);
    EXPECT_EQ(r.UpdateFlag, c.updateFlag);
    EXPECT_EQ(r.FreshenFlag, c.freshenFlag);
    EXPECT_EQ(r.DirNamesFlag, c.dirNamesFlag);
    EXPECT_EQ(r.OverwriteFlag, c.overwriteFlag);
    EXPECT_EQ(r.AlwaysTrue, T);
    EXPECT_EQ(r.InterfaceVersion, 110);
    EXPECT_EQ(r.FixedValue, 7);
    EXPECT_EQ(r.SpecCount, 0);
    // The requester is the component itself. The callback receives it back in each event record to
    // find the component that raises the event.
    EXPECT_EQ(r.Requester, &zip);
    EXPECT_EQ(r.CallbackProc, &UnzipCallback);
}

using E = ExtrOptsEnum;
// Trace alone also sets the verbose flag. With both Update and Freshen set, only the update flag
// is sent.
INSTANTIATE_TEST_SUITE_P(
    Settings, RequestFlags,
    ::testing::Values(
        FlagCase{"Nothing", false, false, {}, F, F, F, F, F, F},
        FlagCase{"TraceAlsoMeansVerbose", true, false, {}, T, T, F, F, F, F},
        FlagCase{"VerboseAlone", false, true, {}, F, T, F, F, F, F},
        FlagCase{"TraceAndVerbose", true, true, {}, T, T, F, F, F, F},
        FlagCase{"DirNames", false, false, {E::ExtrDirNames}, F, F, F, F, T, F},
        FlagCase{"OverWrite", false, false, {E::ExtrOverWrite}, F, F, F, F, F, T},
        FlagCase{"FreshenAlone", false, false, {E::ExtrFreshen}, F, F, F, T, F, F},
        FlagCase{"UpdateAlone", false, false, {E::ExtrUpdate}, F, F, T, F, F, F},
        FlagCase{"UpdateWinsOverFreshen", false, false, {E::ExtrFreshen, E::ExtrUpdate}, F, F, T, F, F, F},
        FlagCase{"TheUpdateWindowsSettings", false, false, {E::ExtrDirNames, E::ExtrOverWrite}, F, F, F, F, T, T}),
    [](const ::testing::TestParamInfo<FlagCase>& p) { return std::string(p.param.name); });

TEST_F(ExtractionTest, FixedFieldsAreRewrittenEachRunAndReserved2IsNeverWritten)
{
    TZipComponent zip(nullptr);
    zip.ExtrBaseDir = base;
    // The library scribbles over the record in the first run.
    SetUnzipScript([](TUnzipRequest& r) {
        r.Reserved1 = r.Reserved2 = r.Reserved3 = r.Reserved4 = r.Reserved5 = r.Reserved6 = 0x5A5A5A5Au;
        r.InterfaceVersion = 1;
        r.FixedValue = 1;
        r.AlwaysTrue = F;
        return 0;
    });
    zip.ExtractFiles();
    SetUnzipScript({});
    // The second run must find the record as the component prepares it before calling, whatever
    // the first run left behind.
    zip.ExtractFiles();
    const TUnzipRequest& r = ReceivedRequests().at(0).Fields;
    EXPECT_EQ(r.Reserved1, 0u);
    EXPECT_EQ(r.Reserved3 | r.Reserved4 | r.Reserved5 | r.Reserved6, 0u);
    // Reserved2 still holds the scribbled value. Before each call the component rewrites
    // Reserved1, Reserved3 to Reserved6 and the fixed fields, but leaves Reserved2 alone.
    EXPECT_EQ(r.Reserved2, 0x5A5A5A5Au) << "Reserved2 keeps whatever it held";
    EXPECT_EQ(r.InterfaceVersion, 110);
    EXPECT_EQ(r.FixedValue, 7);
    EXPECT_EQ(r.AlwaysTrue, T);
}

TEST_F(ExtractionTest, TextsArriveWholeAndSpecsFillSlotsInOrder)
{
    TZipComponent zip(nullptr);
    zip.ExtrBaseDir = base;
    // The name is 309 characters (5 + 300 + 4), longer than 255, to show that it is passed without
    // truncation.
    const std::string longName = "/tmp/" + std::string(300, 'a') + ".zip";
    zip.SetZipFilename(longName); // no such file: the list stays empty
    // A 400-character spec checks that specs are not cut to a fixed length either.
    zip.SetFSpecArgs(TStringList{"*.txt", std::string(400, 's'), "bin/*"});
    // The return value becomes UnzipResult: 3 specs times 10 gives 30.
    SetUnzipScript([](TUnzipRequest& r) { return r.SpecCount * 10; });
    zip.ExtractFiles();

    ASSERT_EQ(ReceivedRequests().size(), 1u);
    const ReceivedRequest& got = ReceivedRequests()[0];
    EXPECT_EQ(got.ArchiveName, longName);
    EXPECT_EQ(got.Fields.SpecCount, 3);
    EXPECT_EQ(got.Specs, (std::vector<std::string>{"*.txt", std::string(400, 's'), "bin/*"}));
    // The slot after the last spec stays untouched, so the library sees exactly SpecCount entries.
    EXPECT_FALSE(got.SlotAfterLastTouched);
    EXPECT_EQ(zip.UnzipResult(), 30);
    EXPECT_EQ(zip.FSpecArgs().Count(), 0) << "the specifications go with the run";
    // The archive name buffer lives only for the run; afterwards the pointer in the request is
    // null.
    EXPECT_EQ(zip.UnzipRequest().ArchiveName, nullptr) << "no pointer to a released buffer is kept";
    EXPECT_FALSE(zip.Extracting());
}

TEST_F(ExtractionTest, SpecArgsAreCopiedNotShared)
{
    TZipComponent zip(nullptr);
    zip.ExtrBaseDir = base;
    TStringList given{"one", "two"};
    TStrings* own = &zip.FSpecArgs();
    // The component copies the strings into the list it already owns. Later changes to the given
    // list do not reach it, and the list object stays the same.
    zip.SetFSpecArgs(given);
    given.Add("three");
    given.Clear();
    EXPECT_EQ(&zip.FSpecArgs(), own);
    ASSERT_EQ(zip.FSpecArgs().Count(), 2);
    EXPECT_EQ(zip.FSpecArgs()[1], "two");
}

TEST_F(ExtractionTest, MoreSpecsThanSlotsRefusesTheRunAndCleansUp)
{
    TZipComponent zip(nullptr);
    zip.ExtrBaseDir = base;
    TStringList specs;
    for (int i = 0; i < UNZIP_SPEC_SLOTS + 1; ++i)
        specs.Add("f" + std::to_string(i));
    zip.SetFSpecArgs(specs);
    // Set beforehand to show that even a refused run clears the abort request.
    zip.AbortRequested = true;
    zip.ExtractFiles();
    EXPECT_TRUE(ReceivedRequests().empty()) << "the library is not called";
    ASSERT_EQ(dialogs.size(), 1u);
    // The message must carry the number of specs given, here one more than the slots.
    EXPECT_NE(dialogs[0].Text.find("4097"), std::string::npos);
    EXPECT_EQ(zip.FSpecArgs().Count(), 0);
    EXPECT_FALSE(zip.Extracting());
    EXPECT_FALSE(zip.AbortRequested);

    // Exactly as many as there are slots is fine.
    specs.Clear();
    // Exactly UNZIP_SPEC_SLOTS specs is the largest accepted count, and that run reaches the
    // library.
    for (int i = 0; i < UNZIP_SPEC_SLOTS; ++i)
        specs.Add("f" + std::to_string(i));
    zip.SetFSpecArgs(specs);
    zip.ExtractFiles();
    ASSERT_EQ(ReceivedRequests().size(), 1u);
    EXPECT_EQ(ReceivedRequests()[0].Fields.SpecCount, UNZIP_SPEC_SLOTS);
}

TEST_F(ExtractionTest, ExceptionOutOfTheLibraryIsShownOnceAndLeavesTheStateClean)
{
    TZipComponent zip(nullptr);
    zip.ExtrBaseDir = base;
    // A first successful run sets UnzipResult to 5, so the test can show that the failed run does
    // not overwrite it.
    SetUnzipScript([](TUnzipRequest&) { return 5; });
    zip.ExtractFiles();
    ASSERT_EQ(zip.UnzipResult(), 5);

    zip.SetFSpecArgs(TStringList{"a", "b"});
    // The library call now throws instead of returning.
    SetUnzipScript([](TUnzipRequest&) -> std::int32_t { throw std::runtime_error("library broke"); });
    zip.ExtractFiles();
    ASSERT_EQ(dialogs.size(), 1u);
    // Whatever the exception says, the dialog shows this fixed text.
    EXPECT_EQ(dialogs[0].Text, "Fatal DLL Error: abort exception");
    EXPECT_FALSE(dialogs[0].HasIcon) << "the plain message box";
    EXPECT_EQ(zip.UnzipResult(), 5) << "unchanged by the failed run";
    EXPECT_EQ(zip.FSpecArgs().Count(), 0);
    EXPECT_FALSE(zip.Extracting());
    EXPECT_FALSE(zip.AbortRequested);
}

TEST_F(ExtractionTest, ExceptionFromAnEventHandlerPassesThroughTheLibraryAndIsCaught)
{
    TZipComponent zip(nullptr);
    zip.ExtrBaseDir = base;
    // The handler throws from inside the callback, which the library calls during the run.
    zip.OnMessage = [](TObject*, std::int32_t, const std::string&) { throw Exception("handler failed"); };
    SetUnzipScript([](TUnzipRequest& r) {
        SendEvent(r, UNZIP_EVENT_MESSAGE, 0, 0, "hello");
        // This line is reached only if the exception stopped inside the callback instead of
        // leaving it.
        ADD_FAILURE() << "the exception should have left the callback";
        return 0;
    });
    zip.ExtractFiles();
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_EQ(dialogs[0].Text, FatalDllErrorText);
    EXPECT_FALSE(zip.Extracting());
}

TEST_F(ExtractionTest, NestedExtractFilesFromAHandlerReturnsAtOnce)
{
    TZipComponent zip(nullptr);
    zip.ExtrBaseDir = base;
    bool extractingInside = false;
    zip.OnProgress = [&](TObject*, ProgressType, const std::string&, std::int32_t) {
        extractingInside = zip.Extracting();
        // A second ExtractFiles while one is running returns at once without a library call,
        // because Extracting() is already true.
        zip.ExtractFiles();
    };
    SetUnzipScript([](TUnzipRequest& r) {
        SendEvent(r, UNZIP_EVENT_MEMBER_BEGIN, 0, 10, "a");
        SendEvent(r, UNZIP_EVENT_BATCH_END);
        return 0;
    });
    zip.ExtractFiles();
    EXPECT_EQ(ReceivedRequests().size(), 1u) << "the nested call did not reach the library";
    EXPECT_TRUE(extractingInside);
    EXPECT_FALSE(zip.Extracting());
}

TEST_F(ExtractionTest, AbortRequestIsClearedBeforeTheRunAndAnsweredOnceSet)
{
    TZipComponent zip(nullptr);
    zip.ExtrBaseDir = base;
    // The flag is set before the run, but ExtractFiles clears it, so the first event answers F.
    zip.AbortRequested = true;
    std::vector<TUnzipBool> answers;
    zip.OnProgress = [&](TObject*, ProgressType Kind, const std::string&, std::int32_t) {
        if (Kind == ProgressType::ProgrFileStep)
            zip.AbortRequested = true;
    };
    SetUnzipScript([&](TUnzipRequest& r) {
        answers.push_back(SendEvent(r, UNZIP_EVENT_MEMBER_BEGIN, 0, 100000, "big"));
        answers.push_back(SendEvent(r, UNZIP_EVENT_MEMBER_STEP)); // the handler asks to stop
        // An unknown event code still gets the abort answer, T once the flag is set.
        answers.push_back(SendEvent(r, 99));
        return 0;
    });
    zip.ExtractFiles();
    EXPECT_EQ(answers, (std::vector<TUnzipBool>{F, T, T}));
    EXPECT_FALSE(zip.AbortRequested) << "cleared at the end of the run";
}

TEST_F(ExtractionTest, AnExistingBaseFolderBecomesAndStaysCurrent)
{
    TempDir start;
    // The test starts from an unrelated folder so that the change to the base folder can be seen.
    fs::current_path(start.Path());
    fs::path duringCall;
    SetUnzipScript([&](TUnzipRequest&) {
        duringCall = fs::current_path();
        return 0;
    });
    TZipComponent zip(nullptr);
    zip.ExtrBaseDir = base;
    zip.ExtractFiles();
    EXPECT_EQ(ReceivedRequests().size(), 1u);
    EXPECT_EQ(duringCall, baseDir.Path());
    EXPECT_EQ(fs::current_path(), baseDir.Path()) << "not restored afterwards";
}

// A destination that cannot be made current must not leave the library
// writing into whatever folder happens to be current: the run fails, as a
// library error would, and nothing is written.
struct UnusableBase {
    const char* name;
    // Creates whatever the case needs under the root and returns the ExtrBaseDir to use, with a
    // trailing slash, or empty.
    std::function<std::string(const fs::path& Root)> make; // gives ExtrBaseDir
    const char* why;                                       // in the message
    // Root can enter a folder without execute permission, so that case runs as another user.
    bool asAnotherUser = false;                            // root may enter any folder
};
UH_CASE_PRINTED_AS(UnusableBase, name)

class UnusableBaseFolder : public ExtractionTest, public ::testing::WithParamInterface<UnusableBase> {
protected:
    // What the run did, as text, so that a child process can report it.
    std::string RunAndDescribe(const std::string& Base)
    {
        // The folder current before the run, compared afterwards to show that the run did not
        // change it.
        const fs::path before = fs::current_path();
        TZipComponent zip(nullptr);
        zip.ExtrBaseDir = Base;
        std::string seen;
        // Each message and progress event is appended as one line, in the order raised.
        zip.OnMessage = [&](TObject*, std::int32_t Code, const std::string& Message) {
            seen += "message " + std::to_string(Code) + ": " + Message + "\n";
        };
        zip.OnProgress = [&](TObject*, ProgressType Kind, const std::string&, std::int32_t) {
            seen += "progress " + std::to_string(static_cast<int>(Kind)) + "\n";
        };
        zip.ExtractFiles();
        seen += "library calls " + std::to_string(ReceivedRequests().size()) + "\n";
        seen += fs::current_path() == before ? "current folder kept\n" : "current folder changed\n";
        // The line is appended only if the run left the extracting flag set; the expected text
        // omits it.
        seen += zip.Extracting() ? "still extracting\n" : "";
        return seen;
    }
};

TEST_P(UnusableBaseFolder, FailsTheRunWithoutCallingTheLibrary)
{
    const UnusableBase& c = GetParam();
    TempDir root;
    // Lets the other user reach inside the root folder.
    fs::permissions(root.Path(), fs::perms(0755));
    const std::string baseFolder = c.make(root.Path());
    std::string seen;
    if (c.asAnotherUser)
        seen = AsAnotherUser([&] { return RunAndDescribe(baseFolder); });
    else
        seen = RunAndDescribe(baseFolder);
    // The message names the folder, then a space and the reason. When no folder was given, it
    // carries only the reason.
    const std::string expectedMessage =
        "message " + std::to_string(UNZIP_ERR_DESTINATION) +
        ": The destination folder cannot be used: " + (baseFolder.empty() ? std::string() : baseFolder + " ") + c.why +
        "\n";
    // The error message comes first, then a batch-end progress event (kind 2). The library is
    // never called and the current folder stays.
    EXPECT_EQ(seen, expectedMessage + "progress 2\nlibrary calls 0\ncurrent folder kept\n");
    EXPECT_TRUE(dialogs.empty()) << "reported through the events, not in a box";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UnusableBaseFolder,
    ::testing::Values(UnusableBase{"Missing", [](const fs::path& Root) { return (Root / "missing").string() + "/"; },
                                   "does not exist"},
                      UnusableBase{"Empty", [](const fs::path&) { return std::string(); },
                                   "no destination folder was given"},
                      UnusableBase{"AFile",
                                   [](const fs::path& Root) {
                                       // A plain file where a folder is expected; the trailing
                                       // slash is added as in the other cases.
                                       WriteFile(Root / "a-file", "x");
                                       return (Root / "a-file").string() + "/";
                                   },
                                   "is not a folder"},
                      UnusableBase{"CannotBeEntered",
                                   [](const fs::path& Root) {
                                       fs::create_directory(Root / "closed");
                                       // 0666 leaves no execute bit, so the folder can be listed
                                       // but not entered.
                                       fs::permissions(Root / "closed", fs::perms(0666));
                                       return (Root / "closed").string() + "/";
                                   },
                                   "cannot be entered (Permission denied)", true}),
    [](const ::testing::TestParamInfo<UnusableBase>& p) { return std::string(p.param.name); });

// ---- the callback ----

struct EventCase {
    const char* name;
    std::int32_t eventCode;
    bool withHandlers;
    // What the handlers saw: "" for nothing, else one line.
    std::string expected;
};
UH_CASE_PRINTED_AS(EventCase, name)

class CallbackEvents : public ::testing::TestWithParam<EventCase> {};

TEST_P(CallbackEvents, RaiseTheEventOfTheirCode)
{
    const EventCase& c = GetParam();
    TZipComponent zip(nullptr);
    std::string seen;
    if (c.withHandlers) {
        zip.OnProgress = [&](TObject* Sender, ProgressType Kind, const std::string& Name, std::int32_t Size) {
            EXPECT_EQ(Sender, &zip);
            seen += "progress " + std::to_string(static_cast<int>(Kind)) + " '" + Name + "' " + std::to_string(Size);
        };
        zip.OnMessage = [&](TObject* Sender, std::int32_t Code, const std::string& Message) {
            EXPECT_EQ(Sender, &zip);
            seen += "message " + std::to_string(Code) + " '" + Message + "'";
        };
    }
    // The record is zero-initialised, so fields not set below, including the rest of MessageText,
    // are zero.
    TUnzipCallbackInfo info{};
    info.Requester = &zip;
    info.EventCode = c.eventCode;
    // A negative code shows that the message code is passed on unchanged. MemberSize 100 appears
    // only in member-begin events.
    info.MessageCode = -7;
    info.MemberSize = 100;
    std::strcpy(info.MessageText, "member.txt");
    // With no abort requested, every code answers F, whether or not an event was raised.
    EXPECT_EQ(UnzipCallback(&info), F);
    EXPECT_EQ(seen, c.withHandlers ? c.expected : "");

    zip.AbortRequested = true;
    // The same record then answers T for every code, even the codes that raise no event.
    EXPECT_EQ(UnzipCallback(&info), T) << "every code answers the abort request";
}

// Codes 1 to 4 raise member begin, step, batch end and message. Step and batch end pass " " and 0
// instead of the record's name and size. Codes outside 1 to 4, and events without a handler, raise
// nothing.
INSTANTIATE_TEST_SUITE_P(Codes, CallbackEvents,
                         ::testing::Values(EventCase{"MemberBegin", 1, true, "progress 0 'member.txt' 100"},
                                           EventCase{"MemberStep", 2, true, "progress 1 ' ' 0"},
                                           EventCase{"BatchEnd", 3, true, "progress 2 ' ' 0"},
                                           EventCase{"Message", 4, true, "message -7 'member.txt'"},
                                           EventCase{"CodeZero", 0, true, ""}, EventCase{"CodeFive", 5, true, ""},
                                           EventCase{"CodeMinusOne", -1, true, ""},
                                           EventCase{"MemberBeginWithoutHandler", 1, false, ""},
                                           EventCase{"MessageWithoutHandler", 4, false, ""}),
                         [](const ::testing::TestParamInfo<EventCase>& p) { return std::string(p.param.name); });

TEST(Callback, MessageCodeZeroIsPassedOnAndTheLineEndTrimmed)
{
    TZipComponent zip(nullptr);
    std::int32_t code = -1;
    std::string text;
    zip.OnMessage = [&](TObject*, std::int32_t Code, const std::string& Message) {
        code = Code;
        text = Message;
    };
    TUnzipCallbackInfo info{};
    info.Requester = &zip;
    info.EventCode = 4;
    // The callback trims the trailing CR LF before handing the text on.
    std::strcpy(info.MessageText, "done\r\n");
    UnzipCallback(&info);
    EXPECT_EQ(code, 0);
    // The line end becomes two NULs, and the length stays 6.
    EXPECT_EQ(text, std::string("done\0\0", 6));
}

TEST(Callback, RequesterThatIsNoLiveComponentRaisesInvalidCastAndNoEvent)
{
    int events = 0;
    auto zip = std::make_unique<TZipComponent>(nullptr);
    zip->OnProgress = [&](TObject*, ProgressType, const std::string&, std::int32_t) { ++events; };
    int notAComponent = 0;
    TUnzipCallbackInfo info{};
    info.EventCode = 1;
    // A null requester and a pointer to something that is no component both throw EInvalidCast
    // before any event.
    for (void* requester : {static_cast<void*>(nullptr), static_cast<void*>(&notAComponent)}) {
        info.Requester = requester;
        EXPECT_THROW(UnzipCallback(&info), EInvalidCast);
    }
    // A null record throws the same exception.
    EXPECT_THROW(UnzipCallback(nullptr), EInvalidCast);

    // A component that has been destroyed is no longer one.
    void* gone = zip.get();
    // After destruction the old address is rejected, so a requester is accepted only while its
    // component exists.
    zip.reset();
    info.Requester = gone;
    EXPECT_THROW(UnzipCallback(&info), EInvalidCast);
    EXPECT_EQ(events, 0);
}

// A subclass of TZipComponent passes the same requester check.
TEST(Callback, DerivedComponentIsAccepted)
{
    struct TMyZip : TZipComponent {
        using TZipComponent::TZipComponent;
    } zip(nullptr);
    TUnzipCallbackInfo info{};
    info.Requester = static_cast<TZipComponent*>(&zip);
    info.EventCode = 3;
    EXPECT_EQ(UnzipCallback(&info), F);
}

TEST(Callback, MessageTextWithoutNulStopsAtTheRecordsEnd)
{
    TZipComponent zip(nullptr);
    std::string text;
    zip.OnMessage = [&](TObject*, std::int32_t, const std::string& Message) { text = Message; };
    TUnzipCallbackInfo info{};
    info.Requester = &zip;
    info.EventCode = 4;
    // No NUL is left anywhere in MessageText.
    std::memset(info.MessageText, 'm', sizeof info.MessageText);
    UnzipCallback(&info);
    // The text stops at the end of the buffer, at its full size, instead of reading past it.
    EXPECT_EQ(text.size(), sizeof info.MessageText);
}

struct TrimCase {
    std::string in, out;
};

TEST(TrimMessageEnd, OverwritesClosingLineEndsWithNulAndKeepsTheLength)
{
    // Only the last two characters are examined, and each one that is CR or LF becomes NUL. So
    // "a\nb" gives "a\0b", in "abc\r\n\r\n" only the final pair changes, and a leading "\n" stays.
    const std::vector<TrimCase> cases = {
        {"abc\r\n", std::string("abc\0\0", 5)},
        {"abc\n", std::string("abc\0", 4)},
        {"a\nb", std::string("a\0b", 3)},
        {"\r", std::string("\0", 1)},
        {"abc\r\n\r\n", std::string("abc\r\n\0\0", 7)},
        {"abc", "abc"},
        {"\nabc", "\nabc"},
        {"", ""},
    };
    for (const TrimCase& c : cases) {
        const std::string original = c.in;
        EXPECT_EQ(TrimMessageEnd(c.in), c.out) << "for " << ::testing::PrintToString(c.in);
        // TrimMessageEnd returns a new string and leaves its argument as it was.
        EXPECT_EQ(c.in, original) << "the text passed in is not changed";
    }
}

// ---- lifecycle ----

TEST(ComponentLifecycle, NewComponentStartsEmpty)
{
    TZipComponent zip(nullptr);
    // The compression level starts at 9; every other setting starts empty, false or zero.
    EXPECT_EQ(zip.AddCompLevel, 9);
    EXPECT_EQ(zip.UnzipResult(), 0);
    EXPECT_EQ(zip.ZipFilename(), "");
    EXPECT_EQ(zip.DirEntries.Count(), 0);
    EXPECT_EQ(zip.FSpecArgs().Count(), 0);
    EXPECT_FALSE(zip.Verbose);
    EXPECT_FALSE(zip.Trace);
    EXPECT_TRUE(zip.AddOptions.Empty());
    EXPECT_TRUE(zip.ExtrOptions.Empty());
    EXPECT_EQ(zip.ExtrBaseDir, "");
    EXPECT_FALSE(zip.AbortRequested);
    EXPECT_FALSE(zip.Extracting());
    EXPECT_FALSE(zip.OnDirUpdate || zip.OnProgress || zip.OnMessage);
    // The request record starts with every byte zero, pointers included, before any run writes it.
    const TUnzipRequest& r = zip.UnzipRequest();
    const auto* bytes = reinterpret_cast<const unsigned char*>(&r);
    EXPECT_TRUE(std::all_of(bytes, bytes + sizeof r, [](unsigned char b) { return b == 0; }));
}

TEST(ComponentLifecycle, OptionBitsSitWhereTheLibraryExpectsThem)
{
    // The set's bits must match the library's flag values: dir names 1, overwrite 2, freshen 4 and
    // update 8.
    EXPECT_EQ((ExtrOpts{E::ExtrDirNames}.Bits()), 1);
    EXPECT_EQ((ExtrOpts{E::ExtrOverWrite}.Bits()), 2);
    EXPECT_EQ((ExtrOpts{E::ExtrFreshen}.Bits()), 4);
    EXPECT_EQ((ExtrOpts{E::ExtrUpdate}.Bits()), 8);
    // Each option set and ProgressType fits in one byte.
    EXPECT_EQ(sizeof(ExtrOpts), 1u);
    EXPECT_EQ(sizeof(AddOpts), 1u);
    EXPECT_EQ(sizeof(ProgressType), 1u);
}

TEST(ComponentLifecycle, ClearDirEntriesHandlesEmptyListsAndEmptySlots)
{
    TZipComponent zip(nullptr);
    // Clearing an empty list is allowed.
    zip.ClearDirEntries();
    EXPECT_EQ(zip.DirEntries.Count(), 0);

    auto named = std::make_unique<ZipDirEntry>();
    named->FileName = std::string(1000, 'n'); // a name on the heap, for the leak check
    zip.DirEntries.Add(std::move(named));
    // The list may hold a null slot between records, and clearing must handle it alongside the
    // real records.
    zip.DirEntries.Add(nullptr);
    zip.DirEntries.Add(std::make_unique<ZipDirEntry>());
    zip.ClearDirEntries();
    EXPECT_EQ(zip.DirEntries.Count(), 0);
}

TEST(ComponentLifecycle, DestructionReleasesEveryRecord)
{
    // Run under the leak checker: every record and name must go with the
    // component.
    TempDir dir;
    std::vector<std::pair<std::string, std::string>> members;
    for (int i = 0; i < 50; ++i)
        members.emplace_back("member-with-a-long-name-" + std::string(40, 'x') + std::to_string(i), "x");
    // 50 members with long names, so that each listed record owns a name on the heap.
    MakeZipWithPython(dir / "a.zip", members);
    auto zip = std::make_unique<TZipComponent>(nullptr);
    // Setting the file name reads the archive and fills DirEntries with one record per member.
    zip->SetZipFilename((dir / "a.zip").string());
    EXPECT_EQ(zip->DirEntries.Count(), 50);
    // Destroying the component must release all 50 records and their names.
    zip.reset();
}

} // namespace
