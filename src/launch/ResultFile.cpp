// uh_read_result: the helper's result file, read with the same INI rules as
// the helper reads its instructions.
#include "updatehelper/launch.h"

#include "CopyText.h"
#include "platform/system/IniReader.h"

#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <sys/stat.h>

namespace {

constexpr const char* Section = "UpdateResult";
// The default handed to the reader, so a key that is absent can be told apart from one stored with
// an empty value.
constexpr const char* Missing = "\x01missing";

class ResultReader {
public:
    explicit ResultReader(std::string Path) : path_(std::move(Path)) {}
    std::string Text(const std::string& Key) const
    {
        // Both an absent key and an empty value give "".
        return GetPrivateProfileString(Section, Key, "", INI_BUFFER_SIZE, path_);
    }
    bool Has(const std::string& Key) const
    {
        return GetPrivateProfileString(Section, Key, Missing, INI_BUFFER_SIZE, path_) != Missing;
    }
    // Base 10; an empty or non-numeric value reads as 0.
    unsigned long Number(const std::string& Key) const { return std::strtoul(Text(Key).c_str(), nullptr, 10); }
    // The items key1 ... keyN (N in keyCount), one per line.
    std::string Lines(const std::string& Key) const
    {
        std::string lines;
        // With reasonCount=3 and only reason1 and reason3 present, only reason1 is returned. A
        // count of 0 gives "".
        const unsigned long count = Number(Key + "Count");
        for (unsigned long i = 1; i <= count && Has(Key + std::to_string(i)); ++i)
            lines += (lines.empty() ? "" : "\n") + Text(Key + std::to_string(i));
        return lines;
    }

private:
    std::string path_;
};

// An exact, case-sensitive match; an unknown name leaves Outcome untouched and returns false.
bool OutcomeNamed(const std::string& Name, uh_outcome& Outcome)
{
    static const struct {
        const char* name;
        uh_outcome outcome;
    } names[] = {{"applied", UH_OUTCOME_APPLIED},
                 {"failed", UH_OUTCOME_FAILED},
                 {"aborted", UH_OUTCOME_ABORTED},
                 {"nothing-to-do", UH_OUTCOME_NOTHING_TO_DO}};
    for (const auto& entry : names) {
        if (Name == entry.name) {
            Outcome = entry.outcome;
            return true;
        }
    }
    return false;
}

} // namespace

extern "C" uh_read_status uh_read_result(const char* result_file, uh_result* result)
{
    // Checked before anything is written, since result may be null.
    if (!result_file || !*result_file || !result)
        return UH_READ_INVALID;
    // Zeroed first, so every field left unfilled reads as zero or empty, including on the early
    // returns below.
    std::memset(result, 0, sizeof *result);
    try {
        struct stat st {};
        // A file that cannot be found is MISSING, kept apart from INVALID, which covers a folder
        // or an unknown outcome.
        if (::stat(result_file, &st) != 0)
            return UH_READ_MISSING;
        if (!S_ISREG(st.st_mode))
            return UH_READ_INVALID;
        const ResultReader reader(result_file);
        if (!OutcomeNamed(reader.Text("result"), result->outcome))
            return UH_READ_INVALID;
        // strtol, not strtoul, since the error code is signed; an absent key reads as 0.
        result->error_code = static_cast<int>(std::strtol(reader.Text("errorCode").c_str(), nullptr, 10));
        result->files_written = reader.Number("filesWritten");
        result->files_kept = reader.Number("filesKept");
        result->files_removed = reader.Number("filesRemoved");
        // CopyText cuts each text to its buffer size less one, always ending it with a NUL.
        updatehelper::CopyText(reader.Lines("reason"), result->reasons, sizeof result->reasons);
        updatehelper::CopyText(reader.Lines("blocker"), result->blockers, sizeof result->blockers);
        updatehelper::CopyText(reader.Text("started"), result->started, sizeof result->started);
        updatehelper::CopyText(reader.Text("ended"), result->ended, sizeof result->ended);
        updatehelper::CopyText(reader.Text("verification"), result->verification, sizeof result->verification);
        return UH_READ_OK;
    } catch (const std::exception&) { // out of memory
        // Zeroed again so that no half-filled result is returned.
        std::memset(result, 0, sizeof *result);
        return UH_READ_INVALID;
    }
}
