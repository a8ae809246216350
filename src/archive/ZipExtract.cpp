// One extraction run: the unzip request filled from the component's
// properties, and the one call into the unzip library.
#include "archive/ZipComponent.h"

#include "platform/gui/Dialogs.h"
#include "platform/system/Files.h"
#include "platform/system/SystemErrors.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <vector>

namespace {

// Each text goes to the library in a buffer of its own: 256 bytes, or as many
// as the text and its NUL need.
constexpr std::size_t TextBufferSize = 256;

std::unique_ptr<char[]> MakeTextBuffer(const std::string& Text)
{
    const std::size_t size = std::max(TextBufferSize, Text.size() + 1);
    auto buffer = std::make_unique<char[]>(size); // zero-filled
    std::memcpy(buffer.get(), Text.data(), Text.size());
    return buffer;
}

TUnzipBool AsBool(bool Value)
{
    return Value ? UNZIP_TRUE : UNZIP_FALSE;
}

// Why ExtrBaseDir cannot be the folder the library writes into, or nothing
// when it is made current. The library writes into the current folder, so a
// folder that is missing or cannot be entered would have it write the update
// somewhere else.
std::optional<std::string> EnterBaseFolder(const std::string& BaseDir)
{
    if (BaseDir.empty())
        return "no destination folder was given";
    if (!DirectoryExists(BaseDir)) {
        std::string name = BaseDir; // a file is not found with a delimiter behind its name
        while (name.size() > 1 && (name.back() == PathDelim || name.back() == '/'))
            name.pop_back();
        return BaseDir + (FileExists(name) ? " is not a folder" : " does not exist");
    }
    if (!SetCurrentDirectory(BaseDir))
        return BaseDir + " cannot be entered (" + SysErrorMessage(GetLastError()) + ")";
    return std::nullopt;
}

constexpr const char* TooManySpecsText = "The extraction was refused: at most 4097 file specifications can be given.";
constexpr const char* PrepareFailedText = "The extraction was refused: there is not enough memory to prepare it.";

} // namespace

void TZipComponent::PrepareUnzipRequest()
{
    request_.Reserved1 = 0;
    request_.Requester = this;
    request_.InterfaceVersion = UNZIP_INTERFACE_VERSION;
    request_.CallbackProc = &UnzipCallback;
    request_.AlwaysTrue = UNZIP_TRUE;

    request_.TraceFlag = AsBool(Trace);
    request_.VerboseFlag = AsBool(Verbose);
    if (request_.TraceFlag && !request_.VerboseFlag)
        request_.VerboseFlag = UNZIP_TRUE;

    request_.Reserved3 = 0;
    request_.Reserved4 = 0;
    request_.Reserved5 = 0;
    request_.Reserved6 = 0;
    request_.FixedValue = UNZIP_FIXED_VALUE;

    request_.DirNamesFlag = AsBool(ExtrOptions.Contains(ExtrOptsEnum::ExtrDirNames));
    request_.OverwriteFlag = AsBool(ExtrOptions.Contains(ExtrOptsEnum::ExtrOverWrite));
    request_.FreshenFlag = AsBool(ExtrOptions.Contains(ExtrOptsEnum::ExtrFreshen));
    request_.UpdateFlag = AsBool(ExtrOptions.Contains(ExtrOptsEnum::ExtrUpdate));
    if (request_.FreshenFlag && request_.UpdateFlag)
        request_.FreshenFlag = UNZIP_FALSE;
}

void TZipComponent::ExtractFiles()
{
    if (extracting_)
        return;
    extracting_ = true;
    AbortRequested = false;

    // The buffers handed to the library live for this run only. The clean-up
    // runs on every way out, an exception while preparing included.
    std::unique_ptr<char[]> archiveName;
    std::vector<std::unique_ptr<char[]>> specs;
    struct CleanUp {
        TZipComponent& zip;
        std::unique_ptr<char[]>& archiveName;
        std::vector<std::unique_ptr<char[]>>& specs;
        ~CleanUp()
        {
            zip.specArgs_.Clear();
            zip.request_.ArchiveName = nullptr;
            archiveName.reset();
            while (!specs.empty()) {
                zip.request_.SpecList[specs.size() - 1] = nullptr;
                specs.pop_back();
            }
            zip.AbortRequested = false;
            zip.extracting_ = false;
        }
    } cleanUp{*this, archiveName, specs};

    // A destination that cannot be used fails the run as a library error
    // would: the message, then the end of the batch.
    if (const std::optional<std::string> why = EnterBaseFolder(ExtrBaseDir)) {
        if (OnMessage)
            OnMessage(this, UNZIP_ERR_DESTINATION, "The destination folder cannot be used: " + *why);
        if (OnProgress)
            OnProgress(this, ProgressType::ProgrBatchEnd, " ", 0);
        return;
    }

    if (specArgs_.Count() > UNZIP_SPEC_SLOTS) {
        ShowMessage(TooManySpecsText);
        return;
    }
    try {
        PrepareUnzipRequest();
        archiveName = MakeTextBuffer(zipFilename_);
        request_.ArchiveName = archiveName.get();
        request_.SpecCount = 0;
        specs.reserve(static_cast<std::size_t>(specArgs_.Count()));
        for (int i = 0; i < specArgs_.Count(); ++i) {
            specs.push_back(MakeTextBuffer(specArgs_[i]));
            request_.SpecList[request_.SpecCount] = specs.back().get();
            ++request_.SpecCount;
        }
    } catch (const std::bad_alloc&) {
        ShowMessage(PrepareFailedText);
        return;
    }

    try {
        const std::int32_t result = UnzipEntry(&request_);
        unzipResult_ = result;
    } catch (...) {
        ShowMessage(FatalDllErrorText);
    }
}
