// The guest object's guest-control state: one callback entry per request in flight (keyed by
// context id), the output requests in flight that no caller waits for yet, and the last known
// state of every guest process (keyed by PID). Guarded by the guest's object lock.
#pragma once

#include <main/progress.h>

#include <glue/bstr.h>
#include <glue/com-ptr.h>
#include <glue/utf8str.h>

#include <hgsvc/guest-control-svc.h>

#include <cstdint>
#include <deque>
#include <map>
#include <set>
#include <utility>
#include <vector>

/** GetProcessOutput's flag for standard error (ProcessOutputFlag_StdErr of the API's texts). */
inline constexpr uint32_t kGuestOutputFlagStdErr = 1;

enum GuestCtrlCallbackType : uint32_t
{
    GuestCtrlCallbackType_ExecStart = 1,
    GuestCtrlCallbackType_ExecOutput = 2,
    GuestCtrlCallbackType_ExecInputStatus = 3,
};

/** The record of a request: what the requester preset and the guest's answer filled in. */
union GuestCtrlCallbackData
{
    GuestCtrlCbExecStatus status;
    GuestCtrlCbExecOutput output;
    GuestCtrlCbExecInStatus inStatus;
};

struct GuestCtrlCallback
{
    GuestCtrlCallbackType type = GuestCtrlCallbackType_ExecStart;
    GuestCtrlCallbackData data{};
    uint32_t cbData = 0;
    std::vector<uint8_t> output;        ///< the output bytes data.output points to
    ComObjPtr<Progress> progress;
    /** An execution entry whose requester has read its record: dropped once complete. */
    bool fRequesterDone = false;
};

struct GuestProcessInfo
{
    ExecuteProcessStatus status = ExecuteProcessStatus_Undefined;
    uint32_t flags = 0;
    uint32_t exitCode = 0;
};

struct GuestCtrlTables
{
    std::map<uint32_t, GuestCtrlCallback> callbacks;
    /**
     * Output requests in flight that the next GetProcessOutput of their process and handle takes,
     * oldest first, by PID and handle (1 standard output, 2 standard error): one sent ahead of
     * its caller while a stream flows, and one whose caller's wait ended before its answer came
     * (its bytes go to the next caller, not to waste).
     */
    std::map<std::pair<uint32_t, uint32_t>, std::deque<uint32_t>> outputsInFlight;
    /** The PIDs and handles whose last answer was full (as large as the guest's answers come),
     *  with no input given to the process since. */
    std::set<std::pair<uint32_t, uint32_t>> fullOutputAnswers;
    std::map<uint32_t, GuestProcessInfo> processes;
    /** Processes seen to end so far: a start the guest had no room for waits for this to move. */
    uint64_t cProcessEnds = 0;
};

/** The text of a completed progress's error, empty when it has none. */
inline com::Utf8Str guestProgressErrorText(IProgress *pProgress)
{
    ComPtr<IQuillstoneErrorInfo> pInfo;
    com::Bstr text;
    if (pProgress && SUCCEEDED(pProgress->get_ErrorInfo(pInfo.asOutParam())) && pInfo)
        pInfo->get_Text(text.asOutParam());
    return com::Utf8Str(text);
}

/** A progress of the guest with one operation of weight 1 named like the whole, cancelable. */
inline HRESULT guestNewProgress(IGuest *pGuest, const char *pszText, ComObjPtr<Progress> &rProgress)
{
    HRESULT hrc = rProgress.createObject();
    if (SUCCEEDED(hrc))
    {
        com::Bstr const bstrText(pszText);
        hrc = rProgress->init(nullptr, pGuest, bstrText.raw(), TRUE, 1, 1, bstrText.raw(), 1);
    }
    return hrc;
}
