#pragma once
// A stand-in for the unzip library: UnzipEntry runs whatever the test scripts
// and records the request as the library received it.

#include "archive/UnzipLib.h"

#include <functional>
#include <string>
#include <vector>

struct ReceivedRequest {
    TUnzipRequest Fields{};            // the record as it arrived
    std::string ArchiveName;           // the text ArchiveName pointed to
    std::vector<std::string> Specs;    // the texts of slots 0 .. SpecCount - 1
    bool SlotAfterLastTouched = false; // slot SpecCount held anything
};

using UnzipScript = std::function<std::int32_t(TUnzipRequest& Request)>;

// Installs the script the next calls run; an empty script returns 0.
void SetUnzipScript(UnzipScript Script);
// Every request received since the last call to SetUnzipScript.
const std::vector<ReceivedRequest>& ReceivedRequests();

// Sends one callback as the library would, returning its answer.
TUnzipBool SendEvent(TUnzipRequest& Request, std::int32_t EventCode, std::int32_t MessageCode = 0,
                     std::int32_t MemberSize = 0, const std::string& Text = "");
