/*
 * Turns one run's outcome into the INI text of the result file, a result name and an exit code;
 * AddBlocker keeps each blocker description only once. FormatResultFile writes the UpdateResult
 * keys in a fixed order, with AddList for the reasons and blockers and Value to quote free text.
 */
#include "app/UpdateOutcome.h"

#include <algorithm>

namespace {

// Quoted, so that the INI reader keeps the value whole (it takes one pair of
// enclosing quotes away); a line end would end the value, so it becomes a
// blank.
std::string Value(std::string Text)
{
    // Drops everything from the first NUL on, then turns each line end into a blank, so "a\r\nb"
    // is written as "a  b" in quotes.
    Text = Text.substr(0, Text.find('\0'));
    std::replace(Text.begin(), Text.end(), '\n', ' ');
    std::replace(Text.begin(), Text.end(), '\r', ' ');
    return "\"" + Text + "\"";
}

void AddList(std::string& Out, const std::string& Key, const std::vector<std::string>& Items)
{
    // Two reasons give reasonCount=2, reason1="..." and reason2="..."; numbering starts at 1, and
    // an empty list writes only a count of 0.
    Out += Key + "Count=" + std::to_string(Items.size()) + "\n";
    for (std::size_t i = 0; i < Items.size(); ++i)
        Out += Key + std::to_string(i + 1) + "=" + Value(Items[i]) + "\n";
}

} // namespace

void TUpdateOutcome::AddBlocker(const std::string& Description)
{
    // A linear search, so a description already present is not added again and the first order is
    // kept.
    if (std::find(Blockers.begin(), Blockers.end(), Description) == Blockers.end())
        Blockers.push_back(Description);
}

const char* ResultName(TUpdateResult Result)
{
    switch (Result) {
    case TUpdateResult::Applied: return "applied";
    case TUpdateResult::Aborted: return "aborted";
    case TUpdateResult::NothingToDo: return "nothing-to-do";
    case TUpdateResult::Failed: break;
    }
    // Failed, and any value outside the four cases, falls out of the switch to here, as in
    // ResultExitCode.
    return "failed";
}

int ResultExitCode(TUpdateResult Result)
{
    switch (Result) {
    case TUpdateResult::Applied: return 0;
    case TUpdateResult::Aborted: return 2;
    case TUpdateResult::NothingToDo: return 3;
    case TUpdateResult::Failed: break;
    }
    return 1;
}

std::string FormatResultFile(const TUpdateOutcome& Outcome)
{
    std::string out = "[UpdateResult]\n";
    out += std::string("result=") + ResultName(Outcome.Result) + "\n";
    out += "errorCode=" + std::to_string(Outcome.ErrorCode) + "\n";
    AddList(out, "reason", Outcome.Reasons);
    out += "filesWritten=" + std::to_string(Outcome.FilesWritten) + "\n";
    out += "filesKept=" + std::to_string(Outcome.FilesKept) + "\n";
    out += "filesRemoved=" + std::to_string(Outcome.FilesRemoved) + "\n";
    AddList(out, "blocker", Outcome.Blockers);
    // Started and Ended go out unquoted, unlike the reasons, blockers and verification.
    out += "started=" + Outcome.Started + "\n";
    out += "ended=" + Outcome.Ended + "\n";
    out += "verification=" + Value(Outcome.Verification) + "\n";
    return out;
}
