#pragma once

#include <string>

// The time now in UTC as ISO 8601 with milliseconds: 2026-12-17T21:04:05.123Z.
std::string UtcTimeStamp();
