// uh_recover: the unzip library's own recovery (Recovery.h), run by the
// application on its folder, under the lock every update of it takes.
#include "updatehelper/launch.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <string>

#include "CopyText.h"
#include "archive/UnzipLib.h"
#include "unziplib/DestinationLock.h"
#include "unziplib/Failure.h"
#include "unziplib/Recovery.h"
#include "unziplib/Reporter.h"
#include "unziplib/UniqueFd.h"

namespace updatehelper {

namespace {

// Recovery reports each thing it did as a notice.
TUnzipBool UNZIP_CALL CountNotice(const TUnzipCallbackInfo* info)
{
    // Only message events with code 0 are counted; Requester points to the int counter in Recover.
    if (info->EventCode == UNZIP_EVENT_MESSAGE && info->MessageCode == 0)
        ++*static_cast<int*>(info->Requester);
    return UNZIP_FALSE;
}

uh_recover_status Recover(const char* Folder, std::string& Message)
{
    if (!Folder || !*Folder) {
        Message = "no folder to recover";
        return UH_RECOVER_FAILED;
    }
    // O_DIRECTORY makes the open fail for anything that is not a folder. Both the lock and the
    // recovery work from this descriptor.
    const unziplib::UniqueFd root(::open(Folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!root.Valid()) {
        Message = std::string("cannot open the folder ") + Folder + ": " + std::strerror(errno);
        return UH_RECOVER_FAILED;
    }
    int notices = 0;
    TUnzipRequest request{};
    request.InterfaceVersion = UNZIP_INTERFACE_VERSION;
    request.CallbackProc = CountNotice;
    // The counter lives in this frame, so it outlives the reporter and every callback made inside
    // the try.
    request.Requester = &notices;
    unziplib::Reporter reporter(request);
    try {
        // The lock is held for the whole recovery and released when the try block ends.
        unziplib::DestinationLock lock(root.Get());
        unziplib::RecoverDestination(root.Get(), lock, reporter);
    } catch (const unziplib::UnzipFailure& failure) {
        // A folder already locked by another update reports BUSY with the message left empty.
        if (failure.Code() == UNZIP_ERR_BUSY)
            return UH_RECOVER_BUSY;
        Message = std::string(Folder) + ": " + failure.what();
        return UH_RECOVER_FAILED;
    }
    // DONE when recovery reported at least one notice, NOTHING when it reported none.
    return notices != 0 ? UH_RECOVER_DONE : UH_RECOVER_NOTHING;
}

} // namespace

} // namespace updatehelper

extern "C" uh_recover_status uh_recover(const char* folder, char* error, size_t error_size)
{
    // Cleared first, so a caller sees an empty message for DONE, NOTHING or BUSY.
    updatehelper::CopyText("", error, error_size);
    std::string message;
    uh_recover_status status = UH_RECOVER_FAILED;
    try {
        status = updatehelper::Recover(folder, message);
    } catch (const std::exception& e) { // out of memory
        message = e.what();
    }
    updatehelper::CopyText(message, error, error_size);
    return status;
}
