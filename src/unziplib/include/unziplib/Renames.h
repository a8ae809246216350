// Moving entries between the destination's folders without following links.
#pragma once

namespace unziplib {

// Renames without replacing anything that is there (EEXIST, or ENOTEMPTY
// for a folder); falls back to a plain rename where the file system lacks
// the flag, after checking the name is free. -1 with errno on failure.
int RenameNoReplace(int fromDir, const char *from, int toDir, const char *to) noexcept;

} // namespace unziplib
