// The journal of a commit. Written once, into the staging folder, before the
// first move, it names every step the commit takes: each file or link that
// replaces one (the old entry goes to the backup folder under the same slot
// number as the staged one), each that is added, and each new folder moved
// in whole. With it, a later run can put every replaced entry back by its
// path and take out every added one, whatever moment a crash chose.
//
// The file is text, one record a line, every name length-framed so that it
// may hold any byte but NUL:
//
//   unziplib journal 2
//   B 0 <length> <backup folder name>       only when something is replaced
//   W <mode> <length> <path>                 a folder without write access,
//                                            opened for the moves; <mode> is
//                                            its own, in decimal
//   R <slot> <length> <path>                 replace the entry at path
//   A <slot> <length> <path>                 add a file or link at path
//   F <slot> <length> <path>                 move a new folder in at path
//   E <records> <CRC-32 of all bytes before this line, 8 hex digits>
//   S <seal>
//
// The seal (JournalKey.h) covers the staging folder's name, a line end and
// every byte before the S line: only a journal this user's library wrote
// for that very folder is acted on. Without a usable key the seal is "-",
// which nothing verifies: such a journal is kept but never acted on.
//
// Its version rule: the first line names the format, and a library reads
// only the version it writes. A journal of any other version (the "1" of
// earlier releases had no seal) is one it cannot read, and is treated as
// damaged: never acted on, and where a backup folder holds files it keeps
// the run from going on (Recovery.h).
//
// A kill or power cut while it is written leaves it without its last lines,
// or with a CRC that does not match: such a journal is no journal, which is
// right, as nothing moves before it is whole and durable.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "unziplib/JournalKey.h"
#include "unziplib/MemberNames.h"

namespace unziplib {

enum class StepKind : char { Replace = 'R', Add = 'A', Folder = 'F' };

struct CommitStep {
    StepKind kind = StepKind::Add;
    // The staged entry's name in the staging folder; for Replace also the
    // old entry's name in the backup folder.
    size_t slot = 0;
    PathParts parts; // where it goes, relative to the destination
    bool operator==(const CommitStep&) const = default;
};

// A folder of the destination that the commit changes although its mode
// gives its owner no write access (an archive's folder stored as 0555): it
// is made writable for the moves and given its mode back before the commit
// is marked complete, and by every undoing of the commit.
struct ReadOnlyFolder {
    PathParts parts;
    uint32_t mode = 0; // its permission bits
    bool operator==(const ReadOnlyFolder&) const = default;
};

struct Journal {
    std::string backupFolder;                // empty when the commit replaces nothing
    std::vector<ReadOnlyFolder> readOnly;    // opened for the commit
    std::vector<CommitStep> steps;           // in the order the commit takes them
    bool operator==(const Journal&) const = default;
};

// The journal's names in the staging folder: kJournalName while the commit
// can still be undone; renamed to kCompleteName (one atomic step) once
// every move is durable, after which it is only ever finished.
inline constexpr char kJournalName[] = "journal";
inline constexpr char kCompleteName[] = "complete";

// The journal's records up to its E line (the seal is added by
// WriteJournal, with the key).
std::string EncodeJournal(const Journal& journal);
// nullopt for anything but whole records: torn, cut short, damaged, of
// another version, or naming a path that would lead out of the destination
// or into the library's own entries.
std::optional<Journal> DecodeJournal(std::string_view text);

// The whole file: the records and their seal for the staging folder named
// stagingName; ReadSealedJournal gives the journal back only when the seal
// holds.
std::string SealJournal(const Journal& journal, const std::string& stagingName, const JournalKey& key);
std::optional<Journal> ReadSealedJournal(std::string_view text, const std::string& stagingName,
                                         const JournalKey& key);

// Writes the sealed journal as kJournalName into the staging folder. Not
// synced: the one sync of the staged members before the first move covers
// it. Throws UnzipFailure (UNZIP_ERR_WRITE, UNZIP_ERR_NO_SPACE) and then
// leaves no journal behind.
void WriteJournal(int stagingFd, const std::string& stagingName, const Journal& journal, const JournalKey& key);

// What a staging folder says of its commit.
struct FoundJournal {
    // Unreadable: a journal or mark is there, but torn, damaged, of another
    // version or not sealed with this user's key: nothing of it is believed.
    enum class State { None, Pending, Complete, Unreadable } state = State::None;
    std::optional<Journal> journal; // for Pending and Complete
};
// Throws UnzipFailure(UNZIP_ERR_RECOVERY) when the journal is there but
// cannot be opened or read; folderName is for the message.
FoundJournal ReadJournal(int stagingFd, const std::string& folderName, const JournalKey& key);

} // namespace unziplib
