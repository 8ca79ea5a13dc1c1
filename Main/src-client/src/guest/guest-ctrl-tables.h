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
#include <unordered_map>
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

/**
 * The processes the guest reported, by PID: those that run, and the latest that ended (their
 * status and exit code for GetProcessStatus), at most kcEndedKept of them, the oldest going
 * first. Look-ups and the count of running ones take no walk.
 */
class GuestProcessTable
{
public:
    static constexpr size_t kcEndedKept = 4096;

    const GuestProcessInfo *find(uint32_t uPid) const
    {
        auto const it = m_byPid.find(uPid);
        return it != m_byPid.end() ? &it->second.info : nullptr;
    }
    bool add(uint32_t uPid, const GuestProcessInfo &info)
    {
        auto const [it, fAdded] = m_byPid.emplace(uPid, Entry{info, 0});
        if (fAdded)
            noteStatus(uPid, it->second, ExecuteProcessStatus_Undefined);
        return fAdded;
    }
    /** The new record of a process in the table; whether it stopped running with it. */
    bool update(uint32_t uPid, const GuestProcessInfo &info)
    {
        auto const it = m_byPid.find(uPid);
        if (it == m_byPid.end())
            return false;
        ExecuteProcessStatus const enmBefore = it->second.info.status;
        it->second.info = info;
        return noteStatus(uPid, it->second, enmBefore);
    }
    /** Every running process is Down (the guest stopped). */
    void allDown()
    {
        for (auto &[uPid, entry] : m_byPid)
            if (entry.info.status == ExecuteProcessStatus_Started)
            {
                entry.info.status = ExecuteProcessStatus_Down;
                noteStatus(uPid, entry, ExecuteProcessStatus_Started);
            }
    }
    uint32_t running() const { return m_cRunning; }
    size_t size() const { return m_byPid.size(); }
    void clear()
    {
        m_byPid.clear();
        m_ended.clear();
        m_cRunning = 0;
    }

private:
    struct Entry
    {
        GuestProcessInfo info;
        uint64_t uEnd;   ///< its place among the ended ones; 0 while it runs
    };

    bool noteStatus(uint32_t uPid, Entry &entry, ExecuteProcessStatus enmBefore)
    {
        bool const fWasRunning = enmBefore == ExecuteProcessStatus_Started;
        bool const fRuns = entry.info.status == ExecuteProcessStatus_Started;
        m_cRunning = m_cRunning + fRuns - fWasRunning;
        if (fRuns)
            entry.uEnd = 0;
        else if (!entry.uEnd)
        {
            entry.uEnd = ++m_uLastEnd;
            m_ended.emplace_back(uPid, entry.uEnd);
            // The oldest ended ones beyond the bound go (a PID that ended again since stays).
            while (m_ended.size() > kcEndedKept)
            {
                auto const [uOldPid, uOldEnd] = m_ended.front();
                m_ended.pop_front();
                auto const it = m_byPid.find(uOldPid);
                if (it != m_byPid.end() && it->second.uEnd == uOldEnd)
                    m_byPid.erase(it);
            }
        }
        return fWasRunning && !fRuns;
    }

    std::unordered_map<uint32_t, Entry> m_byPid;
    std::deque<std::pair<uint32_t, uint64_t>> m_ended;   ///< oldest first
    uint64_t m_uLastEnd = 0;
    uint32_t m_cRunning = 0;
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
    GuestProcessTable processes;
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
