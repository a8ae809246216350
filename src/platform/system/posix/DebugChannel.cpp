// The trace channel: standard error carries trace records and nothing else.
#include "platform/system/DebugChannel.h"
#include "platform/system/RunLog.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <unistd.h>

void OutputDebugString(const char* Text)
{
    std::string record(Text ? Text : "");
    // The run's log keeps the same record, once the program has opened it.
    AppendToRunLog(record);
    record += '\n';
    // One write per record, so records of concurrent writers never interleave.
    const char* p = record.data();
    std::size_t left = record.size();
    while (left > 0) {
        const ssize_t n = write(STDERR_FILENO, p, left);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
}
