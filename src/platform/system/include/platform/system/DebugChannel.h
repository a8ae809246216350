#pragma once

// Writes one trace record: Text up to its first NUL. On Linux it goes to
// standard error with a line end; on Windows to the system's debugger output
// (OutputDebugStringA). Once the program has opened its run log (RunLog.h),
// the record is appended there too, with a time stamp.
void OutputDebugString(const char* Text);
