#include "app/UpdateHelper.h"

#include "FailureReason.h"

#include "platform/gui/Application.h"
#include "platform/gui/Dialogs.h"
#include "platform/system/Files.h"
#include "platform/system/IniFile.h"
#include "platform/system/IniReader.h"
#include "platform/system/Shell.h"
#include "platform/system/Sleep.h"
#include "platform/system/TextFormat.h"
#include "util/DebugTrace.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <memory>

TFormUpdate* FormUpdate = nullptr;

namespace {

constexpr std::int32_t BytesPerBarUnit = 32768;
constexpr std::uint32_t WaitSliceMs = 10000;
constexpr const char* Section = "UpdateInfo";

} // namespace

TFormUpdate::TFormUpdate(TComponent* AOwner) : TForm(AOwner)
{
    // The window's design settings.
    SetCaption("Application Update");
    SetFixedSingleBorder();
    SetFont("MS Sans Serif", 11);
    SetClientWidth(447);
    SetHeight(266 + CaptionAndBorders);

    ZipComponent = CreateOwned<TZipComponent>();
    ZipComponent->Verbose = false;
    ZipComponent->Trace = false;
    ZipComponent->AddCompLevel = 9;
    ZipComponent->AddOptions = AddOpts{};
    ZipComponent->ExtrOptions = ExtrOpts{ExtrOptsEnum::ExtrDirNames, ExtrOptsEnum::ExtrOverWrite};
    ZipComponent->OnProgress = [this](TObject* Sender, ProgressType ProgrType, const std::string& Filename,
                                      std::int32_t FileSize) {
        ZipComponentProgress(Sender, ProgrType, Filename, FileSize);
    };
    ZipComponent->OnMessage = [this](TObject* Sender, std::int32_t ErrCode, const std::string& Message) {
        ZipComponentMessage(Sender, ErrCode, Message);
    };

    lblMessage = CreateControl<TLabel>();
    lblMessage->SetBounds(8, 4, 353, 37);
    lblMessage->SetCaption("Updating application...");
    lblMessage->SetWordWrap(true);
    lblMessage->SetTransparent(true);

    btnOK = CreateControl<TButton>();
    btnOK->SetBounds(368, 8, 75, 25);
    btnOK->SetCaption("OK");
    btnOK->SetTabOrder(0);
    btnOK->OnClick = [this](TObject* Sender) { btnOKClick(Sender); };

    pbUnzip = CreateControl<TProgressBar>();
    pbUnzip->SetBounds(8, 72, 353, 17);
    pbUnzip->SetMin(1);
    pbUnzip->SetMax(10);
    pbUnzip->SetPosition(1);
    pbUnzip->SetStep(1);
    pbUnzip->SetTabOrder(1);

    lblUnzip = CreateControl<TLabel>();
    lblUnzip->SetBounds(8, 56, 353, 13);
    lblUnzip->SetCaption("");
    lblUnzip->SetEllipsis(true);

    btnRun = CreateControl<TButton>();
    btnRun->SetBounds(368, 40, 73, 25);
    btnRun->SetCaption("Run");
    btnRun->SetTabOrder(2);
    btnRun->OnClick = [this](TObject* Sender) { btnRunClick(Sender); };

    lbUpdatedFiles = CreateControl<TListBox>();
    lbUpdatedFiles->SetBounds(8, 128, 353, 129);
    lbUpdatedFiles->SetItemHeight(13);
    lbUpdatedFiles->SetSorted(false);
    lbUpdatedFiles->SetTabOrder(3);

    lblUpdatedFiles = CreateControl<TLabel>();
    lblUpdatedFiles->SetBounds(8, 104, 353, 17);
    lblUpdatedFiles->SetCaption("The following files were updated:");
    lblUpdatedFiles->SetWordWrap(true);
    lblUpdatedFiles->SetTransparent(true);

    OnCreate = [this](TObject* Sender) { FormCreate(Sender); };
    OnActivate = [this](TObject* Sender) { FormActivate(Sender); };
    OnDestroy = [this](TObject* Sender) { FormDestroy(Sender); };
}

void TFormUpdate::FormCreate(TObject*)
{
    FActivated = false;
    FIniFilename.clear();
    FCallerProcess = 0;
    FAppName.clear();
    FExecutable.clear();
    FUpdateFilename.clear();
    FDestDirectory.clear();
    SetHeight(CompactHeight);
}

void TFormUpdate::FormDestroy(TObject*)
{
    // Only what the update brought goes: the argument when it is an
    // instructions file, the archive when it is one (a damaged download
    // included) and the caller did not ask to keep it for a retry. Anything
    // else a caller named by mistake is kept.
    // Nothing reads the archive any more; on Windows the held archive could
    // not be deleted.
    FCheckedArchive = verify::CheckedArchive();
    DeleteUpdateFile(FIniFilename, FIniIsInstructions ? "" : "it holds no [UpdateInfo] section");
    if (KeepArchive())
        DebugTrace("Keeping file " + FUpdateFilename + ": the update was not applied");
    else
        DeleteUpdateFile(FUpdateFilename,
                         BeginsAsZipArchive(FUpdateFilename) ? "" : "it does not begin as a ZIP archive does");
    WriteResultFile();
}

