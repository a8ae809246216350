// The update window's steps beyond applying the archive: the processes that
// still use the destination, runs that ask no one, and the outcome told back
// (the result file, the archive kept for a retry, the exit code).
#include "app/UpdateHelper.h"

#include "platform/gui/Application.h"
#include "platform/gui/Dialogs.h"
#include "platform/system/AtomicFile.h"
#include "platform/system/Blockers.h"
#include "platform/system/Files.h"
#include "platform/system/Sleep.h"
#include "platform/system/TextFormat.h"
#include "platform/system/TimeStamp.h"
#include "util/DebugTrace.h"

#include <chrono>

namespace {

constexpr const char* Section = "UpdateInfo";
// How often an unattended run looks again for blockers, and how often the
// window's messages are processed meanwhile.
constexpr int BlockerLooksPerSecond = 1;
constexpr std::uint32_t PumpSliceMs = 100;
// Linux keeps a command name of up to 15 bytes.
constexpr std::size_t CommandNameLength = 15;

std::string WithoutClosingDelimiter(std::string Folder)
{
    // Strips one closing delimiter for the messages, but leaves a lone delimiter, the root, as it
    // is.
    if (Folder.size() > 1 && Folder.back() == PathDelim)
        Folder.pop_back();
    return Folder;
}

std::string BaseName(const std::string& Path)
{
    // Where the delimiter is a slash only '/' splits; otherwise both '/' and '\\' do; a path with
    // neither comes back whole.
    const std::size_t at = Path.find_last_of(PathDelim == '/' ? "/" : "/\\");
    return at == std::string::npos ? Path : Path.substr(at + 1);
}

} // namespace

void TFormUpdate::LoadOutcomeSettings(const TIniFile& Ini)
{
    // Starts a fresh outcome and stamps its start, so a later load carries none of the previous
    // run's reasons or blockers; FResultWritten is cleared so this outcome can still be written.
    FOutcome = TUpdateOutcome{};
    FOutcome.Started = UtcTimeStamp();
    FResultWritten = false;
    FInteraction = ReadInteraction(Ini);
    FWaitSeconds = ReadWaitSeconds(Ini);
    if (Unattended())
        DebugTrace(Format("INI Interaction: %s, waiting %u seconds",
                          FInteraction == TInteraction::Silent ? "silent" : "passive", FWaitSeconds));
    // Passes the unattended state on before any later start-up step may need a dialog.
    SetDialogsUnattended(Unattended());
    const std::string resultFilename = Ini.ReadString(Section, "ResultFilename", "");
    FResultFilename = ExpandFileName(resultFilename);
    if (!FResultFilename.empty())
        DebugTrace("INI Result filename: " + FResultFilename);
}

void TFormUpdate::UpdateWithoutWindow()
{
    // Marks the run activated, then waits and extracts directly, with no window shown.
    FActivated = true;
    WaitAndExtract();
}

bool TFormUpdate::WaitForBlockers()
{
    using Clock = std::chrono::steady_clock;
    // The deadline is counted from the first look, so repeated looks do not extend an unattended
    // wait.
    const auto deadline = Clock::now() + std::chrono::seconds(FWaitSeconds);
    const std::string folder = WithoutClosingDelimiter(FDestDirectory);
    // The application's own processes go by its name.
    const std::string ownCommand = BaseName(FExecutable).substr(0, CommandNameLength);
    std::string named;
    for (;;) {
        const std::vector<TBlocker> blockers = FindBlockers(FDestDirectory);
        if (blockers.empty())
            return true;
        std::string lines;
        for (const TBlocker& blocker : blockers) {
            const std::string name =
                !FAppName.empty() && !ownCommand.empty() && blocker.Name == ownCommand ? FAppName : blocker.Name;
            lines += Format("%s (process %u) is still running from %s: %s", name.c_str(), blocker.ProcessId,
                            folder.c_str(), blocker.File.c_str()) +
                     "\n";
        }
        // Each change is traced once, not every look of a long wait.
        if (lines != named) {
            named = lines;
            // Every line built above ends in '\n', so the split visits each line and stops just
            // past the last one.
            for (std::size_t start = 0; start < lines.size();) {
                const std::size_t end = lines.find('\n', start);
                const std::string line = lines.substr(start, end - start);
                DebugTrace("Blocker: " + line);
                // AddBlocker drops a line already recorded, so a blocker seen in several changes
                // is listed once.
                FOutcome.AddBlocker(line);
                start = end + 1;
            }
        }
        lblMessage->SetCaption("Waiting for other programs to close...");
        if (Unattended()) {
            // An unattended run stops when the application is ending, and this is recorded as an
            // abort.
            if (Application->Terminated()) {
                RecordAbort();
                return false;
            }
            // Checked only after a look found blockers, so a destination freed at the last moment
            // still lets the update go on.
            if (Clock::now() >= deadline) {
                GiveUp(Format("Other programs still use %s after %u seconds", folder.c_str(), FWaitSeconds));
                return false;
            }
            // With one look a second and 100 ms slices, each pause is ten rounds of message
            // processing and sleep, so the window keeps responding.
            for (std::uint32_t slept = 0; slept < 1000u / BlockerLooksPerSecond; slept += PumpSliceMs) {
                Application->ProcessMessages();
                Sleep(PumpSliceMs);
            }
            continue;
        }
        const std::string question =
            Format("The update for the application '%s' cannot be applied while other programs use its folder.",
                   FAppName.c_str()) +
            "\n\n" + lines + "\n" +
            "Please close them and click 'Retry'. If you would like to cancel the update, click 'Abort'.";
        // Any answer but Retry aborts; Retry loops back to look again, with no time limit.
        if (MessageDlg(question, TMsgDlgType::mtWarning, {TMsgDlgBtn::mbAbort, TMsgDlgBtn::mbRetry}, 0) != mrRetry) {
            RecordAbort();
            return false;
        }
    }
}

