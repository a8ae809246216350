#pragma once

// Writes one trace record: Text up to its first NUL, then a line end, on
// standard error.
void OutputDebugString(const char* Text);