void TFormUpdate::DeleteUpdateFile(const std::string& FileName, const std::string& WhyKept)
{
    if (!WhyKept.empty() && FileExists(FileName)) {
        DebugTrace("Keeping file " + FileName + ": " + WhyKept);
        return;
    }
    const bool deleted = DeleteFile(FileName);
    DebugTrace(Format("Deleting file %s; Result code = %d", FileName.c_str(), deleted ? 1 : 0));
}

void TFormUpdate::btnOKClick(TObject*)
{
    Close();
}

void TFormUpdate::LoadUpdateInfo(const std::string& IniFilename)
{
    Sleep(1000);
    DebugTrace("Processing application update file " + IniFilename);
    // Relative names are taken against the start folder, once: the
    // extraction changes the current folder, and the archive and both
    // deletions at the end must still find these files, not the
    // destination's files of the same names.
    FIniFilename = ExpandFileName(IniFilename);

    // Read by its absolute name: Windows' INI reader would look for a name
    // without a folder in the Windows folder.
    auto ini = std::make_unique<TIniFile>(FIniFilename);
    FIniIsInstructions = ini->SectionExists(Section);
    LoadOutcomeSettings(*ini);
    const std::int32_t instance = ini->ReadInteger(Section, "Instance", 0);
    FCallerProcess = static_cast<THandle>(instance);
    DebugTrace(Format("INI Calling application instance: %d", instance));

    const std::string updateFilename = ini->ReadString(Section, "UpdateFilename", "");
    DebugTrace("INI Update filename: " + updateFilename);
    FUpdateFilename = RefuseIfCut("UpdateFilename", updateFilename) ? "" : ExpandFileName(updateFilename);

    FDestDirectory = ini->ReadString(Section, "DestinationDirectory", "");
    DebugTrace("INI Dest directory: " + FDestDirectory);
    if (RefuseIfCut("DestinationDirectory", FDestDirectory))
        FDestDirectory.clear();
    // An empty destination stays empty: a delimiter would make it the root.
    if (!FDestDirectory.empty() && FDestDirectory.back() != PathDelim)
        FDestDirectory += PathDelim;

    FAppName = ini->ReadString(Section, "Name", "");

    FExecutable = ini->ReadString(Section, "Executable", "");
    DebugTrace("INI Application executable: " + FExecutable);
    if (RefuseIfCut("Executable", FExecutable))
        FExecutable.clear();
    // A relative name is a file inside the destination, never one of the
    // start folder: that folder is wherever the caller happened to be, and
    // whoever can write there must not choose what Run starts. Without a
    // destination it names nothing.
    const bool inDestination = !IsAbsolutePath(FExecutable);
    if (inDestination || !FileExists(FExecutable))
        FExecutable = FDestDirectory + FExecutable;
    const bool found = !(inDestination && FDestDirectory.empty()) && FileExists(FExecutable);
    // The file that makes Run visible is the one Run starts, wherever the
    // current folder is by then.
    if (found)
        FExecutable = ExpandFileName(FExecutable);

    VerifyArchive(*ini);
    ini.reset();

    // Nothing of an archive that failed its verification is read.
    if (FStartupFailure.empty())
        ZipComponent->SetZipFilename(FCheckedArchive.Held() ? FCheckedArchive.NameForReading() : FUpdateFilename);
    ZipComponent->ExtrBaseDir = FDestDirectory;
    ZipComponent->FSpecArgs().Clear();
    btnOK->SetEnabled(false);
    btnRun->SetEnabled(false);
    // A run that asks nothing offers nothing to click either.
    btnRun->SetVisible(found && !Unattended());
}

bool TFormUpdate::RefuseIfCut(const char* Key, const std::string& Value)
{
    if (!TIniFile::FillsBuffer(Value))
        return false;
    // A cut path can name another file or folder that exists (an ancestor of
    // the destination, say): it is never used, and the update is refused.
    const std::string why = Format("The instructions' %s is %d bytes or longer and may have been cut; it was not used.",
                                   Key, static_cast<int>(INI_BUFFER_SIZE - 1));
    DebugTrace(why);
    if (FRefusal.empty())
        FRefusal = why;
    return true;
}

