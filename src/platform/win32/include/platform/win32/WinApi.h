#pragma once
// For the Windows twins of the platform layer (and their tests): the system's
// declarations, without the macros that would rename ours. <windows.h> maps
// DeleteFile, SetCurrentDirectory, GetPrivateProfileString, OutputDebugString
// and ShellExecute to their A and W forms and defines the wait results and
// show modes as macros; with those undefined, the platform layer's
// declarations keep their names, and the system's are called by their A names.
// Never include it in a shared header: those name no Windows type.

#include <windows.h>
// Also before the names are undefined: it defines ShellExecute.
#include <shellapi.h>

#undef DeleteFile
#undef SetCurrentDirectory
#undef GetPrivateProfileString
#undef OutputDebugString
#undef ShellExecute
#undef WAIT_OBJECT_0
#undef WAIT_TIMEOUT
#undef WAIT_FAILED
#undef SW_SHOWNORMAL

#include <cstdint>

namespace platform_win32 {

// A handle as the platform layer carries it (32 bits, as on the target).
inline HANDLE AsHandle(std::uint32_t Handle)
{
    return reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(Handle));
}

} // namespace platform_win32
