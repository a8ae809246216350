// The file access of the archive's check, with a POSIX and a Win32 twin: how
// the archive is held so that what is read after the check is what was
// checked, and how the small files (signature, trusted keys) are read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace verify::access {

// A native file: a descriptor or a HANDLE. -1 when none.
using Native = std::intptr_t;
void Close(Native File);

// Reads a small file whole, up to Limit + 1 bytes (so that a longer one
// shows). Missing: it is not there (nor its folder); Failed: Error says why.
enum class SmallFile { Read, Missing, Failed };
SmallFile ReadSmallFile(const std::string& Path, std::size_t Limit, std::string& Text, std::string& Error);

// Opens the archive for the check and holds it so that no one but the user
// can change what is read through it or through NameForReading afterwards;
// -1 with the reason for the user in Refusal when it cannot be.
Native OpenArchive(const std::string& Path, std::string& Refusal);

// Reads up to Size bytes at Offset: the count (0 at the end), or -1 with Error.
std::int64_t ReadAt(Native File, void* Buffer, std::size_t Size, std::uint64_t Offset, std::string& Error);

// The name the member list and the library open to read the held archive.
std::string NameForReading(Native File, const std::string& Path);

} // namespace verify::access
