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
    e.text = std::string(info->MessageText, strnlen(info->MessageText, sizeof info->MessageText));
    context->result->events.push_back(e);
    if (context->settings->onEvent && context->settings->onEvent(e))
        return UNZIP_TRUE;
    return UNZIP_FALSE;
}

} // namespace

std::string TableText(int32_t code)
{
    switch (code) {
#define UNZIP_TEXT_CASE(name, value, text)                                                                             \
    case value: return text;
        UNZIP_ERROR_TABLE(UNZIP_TEXT_CASE)
#undef UNZIP_TEXT_CASE
    }
    return "";
}

int Python(const std::string& script, const std::vector<std::string>& args)
{
    TempDir dir;
    const fs::path file = dir / "script.py";
    WriteFile(file, script);
    std::string command = "python3 " + Quote(file.string());
    for (const std::string& arg : args)
        command += " " + Quote(arg);
    return Shell(command);
}

std::string TestBytes(size_t size, uint32_t seed, bool compressible)
{
    std::string out(size, '\0');
    uint32_t x = seed * 2654435761u + 1;
    for (size_t i = 0; i < size; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        out[i] = compressible ? static_cast<char>('a' + (x % 4)) : static_cast<char>(x & 0xFF);
    }
    return out;
}

void SetModTime(const fs::path& path, int64_t seconds)
{
    timespec times[2]{};
    times[0].tv_sec = times[1].tv_sec = static_cast<time_t>(seconds);
    if (::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0)
        throw std::runtime_error("utimensat failed on " + path.string());
}

void MakeSourceTree(const fs::path& root)
{
    WriteFile(root / "a.txt", "hello\n", 0644);
    WriteFile(root / "run.sh", "#!/bin/sh\necho hi\n", 0755);
    WriteFile(root / "private.key", "secret", 0600);
    WriteFile(root / "readonly.txt", "do not touch", 0444);
    WriteFile(root / "empty", "", 0644);
    WriteFile(root / "data/random.bin", TestBytes(100000, 1), 0644);
    WriteFile(root / "data/text.txt", TestBytes(1 << 20, 2, true), 0640);
    WriteFile(root / "data/nested/deep/leaf.txt", "leaf\n", 0644);
    fs::create_directories(root / "emptydir");
    fs::permissions(root / "emptydir", static_cast<fs::perms>(0700));
    fs::create_symlink("../a.txt", root / "data/link-to-a");
    fs::create_symlink("data/nested", root / "dirlink");
    int64_t t = 1700000000;
    for (const char* file : {"a.txt", "run.sh", "private.key", "readonly.txt", "empty", "data/random.bin",
                             "data/text.txt", "data/nested/deep/leaf.txt"})
        SetModTime(root / file, t += 3601);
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
    std::memset(request.get(), 0, sizeof *request);
    std::string archiveName = fs::absolute(archive).string();
    std::vector<std::string> patterns = settings.patterns;
    request->Requester = &context;
    request->InterfaceVersion = UNZIP_INTERFACE_VERSION;
    request->CallbackProc = RecordEvent;
    request->TraceFlag = settings.trace ? UNZIP_TRUE : UNZIP_FALSE;
    request->AlwaysTrue = UNZIP_TRUE;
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
    return ::mount("tmpfs", path.c_str(), "tmpfs", 0, data.c_str()) == 0;
}

void Unmount(const fs::path& path)
{
    ::umount2(path.c_str(), MNT_DETACH);
}

bool SetImmutable(const fs::path& path, bool on)
{
    return Shell(std::string("chattr ") + (on ? "+i " : "-i ") + Quote(path.string()) + " 2>/dev/null") == 0;
}

} // namespace unziptest
