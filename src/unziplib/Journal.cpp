/*
 * Turns a Journal into text and back. The text holds an optional backup folder name, folders with
 * their modes, and commit steps as length-prefixed records. An end record carries the record count
 * and a CRC-32, and a seal line follows. JournalKey makes the seal over the staging folder's name
 * plus that text, so ReadSealedJournal first checks the seal, then DecodeJournal checks the
 * header, each record, the count and the CRC. Decoding keeps only paths whose parts stay inside
 * the destination. WriteJournal stores the sealed text in the staging folder and syncs it, while
 * ReadJournal tells which journal it found and whether it could be trusted.
 */
#include "unziplib/Journal.h"

#include <cerrno>
#include <charconv>
#include <cstdio>

#include "unziplib/Crc32.h"
#include "unziplib/Failure.h"
#include "unziplib/FileSystem.h"
#include "unziplib/ReservedNames.h"
#include "unziplib/ScratchFolder.h"
#include "unziplib/UniqueFd.h"

namespace unziplib {

namespace {

// Version 2: the journal is sealed (its last line), and may name folders
// without write access that the moves open (W records).
constexpr std::string_view kHeader = "unziplib journal 2\n";
constexpr char kBackupTag = 'B';
constexpr char kReadOnlyTag = 'W';
// Largest mode a W record may carry, covering the permission, setuid, setgid and sticky bits;
// larger numbers are refused when decoding.
constexpr size_t kModeBits = 07777;
constexpr char kEndTag = 'E';
constexpr std::string_view kSealTag = "S ";
// Written when the key gives no seal; with the libsodium key this never verifies, since its length
// is wrong.
constexpr std::string_view kNoSeal = "-";

uint32_t Crc32(std::string_view bytes)
{
    return unziplib::Crc32(0, bytes.data(), bytes.size());
}

// Writes a record as tag, number, name length and name, separated by single spaces. For example,
// tag W, mode 493 and "a/b" give "W 493 3 a/b\n". The length lets a name hold spaces or newlines.
void PutRecord(std::string& out, char tag, size_t number, std::string_view name)
{
    out += tag;
    out += ' ';
    out += std::to_string(number);
    out += ' ';
    out += std::to_string(name.size());
    out += ' ';
    out += name;
    out += '\n';
}

// Reads the records of a journal front to back; every read fails softly,
// leaving the cursor unusable, so that a damaged journal is simply refused.
class RecordCursor {
public:
    explicit RecordCursor(std::string_view text) : text_(text) {}