void TFormUpdate::GiveUp(const std::string& Reason)
{
    DebugTrace("Update given up: " + Reason);
    FOutcome.Result = TUpdateResult::Failed;
    // Reasons accumulate, so any reason recorded earlier stays ahead of this one.
    FOutcome.Reasons.push_back(Reason);
}

void TFormUpdate::RecordAbort()
{
    FOutcome.Result = TUpdateResult::Aborted;
    FOutcome.Reasons.emplace_back("The update was aborted by the user");
}

void TFormUpdate::RecordStartUpFailure(const std::string& Message)
{
    FOutcome.Result = TUpdateResult::Failed;
    FOutcome.Reasons.push_back(Message);
}

void TFormUpdate::RecordExtraction()
{
    FOutcome.ErrorCode = ZipComponent->UnzipResult();
    // The run failed if the library reported any error or ended with a nonzero code; each message
    // becomes a reason, and a nonzero code with no messages gets one generic reason.
    if (!FErrors.empty() || FOutcome.ErrorCode != 0) {
        FOutcome.Result = TUpdateResult::Failed;
        for (const auto& [code, message] : FErrors)
            FOutcome.Reasons.push_back(message);
        if (FErrors.empty())
            FOutcome.Reasons.push_back(Format("The unzip library ended with code %d", FOutcome.ErrorCode));
        return;
    }
    // Every file member was written. (The library replaces every file it is
    // given; when it learns to leave unchanged files alone and to remove
    // obsolete ones, FilesKept and FilesRemoved are to come from it.)
    FOutcome.FilesWritten = 0;
    // Counts entries whose name does not end in '/', which marks a directory in a zip; an archive
    // holding only directories ends as NothingToDo.
    for (int i = 0; i < ZipComponent->DirEntries.Count(); ++i) {
        const ZipDirEntry* entry = ZipComponent->DirEntries[i];
        if (entry && !entry->FileName.empty() && entry->FileName.back() != '/')
            ++FOutcome.FilesWritten;
    }
    FOutcome.Result = FOutcome.FilesWritten + FOutcome.FilesRemoved > 0 ? TUpdateResult::Applied
                                                                         : TUpdateResult::NothingToDo;
}

bool TFormUpdate::KeepArchive() const
{
    // True only for Failed or Aborted, and only when the caller asked for a result file, so it can
    // retry with the same archive.
    return !FResultFilename.empty() && FOutcome.Result != TUpdateResult::Applied &&
           FOutcome.Result != TUpdateResult::NothingToDo;
}

void TFormUpdate::WriteResultFile()
{
    if (FResultFilename.empty() || FResultWritten)
        return;
    // Marked before writing, so a failed write is traced once and never tried again.
    FResultWritten = true;
    // Ended is taken when the file is written, which may be after the outcome was decided.
    FOutcome.Ended = UtcTimeStamp();
    std::string error;
    if (WriteFileAtomically(FResultFilename, FormatResultFile(FOutcome), error))
        DebugTrace("Result written to " + FResultFilename + ": " + ResultName(FOutcome.Result));
    else
        DebugTrace("Cannot write the result file: " + error);
}
