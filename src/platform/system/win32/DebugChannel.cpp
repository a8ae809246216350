// The trace channel: the system's debugger output, which a debugger (or
// Wine's debugstr channel) shows one record per call.
#include "platform/system/DebugChannel.h"
#include "platform/system/RunLog.h"

#include "platform/win32/WinApi.h"

void OutputDebugString(const char* Text)
{
    ::OutputDebugStringA(Text ? Text : "");
    // The run's log keeps the same record, once the program has opened it.
    AppendToRunLog(Text ? Text : "");
}
