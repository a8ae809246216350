// Waiting on a process through a handle of it that is valid in this process
// (the caller duplicated or inherited it to us): the system's own calls.
#include "platform/system/ProcessHandles.h"

#include "platform/win32/WinApi.h"

std::uint32_t WaitForSingleObject(THandle Handle, std::uint32_t Milliseconds)
{
    return ::WaitForSingleObject(platform_win32::AsHandle(Handle), Milliseconds);
}

bool CloseHandle(THandle Handle)
{
    return ::CloseHandle(platform_win32::AsHandle(Handle)) != 0;
}
