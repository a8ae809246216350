/*
 * Passes the text unchanged to the system's debug trace channel.
 */
#include "util/DebugTrace.h"

#include "platform/system/DebugChannel.h"

void DebugTrace(const std::string& Text)
{
    OutputDebugString(Text.c_str());
}
