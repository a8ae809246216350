// The archive's local headers and its central directory tell one story:
// from the first member on, every byte up to the central directory belongs
// to a member the directory lists (its local header, name, extra field, data
// and data descriptor), and nothing lies between two members. A reader that
// walks the local headers then finds exactly the members the library
// extracts: an orphan local header between two members, or bytes hidden in
// a gap, would make a list that shows one thing while another is written.
#pragma once

#include <cstdint>
#include <vector>

namespace unziplib {

class ArchiveFile;
struct CentralDirectory;

// Throws UnzipFailure: UNZIP_ERR_LOCAL_HEADER for a local header of no
// member (in front of the first member too: data in front of an archive is
// never itself a member) and for bytes between members that no member
// accounts for; UNZIP_ERR_OVERLAP for members that share bytes; what
// CheckLocalHeader throws. Gives where each member's data begins, in the
// directory's order.
std::vector<uint64_t> CheckLayout(const ArchiveFile& archive, const CentralDirectory& directory);

} // namespace unziplib