// The signatures and the SHA-256 that the instructions and the destination's
// trusted keys ask for, checked before anything reads the archive.
void TFormUpdate::VerifyArchive(const TIniFile& Ini)
{
    // Traced only when given: instructions without them trace as before,
    // and once more that the archive was not verified.
    const auto read = [&Ini](const char* Key, const char* TraceText) {
        std::string value = Ini.ReadString(Section, Key, "");
        if (!value.empty())
            DebugTrace(TraceText + value);
        return value;
    };
    verify::Demands demands;
    demands.publicKeys = read("PublicKey", "INI Public key: ");
    if (const std::string signatureFilename = read("SignatureFilename", "INI Signature filename: ");
        !signatureFilename.empty())
        demands.signatureFile = ExpandFileName(signatureFilename);
    demands.sha256 = read("Sha256", "INI SHA-256: ");
    demands.destination = FDestDirectory;

    verify::CheckResult check = verify::CheckArchive(FUpdateFilename, demands);
    if (check.accepted) {
        DebugTrace(check.summary);
        FCheckedArchive = std::move(check.archive);
    } else {
        FStartupFailure = check.reason;
        DebugTrace("Update refused: " + FStartupFailure);
    }
}

void TFormUpdate::FormActivate(TObject*)
{
    Application->ProcessMessages();
    if (FActivated)
        return;
    // Set before the wait, so an activation while messages are pumped during
    // the wait or the extraction starts nothing.
    FActivated = true;
    WaitAndExtract();
}

void TFormUpdate::WaitAndExtract()
{
    // A refused archive is neither waited for nor extracted.
    if (!FStartupFailure.empty()) {
        if (FCallerProcess != 0)
            CloseHandle(FCallerProcess);
        RefuseUpdate(FStartupFailure);
        return;
    }
    if (FCallerProcess != 0) {
        for (std::uint64_t waited = 0;;) {
            lblMessage->SetCaption("Waiting for " + FAppName + " to close...");
            Application->ProcessMessages();
            // The window stays painted and answers while it waits.
            const std::uint32_t slice = CallerWaitSlice(waited);
            const std::uint32_t result = MsgWaitForSingleObject(FCallerProcess, slice);
            waited += slice;
            DebugTrace("WaitForSingleObject returned " + std::to_string(result));
            if (result != WAIT_TIMEOUT)
                break;
            DebugTrace("Timeout waiting for calling application to exit.");
            if (Unattended()) {
                // The passive window closed by the user ends the wait.
                if (Application->Terminated()) {
                    RecordAbort();
                    CloseHandle(FCallerProcess);
                    return;
                }
                if (CallerWaitSlice(waited) > 0)
                    continue;
                GiveUp(Format("%s is still running after %u seconds", FAppName.c_str(), FWaitSeconds));
                CloseHandle(FCallerProcess);
                Close();
                return;
            }
            const std::string question =
                Format("The update for the application '%s' cannot be applied until the application is closed.",
                       FAppName.c_str()) +
                "\n\n" +
                "Please close the application and click 'Retry'.If you would like to cancel the update, click 'Abort'.";
            if (MessageDlg(question, TMsgDlgType::mtWarning, {TMsgDlgBtn::mbAbort, TMsgDlgBtn::mbRetry}, 0) !=
                mrRetry) {
                RecordAbort();
                CloseHandle(FCallerProcess);
                Close();
                return;
            }
        }
        CloseHandle(FCallerProcess);
    }
    if (!FRefusal.empty()) {
        // What the instructions say cannot be trusted: nothing is extracted.
        RefuseUpdate(FRefusal);
        return;
    }
    // Also when the wait failed: whatever still runs from the folder is named.
    if (!WaitForBlockers()) {
        Close();
        return;
    }
    lblMessage->SetCaption("Extracting files...");
    ZipComponent->ExtractFiles();
    RecordExtraction();
    // No one is there to press OK.
    if (Unattended())
        Close();
}

std::uint32_t TFormUpdate::CallerWaitSlice(std::uint64_t Waited) const
{
    if (!Unattended())
        return WaitSliceMs;
    const std::uint64_t budget = std::uint64_t{FWaitSeconds} * 1000u;
    return Waited >= budget ? 0 : static_cast<std::uint32_t>(std::min<std::uint64_t>(WaitSliceMs, budget - Waited));
}

// An update refused before anything was extracted: the window says why (and
// closes itself when no one is asked), and so does the result.
void TFormUpdate::RefuseUpdate(const std::string& Reason)
{
    FErrors.emplace_back(0, Reason); // not one of the library's errors
    RecordStartUpFailure(Reason);
    ShowFailure();
    if (Unattended())
        Close();
}

