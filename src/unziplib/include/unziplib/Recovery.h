// What a run does first in its destination, before it reads the archive:
// it finishes or undoes the commit of a run that died there, and removes
// the staging and backup folders that dead runs left. The destination's
// lock (DestinationLock.h) is held, so every such folder is a dead run's.
//
// It acts only on what it can prove it made: a folder this user owns with
// mode 0700 (IsOwnPrivateFolder), and a journal sealed with this user's key
// for that folder (JournalKey.h). Anything else, such as what another user
// of a shared folder made there, is left alone, untouched, with a notice;
// archives cannot make such names (ReservedNames.h).
//
// A staging folder says how far its run came:
//  - "complete" in it: every move of the commit was durable and marked so;
//    what is left is removed, backups first, so the mark outlives them;
//  - "journal" in it, whole: the commit may have begun; every step it names
//    is undone from what the folders show of it (CommitUndo.h):
//      replace  the old entry is in the backup folder: renamed back over
//               the path (whether the new one got there or not);
//      add      the staged entry is gone from the staging folder: the path
//               is removed;
//      folder   the staged folder is gone from the staging folder: the
//               folder is moved back into it;
//    the folders it names as read-only are made writable for this and
//    given their own modes back afterwards;
//    then the file system is synced, and only then the journal removed, so
//    that a power cut cannot leave a half-undone tree without a journal;
//  - no journal, or one that cannot be read (torn, damaged, of another
//    version, not sealed with this user's key): nothing of it is believed.
//    Where no backup folder holds files, the run died before its commit
//    began (nothing is moved before the journal is whole and durable), and
//    nothing of the destination was changed. A backup folder that holds
//    files but that no sealed journal names holds the only copies of
//    replaced files: the run fails (UNZIP_ERR_RECOVERY) before anything is
//    changed, and everything is kept for whoever can tell what happened.
// Undoing a step that is undone already changes nothing, and the journal
// goes last, so a recovery that is itself killed is done again by the next
// run to the same end. Each recovery is reported as a notice.
#pragma once

namespace unziplib {

class DestinationLock;
class Reporter;

// Throws UnzipFailure(UNZIP_ERR_RECOVERY) when a commit cannot be undone
// (everything is then left for the next run to try again) or the
// destination cannot be looked at. Tells lock when it is about to change the
// destination.
void RecoverDestination(int rootFd, DestinationLock& lock, Reporter& reporter);

} // namespace unziplib
