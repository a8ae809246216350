/*
 * Passes each event to the caller's callback through one info record that is reused and zeroed
 * before every call. A true answer from the callback asks to stop. MemberBegin, Step and Notice
 * turn that answer into an aborted failure, while Error and BatchEnd ignore it. Any exception the
 * callback throws leaves wrapped in CallbackEscape.
 */
#include "unziplib/Reporter.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <limits>

#include "unziplib/Failure.h"
#include "unziplib/ShownText.h"

namespace unziplib {

// Trace alone is enough to turn verbose on, so every traced run is also verbose.
Reporter::Reporter(const TUnzipRequest& request)
    : callback_(request.CallbackProc),
      requester_(request.Requester),
      verbose_(request.VerboseFlag != UNZIP_FALSE || request.TraceFlag != UNZIP_FALSE),
      trace_(request.TraceFlag != UNZIP_FALSE),
      info_(std::make_unique<TUnzipCallbackInfo>())
{}

bool Reporter::Send(int32_t event, int32_t code, int32_t size, std::string_view text)
{
    if (callback_ == nullptr)
        return false;
    TUnzipCallbackInfo& info = *info_;
    // The text is capped at one byte below the buffer size, so the zeroing keeps it terminated and
    // clears any longer earlier message.
    std::memset(&info, 0, sizeof info);
    info.Requester = requester_;
    info.EventCode = event;
    info.MessageCode = code;
    info.MemberSize = size;
    // Names, link targets and system texts in a message come from the
    // archive and the disk: shown escaped, they cannot end the caller's
    // trace line, start a terminal sequence or reorder a window's text.
    const std::string shown = ShownText(text, sizeof info.MessageText - 1);
    if (!shown.empty())
        std::memcpy(info.MessageText, shown.data(), shown.size());
    TUnzipBool answer = UNZIP_FALSE;
    try {
        answer = callback_(&info);
    } catch (...) {
        throw CallbackEscape{std::current_exception()};
    }
    return answer != UNZIP_FALSE;
}

void Reporter::SendHonouringAbort(int32_t event, int32_t code, int32_t size, std::string_view text)
{
    if (Send(event, code, size, text))
        throw UnzipFailure(UNZIP_ERR_ABORTED, "");
}

void Reporter::MemberBegin(std::string_view name, uint64_t size)
{
    // A 5 GiB member is reported with size 2147483647 rather than a wrapped negative number.
    const auto clamped =
        static_cast<int32_t>(std::min<uint64_t>(size, static_cast<uint64_t>(std::numeric_limits<int32_t>::max())));
    SendHonouringAbort(UNZIP_EVENT_MEMBER_BEGIN, 0, clamped, name);
}

void Reporter::Step()
{
    SendHonouringAbort(UNZIP_EVENT_MEMBER_STEP, 0, 0, {});
}

void Reporter::Notice(std::string_view text)
{
    SendHonouringAbort(UNZIP_EVENT_MESSAGE, 0, 0, text);
}

void Reporter::Error(int32_t code, std::string_view text)
{
    Send(UNZIP_EVENT_MESSAGE, code, 0, text);
}

void Reporter::BatchEnd()
{
    Send(UNZIP_EVENT_BATCH_END, 0, 0, {});
}

} // namespace unziplib
