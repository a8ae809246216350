// Seams for the crash-state explorer (tests/crashstates), compiled into test
// builds only (UH_TESTS: UNZIPLIB_TEST_SEAMS); a shipped library reads no
// such variable and every function here is a constant.
//
//   UNZIPLIB_TEST_SKIP_SYNC=NAME      leaves out the sync point NAME, to show
//                                     that the explorer fails without it:
//                                     "staged" (the staged members and the
//                                     journal, before the first move),
//                                     "folders" (the moved entries, before
//                                     the complete mark), "mark" (the mark,
//                                     before the backups go), "undo" (what a
//                                     failed commit or a recovery undid,
//                                     before its journal goes)
//   UNZIPLIB_TEST_MOVE_PAUSE_MS=N     waits N ms before each move of the
//                                     commit, so that another process's
//                                     syncs land between the moves
#pragma once

namespace unziplib::seams {

#ifdef UNZIPLIB_TEST_SEAMS
bool SkipSync(const char* point) noexcept;
void PauseBeforeMove() noexcept;
#else
inline bool SkipSync(const char*) noexcept
{
    return false;
}
inline void PauseBeforeMove() noexcept {}
#endif

} // namespace unziplib::seams
