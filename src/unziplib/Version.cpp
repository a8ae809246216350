// The library's version, set once for the whole project (its CMake version).
#include "archive/UnzipLib.h"

extern "C" UNZIP_EXPORT const char* UNZIP_CALL UnzipLibVersion(void)
{
    return UNZIPLIB_VERSION;
}
