#include "DebugTrace.h"

#include "platform/KernelServices.h"

void DebugTrace(const std::string& Text)
{
    OutputDebugString(Text.c_str());
}
