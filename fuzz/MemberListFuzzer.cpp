// Fuzzes the archive component's member list reader, which scans an archive's
// local headers at start-up.
#include "archive/ZipComponent.h"
#include "platform/system/Exceptions.h"

#include <cstdint>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size)
{
    const int fd = memfd_create("archive", MFD_CLOEXEC);
    for (std::size_t done = 0; done < Size;) {
        const ssize_t n = write(fd, Data + done, Size - done);
        if (n <= 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    {
        TZipComponent zip(nullptr);
        try {
            zip.SetZipFilename("/proc/self/fd/" + std::to_string(fd));
        } catch (const EStreamError&) {
            // "Error N reading Zip file": the documented answer to a damaged archive.
        }
        // Every record stands for a local header of at least 30 bytes.
        if (static_cast<std::size_t>(zip.DirEntries.Count()) > Size / 30)
            __builtin_trap();
    }
    close(fd);
    return 0;
}
