/*
 * Pauses the calling thread for the given milliseconds through the system's Sleep.
 */
#include "platform/system/Sleep.h"

#include "platform/win32/WinApi.h"

void Sleep(std::uint32_t Milliseconds)
{
    ::Sleep(static_cast<DWORD>(Milliseconds));
}
