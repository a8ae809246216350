// The trace channel: the system's debugger output, which a debugger (or
// Wine's debugstr channel) shows one record per call.
#include "platform/system/DebugChannel.h"

#include "platform/win32/WinApi.h"

void OutputDebugString(const char* Text)
{
    ::OutputDebugStringA(Text ? Text : "");
}
