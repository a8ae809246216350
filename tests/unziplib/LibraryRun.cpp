/*
 * Runs the library's UnzipEntry for tests and keeps every callback as an Event. RunUnzip fills a
 * zeroed request from RunSettings and passes a RunContext as Requester, and RecordEvent appends
 * each callback to the RunResult. RunUnzip makes the call with dest as the current folder, and Of,
 * Errors and Messages filter the recorded events afterwards. The remaining helpers mount tmpfs,
 * detach mounts and toggle the immutable attribute.
 */
#include "LibraryRun.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>

namespace unziptest {

namespace {

class CurrentDir {
public:
    explicit CurrentDir(const fs::path& dir) : saved_(fs::current_path()) { fs::current_path(dir); }
    ~CurrentDir()
    {
        // The error is ignored because a destructor must not throw; the folder may already be
        // gone.
        std::error_code ignored;
        fs::current_path(saved_, ignored);
    }

private:
    fs::path saved_;
};

struct RunContext {
    RunResult* result;
    const RunSettings* settings;
};

TUnzipBool UNZIP_CALL RecordEvent(const TUnzipCallbackInfo* info)
{
    auto* context = static_cast<RunContext*>(info->Requester);
    Event e;
    e.code = info->EventCode;
    e.messageCode = info->MessageCode;
    e.size = info->MemberSize;
    // The length is bounded by the array's size, so the read stays in the array even when the text
    // fills it without a terminator.
    e.text = std::string(info->MessageText, strnlen(info->MessageText, sizeof info->MessageText));
    context->result->events.push_back(e);
    // The event is recorded before onEvent sees it, so a stopping event still appears in the
    // result.
    if (context->settings->onEvent && context->settings->onEvent(e))
        return UNZIP_TRUE;
    return UNZIP_FALSE;
}

} // namespace

std::string TableText(int32_t code)
{
    switch (code) {
// Each UNZIP_ERROR_TABLE entry expands to a case returning its text; a code not in the table gives
// "".
#define UNZIP_TEXT_CASE(name, value, text)                                                                             \
    case value: return text;
        UNZIP_ERROR_TABLE(UNZIP_TEXT_CASE)
#undef UNZIP_TEXT_CASE
    }
    return "";
}

std::vector<Event> RunResult::Of(int32_t code) const
{
    std::vector<Event> out;
    for (const Event& e : events)
        if (e.code == code)
            out.push_back(e);
    return out;
}

std::vector<Event> RunResult::Errors() const
{
    std::vector<Event> out;
    for (const Event& e : events)
        if (e.code == UNZIP_EVENT_MESSAGE && e.messageCode != 0)
            out.push_back(e);
    return out;
}

std::string RunResult::Messages() const
{
    std::string out;
    for (const Event& e : events)
        if (e.code == UNZIP_EVENT_MESSAGE)
            out += "[" + std::to_string(e.messageCode) + "] " + e.text + "\n";
    return out;
}

RunResult RunUnzip(const fs::path& archive, const fs::path& dest, const RunSettings& settings)
{
    RunResult result;
    RunContext context{&result, &settings};
    auto request = std::make_unique<TUnzipRequest>();
    // Zeroing leaves every field not set below, including unused SpecList slots, at zero.
    std::memset(request.get(), 0, sizeof *request);
    // Resolved before CurrentDir changes folder, so a relative archive path means the caller's
    // folder. The string and patterns are locals whose data() pointers go into the request and
    // last until UnzipEntry returns.
    std::string archiveName = fs::absolute(archive).string();
    std::vector<std::string> patterns = settings.patterns;
    request->Requester = &context;
    request->InterfaceVersion = UNZIP_INTERFACE_VERSION;
    request->CallbackProc = RecordEvent;
    request->TraceFlag = settings.trace ? UNZIP_TRUE : UNZIP_FALSE;
    request->AlwaysTrue = UNZIP_TRUE;
    // Tracing implies verbose output.
    request->VerboseFlag = settings.verbose || settings.trace ? UNZIP_TRUE : UNZIP_FALSE;
    request->UpdateFlag = settings.update ? UNZIP_TRUE : UNZIP_FALSE;
    request->FreshenFlag = settings.freshen ? UNZIP_TRUE : UNZIP_FALSE;
    request->DirNamesFlag = settings.dirNames ? UNZIP_TRUE : UNZIP_FALSE;
    request->OverwriteFlag = settings.overwrite ? UNZIP_TRUE : UNZIP_FALSE;
    request->ArchiveName = archiveName.data();
    request->FixedValue = UNZIP_FIXED_VALUE;
    request->SpecCount = static_cast<int32_t>(patterns.size());
    for (size_t i = 0; i < patterns.size(); ++i)
        request->SpecList[i] = patterns[i].data();
    CurrentDir inside(dest);
    result.result = UnzipEntry(request.get());
    return result;
}

bool MountTmpfs(const fs::path& path, uint64_t sizeBytes, const std::string& extra)
{
    fs::create_directories(path);
    std::string data = "size=" + std::to_string(sizeBytes) + ",mode=0755";
    if (!extra.empty())
        data += "," + extra;
    // For example, sizeBytes 1048576 with extra "nr_inodes=16" gives
    // "size=1048576,mode=0755,nr_inodes=16".
    return ::mount("tmpfs", path.c_str(), "tmpfs", 0, data.c_str()) == 0;
}

void Unmount(const fs::path& path)
{
    ::umount2(path.c_str(), MNT_DETACH);
}

bool SetImmutable(const fs::path& path, bool on)
{
    // Any non-zero exit from chattr, including one from a file system without the attribute, gives
    // false; its stderr is discarded.
    return Shell(std::string("chattr ") + (on ? "+i " : "-i ") + Quote(path.string()) + " 2>/dev/null") == 0;
}

} // namespace unziptest
