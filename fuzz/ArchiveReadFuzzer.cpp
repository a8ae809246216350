// Fuzzes the unzip library's reading of untrusted archives: the central
// folder, the checks that run before anything is written, and the
// decoding of each member's data with its CRC and size checks.
#include "unziplib/ArchiveFile.h"
#include "unziplib/CentralDirectory.h"
#include "unziplib/Failure.h"
#include "unziplib/MemberReader.h"
#include "unziplib/Validator.h"

#include <cstdint>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace {

// Members larger than this are checked but not decoded, so that one input
// cannot take the fuzzer's whole time budget.
constexpr std::uint64_t kMaxDecoded = 4u << 20;

class MemoryFile {
public:
    MemoryFile(const std::uint8_t* Data, std::size_t Size) : fd_(memfd_create("archive", MFD_CLOEXEC))
    {
        for (std::size_t done = 0; done < Size;) {
            const ssize_t n = write(fd_, Data + done, Size - done);
            if (n <= 0)
                break;
            done += static_cast<std::size_t>(n);
        }
    }
    ~MemoryFile() { close(fd_); }
    std::string Path() const { return "/proc/self/fd/" + std::to_string(fd_); }

private:
    int fd_;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size)
{
    const MemoryFile file(Data, Size);
    try {
        const unziplib::ArchiveFile archive(file.Path());
        const unziplib::CentralDirectory directory = unziplib::ReadCentralDirectory(archive);
        const std::vector<unziplib::CheckedMember> members = unziplib::CheckArchive(archive, directory);
        std::vector<std::uint8_t> out(64 * 1024);
        for (const unziplib::CheckedMember& member : members) {
            if (member.kind != unziplib::MemberKind::File || member.record->uncompressedSize > kMaxDecoded)
                continue;
            try {
                unziplib::MemberReader reader(archive, *member.record, member.dataOffset);
                while (reader.Read(out) != 0) {}
            } catch (const unziplib::UnzipFailure&) {
                // A damaged member: the run would be refused.
            }
        }
    } catch (const unziplib::UnzipFailure&) {
        // A refused archive is the expected answer to most inputs.
    }
    return 0;
}