void TFormUpdate::ZipComponentProgress(TObject*, ProgressType ProgrType, const std::string& Filename,
                                       std::int32_t FileSize)
{
    switch (ProgrType) {
    case ProgressType::ProgrFileBegin: {
        const std::int64_t size = WholeMemberSize(Filename, FileSize);
        lblUnzip->SetCaption(Format("Extracting %s (%s bytes)", Filename.c_str(), std::to_string(size).c_str()));
        pbUnzip->SetPosition(pbUnzip->Min());
        const std::int64_t units = std::min<std::int64_t>(size / BytesPerBarUnit, INT_MAX);
        pbUnzip->SetMax(units > 1 ? static_cast<int>(units) : 1);
        if (size < BytesPerBarUnit)
            pbUnzip->StepIt();
        break;
    }
    case ProgressType::ProgrFileStep:
        if (pbUnzip->Position() < pbUnzip->Max())
            pbUnzip->StepIt();
        break;
    case ProgressType::ProgrBatchEnd:
        if (!FErrors.empty())
            ShowFailure();
        else
            ShowCompletion();
        break;
    default: break;
    }
    Application->ProcessMessages();
}

// The library reports a member's size in 32 signed bits, the largest value
// standing for any larger size: such a member's whole size, up to zip64's
// 64 bits, is the member list's.
std::int64_t TFormUpdate::WholeMemberSize(const std::string& Filename, std::int32_t Reported) const
{
    if (Reported != INT32_MAX)
        return Reported;
    for (int i = 0; i < ZipComponent->DirEntries.Count(); ++i) {
        const ZipDirEntry* entry = ZipComponent->DirEntries[i];
        if (entry && entry->FileName == Filename && entry->UncompressedSize64 > static_cast<std::uint64_t>(Reported))
            return static_cast<std::int64_t>(std::min<std::uint64_t>(entry->UncompressedSize64, INT64_MAX));
    }
    return Reported;
}

void TFormUpdate::ShowCompletion()
{
    btnOK->SetEnabled(true);
    SetActiveControl(btnOK);
    pbUnzip->SetPosition(pbUnzip->Max());
    for (int i = 0; i < ZipComponent->DirEntries.Count(); ++i) {
        if (const ZipDirEntry* entry = ZipComponent->DirEntries[i])
            lbUpdatedFiles->Items().Add(entry->FileName);
    }
    lblUnzip->SetCaption("");
    std::string message = "Update complete. Press Ok to exit";
    if (!FExecutable.empty() && btnRun->Visible()) {
        message += ", or ";
        message += "Run to launch '" + FAppName + "'.";
        btnRun->SetEnabled(true);
    } else {
        DebugTrace("Cannot run application '" + FExecutable + "'.");
        message += ".";
    }
    lblMessage->SetCaption(message);
    SetHeight(FullHeight);
}

// The library applies an update whole or not at all: after an error nothing
// was changed, and the window says so instead of reporting success, with the
// reasons where the list of updated files would be. The bar stays where the
// run stopped.
void TFormUpdate::ShowFailure()
{
    btnOK->SetEnabled(true);
    SetActiveControl(btnOK);
    lblUnzip->SetCaption("");
    lblMessage->SetCaption("Update failed: the application was not changed. Press Ok to exit.");
    lblUpdatedFiles->SetCaption("The update could not be applied:");
    lbUpdatedFiles->SetLinesWrapped(true);
    for (const auto& [code, message] : FErrors)
        lbUpdatedFiles->Items().Add(FailureReason(code, message, FDestDirectory));
    DebugTrace("Update failed: " + FErrors.front().second);
    SetHeight(FullHeight);
}

void TFormUpdate::ZipComponentMessage(TObject*, std::int32_t ErrCode, const std::string& Message)
{
    DebugTrace("ZIP message: " + Message);
    if (ErrCode != 0)
        FErrors.emplace_back(ErrCode, Message.c_str()); // as the trace shows it: up to the first NUL
}

void TFormUpdate::btnRunClick(TObject*)
{
    if (FileExists(FExecutable)) {
        DebugTrace("Running " + FExecutable + "...");
        // The application may read at once how its update went.
        WriteResultFile();
        if (!FResultFilename.empty())
            SetEnvironmentValue("UPDATE_HELPER_RESULT", FResultFilename);
        const std::intptr_t started = ShellExecute(nullptr, "open", FExecutable, "", "", SW_SHOWNORMAL);
        // A file that is no program goes to the desktop's opener: without
        // one nothing would happen, and the user would not know.
        if (started <= 32) {
            DebugTrace("Could not run the application " + FExecutable);
            const std::string why = started == ShellNoAssociation ? ": no program to open it is installed." : ".";
            MessageDlg(Format("The application '%s' could not be run", FExecutable.c_str()) + why,
                       TMsgDlgType::mtError, {TMsgDlgBtn::mbOK}, 0);
        }
    } else {
        DebugTrace("Could not run the application " + FExecutable);
        MessageDlg(Format("The application '%s' was not found and could not be run.", FExecutable.c_str()),
                   TMsgDlgType::mtError, {TMsgDlgBtn::mbOK}, 0);
    }
    Close();
}
