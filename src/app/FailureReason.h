#pragma once
// What the update window tells a user of an error that stopped an update.

#include <cstdint>
#include <string>

// The reason shown for an error the unzip library reported while it updated
// DestDirectory. Where the user may not write to the destination, the reason
// names the destination as the user gave it (not the folder the library
// stages the update in) and says what to do; any other error is the
// library's message, whole.
std::string FailureReason(std::int32_t ErrCode, const std::string& Message, const std::string& DestDirectory);
