#pragma once

// Writes one trace record: Text up to its first NUL. On Linux it goes to
// standard error with a line end; on Windows to the system's debugger output
// (OutputDebugStringA).
void OutputDebugString(const char* Text);
