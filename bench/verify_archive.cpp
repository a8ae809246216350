// verify-archive: the check the helper makes before it reads an archive,
// timed alone: verify-archive ARCHIVE PUBLIC-KEY [SHA256] prints the seconds
// it took, or the reason it refused.
#include "verify/ArchiveCheck.h"

#include <chrono>
#include <cstdio>

int main(int argc, char** argv)
{
    if (argc < 3 || argc > 4) {
        std::fprintf(stderr, "usage: verify-archive ARCHIVE PUBLIC-KEY [SHA256]\n");
        return 64;
    }
    verify::Demands demands;
    demands.publicKeys = argv[2];
    if (argc == 4)
        demands.sha256 = argv[3];
    const auto start = std::chrono::steady_clock::now();
    const verify::CheckResult result = verify::CheckArchive(argv[1], demands);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    if (!result.accepted) {
        std::fprintf(stderr, "%s\n", result.reason.c_str());
        return 1;
    }
    std::printf("%.3f\n", took.count());
    return 0;
}
