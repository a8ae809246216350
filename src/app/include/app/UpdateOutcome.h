#pragma once
// What one run of the helper came to, as the result file tells the caller and
// the exit code tells an unattended run's starter.

#include <cstdint>
#include <string>
#include <vector>

enum class TUpdateResult { Applied, Failed, Aborted, NothingToDo };

struct TUpdateOutcome {
    // Failed until the run shows otherwise: a run that ends before its
    // update was applied has not applied it.
    TUpdateResult Result = TUpdateResult::Failed;
    // The unzip library's code for the first error (0 when it reported none).
    std::int32_t ErrorCode = 0;
    // Every reason the update was not applied, first first.
    std::vector<std::string> Reasons;
    std::uint32_t FilesWritten = 0;
    std::uint32_t FilesKept = 0;
    std::uint32_t FilesRemoved = 0;
    // Every blocker named to the user or in the trace, once each.
    std::vector<std::string> Blockers;
    std::string Started;
    std::string Ended;
    // How the archive was verified before it was used. The start-up check of
    // the archive's signature is to say here what it found.
    std::string Verification = "not verified";

    void AddBlocker(const std::string& Description);
};

// "applied", "failed", "aborted", "nothing-to-do".
const char* ResultName(TUpdateResult Result);
// The exit code of an unattended run: 0 applied, 1 failed or given up,
// 2 aborted, 3 nothing to do.
int ResultExitCode(TUpdateResult Result);
// The result file: an INI file with one section, UpdateResult.
std::string FormatResultFile(const TUpdateOutcome& Outcome);
