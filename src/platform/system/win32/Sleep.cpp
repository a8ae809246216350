#include "platform/system/Sleep.h"

#include "WinApi.h"

void Sleep(std::uint32_t Milliseconds)
{
    ::Sleep(static_cast<DWORD>(Milliseconds));
}
