#pragma once

#include "app/Interaction.h"
#include "app/UpdateOutcome.h"
#include "archive/ZipComponent.h"
#include "platform/gui/Controls.h"
#include "platform/gui/Form.h"
#include "platform/system/Components.h"
#include "platform/system/ProcessHandles.h"
#include "verify/ArchiveCheck.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// The update window: waits for the calling application, extracts the update
// archive with per-member progress, lists the members and offers to start the
// updated application.
class TIniFile;

class TFormUpdate : public TForm {
public:
    explicit TFormUpdate(TComponent* AOwner);

    TZipComponent* ZipComponent;
    TLabel* lblMessage;
    TButton* btnOK;
    TProgressBar* pbUnzip;
    TLabel* lblUnzip;
    TButton* btnRun;
    TListBox* lbUpdatedFiles;
    TLabel* lblUpdatedFiles;

    void FormCreate(TObject* Sender);
    void FormActivate(TObject* Sender);
    void FormDestroy(TObject* Sender);
    void btnOKClick(TObject* Sender);
    void btnRunClick(TObject* Sender);
    void ZipComponentProgress(TObject* Sender, ProgressType ProgrType, const std::string& Filename,
                              std::int32_t FileSize);
    void ZipComponentMessage(TObject* Sender, std::int32_t ErrCode, const std::string& Message);

    // Reads the update instructions file once, before the window is shown.
    void LoadUpdateInfo(const std::string& IniFilename);

    // What the instructions gave, for those who look on.
    const std::string& IniFilename() const { return FIniFilename; }
    THandle CallerProcess() const { return FCallerProcess; }
    const std::string& AppName() const { return FAppName; }
    const std::string& Executable() const { return FExecutable; }
    const std::string& UpdateFilename() const { return FUpdateFilename; }
    const std::string& DestDirectory() const { return FDestDirectory; }
    const std::string& Refusal() const { return FRefusal; }
    bool Activated() const { return FActivated; }
    // Why the update was refused at start-up (its archive failed its
    // verification), or empty: the window then shows the failure at once.
    const std::string& StartupFailure() const { return FStartupFailure; }
    TInteraction Interaction() const { return FInteraction; }
    // No one is asked anything: passive or silent.
    bool Unattended() const { return FInteraction != TInteraction::Full; }
    std::uint32_t WaitSeconds() const { return FWaitSeconds; }
    const std::string& ResultFilename() const { return FResultFilename; }
    const TUpdateOutcome& Outcome() const { return FOutcome; }

    // A silent run: the update without the window ever shown.
    void UpdateWithoutWindow();
    // An error that ended the run before the update was tried (a damaged
    // archive at start-up, say).
    void RecordStartUpFailure(const std::string& Message);

    static constexpr int CompactHeight = 126;
    static constexpr int FullHeight = 293;

private:
    void WaitAndExtract();
    // The instructions' keys for the outcome and the interaction; read first,
    // so that an error at start-up is told as they ask.
    void LoadOutcomeSettings(const TIniFile& Ini);
    // How long the next wait for the caller lasts, Waited milliseconds into
    // it; 0 when an unattended run has waited its time.
    std::uint32_t CallerWaitSlice(std::uint64_t Waited) const;
    // Names the processes that still use the destination and waits until
    // there are none: true to go on, false when the update was aborted or
    // given up.
    bool WaitForBlockers();
    void GiveUp(const std::string& Reason);
    void RecordAbort();
    void RecordExtraction();
    // The result file, written once, when the outcome is final.
    void WriteResultFile();
    // Whether the archive stays for the caller: it asked for the result and
    // the update was not applied.
    bool KeepArchive() const;
    void ShowCompletion();
    void ShowFailure();
    // Deletes one of the files the update brought, unless WhyKept says why
    // the file is not one of them; traces either.
    void DeleteUpdateFile(const std::string& FileName, const std::string& WhyKept);
    // True, and the update refused, when the value of Key fills the INI
    // reader's buffer.
    bool RefuseIfCut(const char* Key, const std::string& Value);
    std::int64_t WholeMemberSize(const std::string& Filename, std::int32_t Reported) const;
    void VerifyArchive(const TIniFile& Ini);
    void RefuseUpdate(const std::string& Reason);

    std::string FIniFilename;
    THandle FCallerProcess = 0;
    std::string FAppName;
    std::string FExecutable;
    std::string FUpdateFilename;
    std::string FDestDirectory;
    bool FActivated = false;
    // The argument holds the [UpdateInfo] section: it is an instructions
    // file, deleted at the end.
    bool FIniIsInstructions = false;
    // Why the update is refused before anything is extracted; empty when it
    // is not.
    std::string FRefusal;
    // The errors the unzip library reported in this run, first first: each
    // its code and message.
    std::vector<std::pair<std::int32_t, std::string>> FErrors;
    std::string FStartupFailure;
    // The archive as it was verified, held open until the window goes: the
    // member list and the library read it through this descriptor.
    verify::CheckedArchive FCheckedArchive;
    TInteraction FInteraction = TInteraction::Full;
    std::uint32_t FWaitSeconds = 60;
    std::string FResultFilename;
    TUpdateOutcome FOutcome;
    bool FResultWritten = false;
};

extern TFormUpdate* FormUpdate;
