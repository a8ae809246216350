// Sends the run's events to the caller's callback, on the calling thread:
// member begin (1), steps (2), messages (4) and the end of the run (3).
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "archive/UnzipLib.h"

namespace unziplib {

class Reporter {
public:
    explicit Reporter(const TUnzipRequest& request);

    // These three throw UnzipFailure(UNZIP_ERR_ABORTED) when the callback
    // answers true, and CallbackEscape when it throws.
    void MemberBegin(std::string_view name, uint64_t size);
    void Step();
    void Notice(std::string_view text); // a code-0 message
    void Info(std::string_view text)
    {
        if (verbose_)
            Notice(text);
    }
    void Detail(std::string_view text)
    {
        if (trace_)
            Notice(text);
    }

    // An error message; the answer no longer matters.
    void Error(int32_t code, std::string_view text);
    // The end of the run, once; the answer no longer matters.
    void BatchEnd();

private:
    bool Send(int32_t event, int32_t code, int32_t size, std::string_view text);
    void SendHonouringAbort(int32_t event, int32_t code, int32_t size, std::string_view text);

    TUnzipCallbackProc callback_;
    void* requester_;
    bool verbose_;
    bool trace_;
    std::unique_ptr<TUnzipCallbackInfo> info_;
};

} // namespace unziplib