    bool Literal(std::string_view expected)
    {
        if (text_.substr(at_, expected.size()) != expected)
            return Fail();
        at_ += expected.size();
        return true;
    }
    // A tag is exactly one character followed by one space.
    bool Tag(char& tag)
    {
        if (at_ >= text_.size())
            return Fail();
        tag = text_[at_++];
        return Literal(" ");
    }
    // Decimal digits, then the separator.
    bool Number(size_t& value, char separator)
    {
        const char* first = text_.data() + at_;
        const char* last = text_.data() + text_.size();
        // A value too large for size_t gives an error, and the read fails.
        const auto [end, error] = std::from_chars(first, last, value);
        if (error != std::errc())
            return Fail();
        at_ += static_cast<size_t>(end - first);
        return Literal(std::string_view(&separator, 1));
    }
    bool Bytes(size_t size, std::string_view& out)
    {
        // Comparing with what remains avoids overflow in at_ + size.
        if (size > text_.size() - at_)
            return Fail();
        out = text_.substr(at_, size);
        at_ += size;
        return Literal("\n");
    }
    size_t Offset() const noexcept { return at_; }
    bool AtEnd() const noexcept { return at_ == text_.size(); }

private:
    bool Fail()
    {
        // Jumping to the end makes every later Literal, Tag, Number or Bytes fail too.
        at_ = text_.size();
        return false;
    }
    std::string_view text_;
    size_t at_ = 0;
};

// A path the journal may name: parts that stay inside the destination.
std::optional<PathParts> SafeParts(std::string_view path)
{
    // Beyond the length limits, each part must not be empty, "." or "..", must not hold NUL and
    // must not be a reserved name.
    if (path.empty() || path.size() >= kMaxNameBytes)
        return std::nullopt;
    PathParts parts;
    for (std::string_view part : SplitTarget(path)) {
        if (part.empty() || part == "." || part == ".." || part.size() > kMaxPartBytes ||
            part.find('\0') != std::string_view::npos || IsReservedName(part))
            return std::nullopt;
        parts.emplace_back(part);
    }
    return parts;
}

// Only Replace, Add and Folder tags are read back as steps.
bool IsStepTag(char tag)
{
    return tag == static_cast<char>(StepKind::Replace) || tag == static_cast<char>(StepKind::Add) ||
           tag == static_cast<char>(StepKind::Folder);
}

} // namespace

std::string EncodeJournal(const Journal& journal)
{
    std::string out(kHeader);
    // The count excludes the header and the end record itself.
    size_t records = 0;
    if (!journal.backupFolder.empty()) {
        PutRecord(out, kBackupTag, 0, journal.backupFolder);
        ++records;
    }
    for (const ReadOnlyFolder& folder : journal.readOnly) {
        PutRecord(out, kReadOnlyTag, folder.mode, JoinParts(folder.parts));
        ++records;
    }
    for (const CommitStep& step : journal.steps) {
        PutRecord(out, static_cast<char>(step.kind), step.slot, JoinParts(step.parts));
        ++records;
    }
    char crc[9];
    // The CRC covers the header and every record, but not the end line. The 8 hex digits plus NUL
    // fill the 9 bytes.
    std::snprintf(crc, sizeof crc, "%08x", Crc32(out));
    out += kEndTag;
    out += ' ' + std::to_string(records) + ' ' + crc + '\n';
    return out;
}

std::optional<Journal> DecodeJournal(std::string_view text)
{
    RecordCursor cursor(text);
    if (!cursor.Literal(kHeader))
        return std::nullopt;
    Journal journal;
    size_t records = 0;
    for (;;) {
        const size_t recordStart = cursor.Offset();
        char tag = 0;
        size_t number = 0;
        if (!cursor.Tag(tag))
            return std::nullopt;
        if (tag == kEndTag) {
            size_t count = 0;
            std::string_view crc;
            // The end record must be the last bytes of the text, and its count must equal the
            // records read.
            if (!cursor.Number(count, ' ') || !cursor.Bytes(8, crc) || !cursor.AtEnd() || count != records)
                return std::nullopt;
            char expected[9];
            // recordStart is where the end record begins, so this covers the same bytes as the CRC
            // in EncodeJournal.
            std::snprintf(expected, sizeof expected, "%08x", Crc32(text.substr(0, recordStart)));
            if (crc != expected)
                return std::nullopt;
            return journal;
        }
        size_t length = 0;
        std::string_view name;
        if (!cursor.Number(number, ' ') || !cursor.Number(length, ' ') || !cursor.Bytes(length, name))
            return std::nullopt;
        ++records;
        // A B record counts as the backup folder only as the first record and only with a scratch
        // name; any other B record goes on to the checks below.
        if (tag == kBackupTag && records == 1 && IsScratchName(name, kBackupPrefix)) {
            journal.backupFolder = name;
            continue;
        }
        std::optional<PathParts> parts = SafeParts(name);
        if (tag == kReadOnlyTag && parts && number <= kModeBits) {
            journal.readOnly.push_back({std::move(*parts), static_cast<uint32_t>(number)});
            continue;
        }
        if (!IsStepTag(tag) || !parts)
            return std::nullopt;
        // For a step, the number field is its slot.
        journal.steps.push_back({static_cast<StepKind>(tag), number, std::move(*parts)});
    }
}

namespace {

// The staging folder's name comes before the records, so a journal placed in another staging
// folder fails its seal.
std::string SealedBytes(std::string_view records, const std::string& stagingName)
{
    std::string bytes = stagingName;
    bytes += '\n';
    bytes += records;
    return bytes;
}

} // namespace

std::string SealJournal(const Journal& journal, const std::string& stagingName, const JournalKey& key)
{
    std::string text = EncodeJournal(journal);
    const std::string seal = key.Seal(SealedBytes(text, stagingName));
    text += kSealTag;
    text += seal.empty() ? kNoSeal : std::string_view(seal);
    text += '\n';
    return text;
}

std::optional<Journal> ReadSealedJournal(std::string_view text, const std::string& stagingName,
                                         const JournalKey& key)
{
    if (text.empty() || text.back() != '\n')
        return std::nullopt;
    // Searching back from the last newline finds the newline that ends the records. In "...E 2
    // 1a2b3c4d\nS ab\n" it is the one after the end record, and the seal record is "S ab". A text
    // of a single line has no such newline and is refused.
    const size_t sealLine = text.rfind('\n', text.size() - 2);
    if (sealLine == std::string_view::npos)
        return std::nullopt;
    const std::string_view records = text.substr(0, sealLine + 1);
    const std::string_view sealRecord = text.substr(sealLine + 1, text.size() - sealLine - 2);
    if (sealRecord.substr(0, kSealTag.size()) != kSealTag ||
        !key.Verify(SealedBytes(records, stagingName), sealRecord.substr(kSealTag.size())))
        return std::nullopt;
    // Only a journal whose seal verifies has its structure and CRC checked.
    return DecodeJournal(records);
}

void WriteJournal(int stagingFd, const std::string& stagingName, const Journal& journal, const JournalKey& key)
{
    const std::string text = SealJournal(journal, stagingName, key);
    UniqueFd fd(fs::CreateFileAt(stagingFd, kJournalName, 0600));
    if (!fd.Valid())
        ThrowSystemFailure(UNZIP_ERR_WRITE, "cannot create the journal", errno);
    int error = 0;
    // Partial writes continue and EINTR is retried; the loop stops at the first other error.
    for (size_t done = 0; done < text.size() && error == 0;) {
        const ssize_t n = fs::WriteSome(fd.Get(), text.data() + done, text.size() - done);
        if (n >= 0)
            done += static_cast<size_t>(n);
        else if (errno != EINTR)
            error = errno;
    }
    // Success means the bytes were written, synced and closed; a failing close counts as a failure
    // too.
    if (error == 0 && fs::SyncWrittenFile(fd.Get()) != 0)
        error = errno;
    if (error == 0 && !fd.Close())
        error = errno;
    if (error != 0) {
        // The descriptor is closed first, then the partial journal is removed so that ReadJournal
        // does not find it later.
        fd.Reset();
        fs::RemoveFileAt(stagingFd, kJournalName);
        ThrowWriteFailure("cannot write the journal", error);
    }
}

FoundJournal ReadJournal(int stagingFd, const std::string& folderName, const JournalKey& key)
{
    FoundJournal found;
    // The pending journal is looked for before the complete one, and the first that exists
    // decides. If neither exists, found is returned unchanged.
    for (const std::string_view name : {std::string_view(kJournalName), std::string_view(kCompleteName)}) {
        UniqueFd fd(fs::OpenFileForReadingAt(stagingFd, name.data()));
        // Only a missing file is skipped; any other open failure is thrown below with its errno.
        if (!fd.Valid() && errno == ENOENT)
            continue;
        const std::string where = folderName + "/" + std::string(name);
        fs::EntryInfo info;
        if (!fd.Valid() || fs::LookAtOpen(fd.Get(), info) != 0)
            ThrowSystemFailure(UNZIP_ERR_RECOVERY, "cannot open " + where, errno);
        if (info.type != fs::EntryType::File)
            throw UnzipFailure(UNZIP_ERR_RECOVERY, where + " is not a file");
        // The size comes from the open file, and the loop stops early at end of file; resize drops
        // what was not read.
        std::string text(static_cast<size_t>(info.size), '\0');
        size_t done = 0;
        while (done < text.size()) {
            const ssize_t n = fs::ReadSome(fd.Get(), text.data() + done, text.size() - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                ThrowSystemFailure(UNZIP_ERR_RECOVERY, "cannot read " + where, errno);
            if (n == 0)
                break;
            done += static_cast<size_t>(n);
        }
        text.resize(done);
        // The folder's name is the one the seal was made over, so it must match the name used when
        // writing.
        found.journal = ReadSealedJournal(text, folderName, key);
        if (!found.journal)
            found.state = FoundJournal::State::Unreadable;
        else if (name == kCompleteName)
            found.state = FoundJournal::State::Complete;
        else
            found.state = FoundJournal::State::Pending;
        return found;
    }
    return found;
}

} // namespace unziplib
