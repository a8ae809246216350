// component-extract ARCHIVE DIR: extracts ARCHIVE into DIR through the archive
// component, with the update window's settings (folder names kept, existing
// files overwritten) and a progress handler that, like the window's, pumps the
// GUI messages after every event. The GUI runs on the offscreen platform.
// Prints the number of events, the time spent in the message pump and in all to
// standard error; exits with
// the library's result (64 for bad arguments, 73 when DIR cannot be used).
#include "archive/ZipComponent.h"
#include "platform/gui/Application.h"
#include "platform/system/Components.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr int kUsageExit = 64;
constexpr int kDestinationExit = 73;

std::string Absolute(const std::string& Path)
{
    if (!Path.empty() && Path.front() == '/')
        return Path;
    char* cwd = ::getcwd(nullptr, 0);
    if (cwd == nullptr)
        return Path;
    std::string result = std::string(cwd) + "/" + Path;
    std::free(cwd);
    return result;
}

double SecondsSince(std::chrono::steady_clock::time_point Start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count();
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: component-extract ARCHIVE DIR\n"
                             "Extracts ARCHIVE into DIR (created when missing) through the archive component,\n"
                             "pumping the GUI messages after every progress event.\n");
        return kUsageExit;
    }
    const std::string archive = Absolute(argv[1]);
    std::string dir = Absolute(argv[2]);
    if (::mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) {
        std::fprintf(stderr, "component-extract: cannot create %s: %s\n", dir.c_str(), std::strerror(errno));
        return kDestinationExit;
    }
    if (dir.back() != '/')
        dir += '/';

    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    TApplication app(argc, argv);
    app.Initialize();

    long begins = 0;
    long steps = 0;
    long ends = 0;
    long errors = 0;
    double pumpSeconds = 0; // spent in ProcessMessages, summed over the events
    const auto pump = [&pumpSeconds] {
        const auto t0 = std::chrono::steady_clock::now();
        Application->ProcessMessages();
        pumpSeconds += SecondsSince(t0);
    };
    TZipComponent* zip = app.CreateOwned<TZipComponent>();
    zip->ExtrOptions = ExtrOpts{ExtrOptsEnum::ExtrDirNames, ExtrOptsEnum::ExtrOverWrite};
    zip->OnProgress = [&](TObject*, ProgressType Type, const std::string&, std::int32_t) {
        switch (Type) {
        case ProgressType::ProgrFileBegin: ++begins; break;
        case ProgressType::ProgrFileStep: ++steps; break;
        case ProgressType::ProgrBatchEnd: ++ends; break;
        }
        pump();
    };
    zip->OnMessage = [&](TObject*, std::int32_t ErrCode, const std::string& Message) {
        if (ErrCode != 0) {
            ++errors;
            std::fprintf(stderr, "component-extract: error %d: %s\n", static_cast<int>(ErrCode), Message.c_str());
        }
        pump();
    };

    const auto start = std::chrono::steady_clock::now();
    zip->SetZipFilename(archive);
    const double listSeconds = SecondsSince(start);
    zip->ExtrBaseDir = dir;
    zip->ExtractFiles();
    const double totalSeconds = SecondsSince(start);

    std::fprintf(stderr,
                 "component-extract: %d members listed in %.3f s; events: %ld begin, %ld step, %ld end, "
                 "%ld errors; %.3f s pumping messages, %.3f s in all\n",
                 zip->DirEntries.Count(), listSeconds, begins, steps, ends, errors, pumpSeconds, totalSeconds);
    return static_cast<int>(zip->UnzipResult());
}
