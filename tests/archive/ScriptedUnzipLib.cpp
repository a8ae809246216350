/*
 * Each call to UnzipEntry is recorded, with the request record, its archive name and its spec
 * texts, before the installed script runs on the request. SetUnzipScript replaces the script and
 * empties the record list, so ReceivedRequests holds only the calls made after it. SendEvent
 * builds a callback record from its arguments and hands it to the request's own callback.
 */
#include "ScriptedUnzipLib.h"

#include <cstring>

namespace {

UnzipScript& Script()
{
    static UnzipScript script;
    return script;
}

std::vector<ReceivedRequest>& Received()
{
    static std::vector<ReceivedRequest> received;
    return received;
}

} // namespace

void SetUnzipScript(UnzipScript NewScript)
{
    Script() = std::move(NewScript);
    Received().clear();
}

const std::vector<ReceivedRequest>& ReceivedRequests()
{
    return Received();
}

TUnzipBool SendEvent(TUnzipRequest& Request, std::int32_t EventCode, std::int32_t MessageCode, std::int32_t MemberSize,
                     const std::string& Text)
{
    TUnzipCallbackInfo info{};
    info.Requester = Request.Requester;
    info.EventCode = EventCode;
    info.MessageCode = MessageCode;
    info.MemberSize = MemberSize;
    // The copy stops one byte short of the buffer, and info was zero-filled, so the text always
    // ends in a zero byte, even when it is cut.
    std::memcpy(info.MessageText, Text.data(), std::min(Text.size(), sizeof info.MessageText - 1));
    return Request.CallbackProc(&info);
}

extern "C" UNZIP_EXPORT std::int32_t UNZIP_CALL UnzipEntry(TUnzipRequest* Request)
{
    ReceivedRequest seen;
    seen.Fields = *Request;
    seen.ArchiveName = Request->ArchiveName ? Request->ArchiveName : "";
    for (int i = 0; i < Request->SpecCount; ++i)
        seen.Specs.emplace_back(Request->SpecList[i]);
    // The bounds check means a negative SpecCount, or one that fills every slot, gives false
    // without reading past the list.
    seen.SlotAfterLastTouched = Request->SpecCount >= 0 && Request->SpecCount < UNZIP_SPEC_SLOTS &&
                                Request->SpecList[Request->SpecCount] != nullptr;
    Received().push_back(std::move(seen));
    return Script() ? Script()(*Request) : 0;
}
