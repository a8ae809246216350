#include "archive/ZipComponent.h"

#include <cstring>

namespace {

// The text of a record's MessageText, up to its first NUL and never past the
// record's end.
std::string MessageTextOf(const TUnzipCallbackInfo& Info)
{
    return std::string(Info.MessageText, strnlen(Info.MessageText, sizeof Info.MessageText));
}

} // namespace

TUnzipBool UNZIP_CALL UnzipCallback(const TUnzipCallbackInfo* Info)
{
    // A null record gives a null requester, which FromRequester refuses with
    // EInvalidCast before Info is read below.
    TZipComponent* zip = TZipComponent::FromRequester(Info ? Info->Requester : nullptr);
    switch (Info->EventCode) {
    case UNZIP_EVENT_MEMBER_BEGIN:
        if (zip->OnProgress)
            zip->OnProgress(zip, ProgressType::ProgrFileBegin, MessageTextOf(*Info), Info->MemberSize);
        break;
    case UNZIP_EVENT_MEMBER_STEP:
        if (zip->OnProgress)
            zip->OnProgress(zip, ProgressType::ProgrFileStep, " ", 0);
        break;
    case UNZIP_EVENT_BATCH_END:
        if (zip->OnProgress)
            zip->OnProgress(zip, ProgressType::ProgrBatchEnd, " ", 0);
        break;
    case UNZIP_EVENT_MESSAGE:
        if (zip->OnMessage)
            zip->OnMessage(zip, Info->MessageCode, TrimMessageEnd(MessageTextOf(*Info)));
        break;
    default: break;
    }
    // Read after the event, so a request made while it ran is answered now.
    return zip->AbortRequested ? UNZIP_TRUE : UNZIP_FALSE;
}

std::string TrimMessageEnd(const std::string& Text)
{
    std::string result = Text;
    const auto isLineEnd = [](char c) { return c == '\r' || c == '\n'; };
    const std::size_t n = result.size();
    if (n >= 1 && isLineEnd(result[n - 1]))
        result[n - 1] = '\0';
    if (n > 1 && isLineEnd(result[n - 2]))
        result[n - 2] = '\0';
    return result;
}
