// Poll sets over poll(2).
//
// Linux notes:
// - A round is one poll(2) over the entries' descriptors (and, for RTPollNoResume, the
//   thread's alert descriptor); the first entry in set order with events is reported. There
//   are no wait objects per entry; poll(2) is level-triggered, so a round never has to keep
//   events for the next one.
// - RTPoll does not wake for the runtime's alert at all (an alert stays pending for the next
//   interruptible wait); RTPollNoResume ends with VERR_INTERRUPTED on it.
#include <rt/err.h>
#include <rt/poll.h>
#include <rt/thread.h>
#include <rt/time.h>

#include "fdwait.h"
#include "pipe-internal.h"
#include "socket-internal.h"

#include <atomic>
#include <new>

inline constexpr uint32_t RTPOLLSET_MAGIC = UINT32_C(0x19670307);
inline constexpr uint32_t RTPOLLSET_MAGIC_DEAD = UINT32_C(0xE698FCF8);

namespace {

struct PollSetEntry
{
    uint32_t enmType;
    uint32_t id;
    uint32_t fEvents;
    bool fFinalEntry;     ///< the entry added last for its handle
    RTHANDLE Handle;
};

} // namespace

struct RTPOLLSETINTERNAL
{
    std::atomic<uint32_t> u32Magic;
    std::atomic<bool> fBusy;
    uint32_t cHandles;
    PollSetEntry aEntries[RTPOLL_SET_MAX];
    pollfd aPollFds[RTPOLL_SET_MAX + 1];   ///< one more for the alert descriptor
};

namespace {

bool sameHandle(const PollSetEntry &Entry, uint32_t enmType, const RTHANDLE &Handle) noexcept
{
    return Entry.enmType == enmType && Entry.Handle.u.uInt == Handle.u.uInt;
}

/** Holds the set's busy flag for one operation. */
class SetBusy
{
public:
    explicit SetBusy(RTPOLLSETINTERNAL *pThis) noexcept : m_pThis(pThis)
    {
        bool fExpected = false;
        m_fHeld = pThis->fBusy.compare_exchange_strong(fExpected, true, std::memory_order_acquire);
    }
    ~SetBusy()
    {
        if (m_fHeld)
            m_pThis->fBusy.store(false, std::memory_order_release);
    }
    SetBusy(const SetBusy &) = delete;
    SetBusy &operator=(const SetBusy &) = delete;
    bool held() const noexcept { return m_fHeld; }

private:
    RTPOLLSETINTERNAL *m_pThis;
    bool m_fHeld;
};

RTPOLLSETINTERNAL *setFromHandle(RTPOLLSETHANDLE hPollSet) noexcept
{
    if (!RT_VALID_PTR(hPollSet) || hPollSet->u32Magic.load(std::memory_order_relaxed) != RTPOLLSET_MAGIC)
        return nullptr;
    return hPollSet;
}

/** The index of the last entry with the id, or -1. */
int findEntry(const RTPOLLSETINTERNAL *pThis, uint32_t id) noexcept
{
    for (int i = static_cast<int>(pThis->cHandles) - 1; i >= 0; i--)
        if (pThis->aEntries[i].id == id)
            return i;
    return -1;
}

uint32_t armEntry(RTPOLLSETINTERNAL *pThis, uint32_t i) noexcept
{
    PollSetEntry const &Entry = pThis->aEntries[i];
    if (Entry.enmType == RTHANDLETYPE_PIPE)
        return rtPipePollArm(Entry.Handle.u.hPipe, pThis, Entry.fEvents, &pThis->aPollFds[i]);
    return rtSocketPollArm(Entry.Handle.u.hSocket, pThis, Entry.fEvents, &pThis->aPollFds[i]);
}

uint32_t disarmEntry(RTPOLLSETINTERNAL *pThis, uint32_t i) noexcept
{
    PollSetEntry const &Entry = pThis->aEntries[i];
    if (Entry.enmType == RTHANDLETYPE_PIPE)
        return rtPipePollDisarm(Entry.Handle.u.hPipe, Entry.fEvents, &pThis->aPollFds[i]);
    return rtSocketPollDisarm(Entry.Handle.u.hSocket, Entry.fEvents, &pThis->aPollFds[i]);
}

/** One round with the busy flag held. */
int pollOnce(RTPOLLSETINTERNAL *pThis, uint32_t cMillies, bool fAlertable, uint32_t *pfEvents, uint32_t *pid) noexcept
{
    uint32_t const cHandles = pThis->cHandles;
    if (cHandles == 0)
    {
        if (cMillies == RT_INDEFINITE_WAIT)
            return VERR_DEADLOCK;
        int const rc = RTThreadSleep(cMillies);
        return RT_FAILURE(rc) ? rc : VERR_TIMEOUT;
    }

    for (uint32_t i = 0; i < cHandles; i++)
    {
        uint32_t const fEvents = armEntry(pThis, i);
        if (fEvents == 0)
            continue;
        // Events before the wait: give back what was armed and report them.
        uint32_t const iFound = i;
        while (i-- > 0)
        {
            pThis->aPollFds[i].revents = 0;
            disarmEntry(pThis, i);
        }
        if (fEvents == UINT32_MAX)
            return VERR_INTERNAL_ERROR_4;
        *pfEvents = fEvents;
        *pid = pThis->aEntries[iFound].id;
        return VINF_SUCCESS;
    }

    int rc = rtFdWait(pThis->aPollFds, cHandles, cMillies, fAlertable);
    bool fFound = false;
    for (uint32_t i = 0; i < cHandles; i++)
    {
        uint32_t const fEvents = disarmEntry(pThis, i);
        if (fEvents && !fFound)
        {
            fFound = true;
            *pfEvents = fEvents;
            *pid = pThis->aEntries[i].id;
        }
    }
    if (fFound)
        return VINF_SUCCESS;
    // Woken without events for the entries (a hang-up with data left that nobody asked to read):
    // RTPoll goes round again.
    return rc == VINF_SUCCESS ? VERR_INTERRUPTED : rc;
}

int pollCommon(RTPOLLSETHANDLE hPollSet, uint32_t cMillies, uint32_t *pfEvents, uint32_t *pid, bool fResume) noexcept
{
    RTPOLLSETINTERNAL *pThis = setFromHandle(hPollSet);
    if (!pThis)
        return VERR_INVALID_HANDLE;
    if ((pfEvents && !RT_VALID_PTR(pfEvents)) || (pid && !RT_VALID_PTR(pid)))
        return VERR_INVALID_POINTER;
    SetBusy Busy(pThis);
    if (!Busy.held())
        return VERR_CONCURRENT_ACCESS;

    uint32_t fEvents = 0;
    uint32_t id = UINT32_MAX;
    int rc;
    if (!fResume || cMillies == 0 || cMillies == RT_INDEFINITE_WAIT)
    {
        do
            rc = pollOnce(pThis, cMillies, !fResume, &fEvents, &id);
        while (fResume && rc == VERR_INTERRUPTED);
    }
    else
    {
        uint64_t const uStart = RTTimeMilliTS();
        uint32_t cLeft = cMillies;
        for (;;)
        {
            rc = pollOnce(pThis, cLeft, false, &fEvents, &id);
            if (rc != VERR_INTERRUPTED)
                break;
            uint64_t const cElapsed = RTTimeMilliTS() - uStart;
            if (cElapsed >= cMillies)
            {
                rc = VERR_TIMEOUT;
                break;
            }
            cLeft = cMillies - static_cast<uint32_t>(cElapsed);
        }
    }
    if (pfEvents)
        *pfEvents = RT_SUCCESS(rc) ? fEvents : 0;
    if (pid)
        *pid = id;
    return rc;
}

} // namespace

int RTPollSetCreate(RTPOLLSETHANDLE *phPollSet) noexcept
{
    if (!RT_VALID_PTR(phPollSet))
        return VERR_INVALID_POINTER;
    auto *pThis = new (std::nothrow) RTPOLLSETINTERNAL();
    if (!pThis)
        return VERR_NO_MEMORY;
    for (pollfd &Fd : pThis->aPollFds)
        Fd.fd = -1;
    pThis->u32Magic.store(RTPOLLSET_MAGIC, std::memory_order_release);
    *phPollSet = pThis;
    return VINF_SUCCESS;
}

int RTPollSetDestroy(RTPOLLSETHANDLE hPollSet) noexcept
{
    if (hPollSet == NIL_RTPOLLSETHANDLE)
        return VINF_SUCCESS;
    RTPOLLSETINTERNAL *pThis = setFromHandle(hPollSet);
    if (!pThis)
        return VERR_INVALID_HANDLE;
    bool fExpected = false;
    if (!pThis->fBusy.compare_exchange_strong(fExpected, true, std::memory_order_acquire))
        return VERR_CONCURRENT_ACCESS;
    pThis->u32Magic.store(RTPOLLSET_MAGIC_DEAD);
    delete pThis;
    return VINF_SUCCESS;
}

int RTPollSetAdd(RTPOLLSETHANDLE hPollSet, PCRTHANDLE pHandle, uint32_t fEvents, uint32_t id) noexcept
{
    RTPOLLSETINTERNAL *pThis = setFromHandle(hPollSet);
    if (!pThis)
        return VERR_INVALID_HANDLE;
    if (fEvents == 0 || (fEvents & ~RTPOLL_EVT_VALID_MASK) || id == UINT32_MAX)
        return VERR_INVALID_PARAMETER;
    if (!pHandle)
        return VINF_SUCCESS;
    if (!RT_VALID_PTR(pHandle))
        return VERR_INVALID_POINTER;
    if (pHandle->enmType < RTHANDLETYPE_FILE || pHandle->enmType > RTHANDLETYPE_THREAD)
        return VERR_INVALID_PARAMETER;
    if (pHandle->enmType == RTHANDLETYPE_PIPE && pHandle->u.hPipe == NIL_RTPIPEHANDLE)
        return VINF_SUCCESS;
    if (pHandle->enmType == RTHANDLETYPE_SOCKET && pHandle->u.hSocket == NIL_RTSOCKETHANDLE)
        return VINF_SUCCESS;

    SetBusy Busy(pThis);
    if (!Busy.held())
        return VERR_CONCURRENT_ACCESS;
    if (pHandle->enmType == RTHANDLETYPE_FILE || pHandle->enmType == RTHANDLETYPE_THREAD)
        return VERR_POLL_HANDLE_NOT_POLLABLE;
    int fd;
    int const rc = pHandle->enmType == RTHANDLETYPE_PIPE
                 ? rtPipePollNativeHandle(pHandle->u.hPipe, fEvents, &fd)
                 : rtSocketPollNativeHandle(pHandle->u.hSocket, fEvents, &fd);
    if (RT_FAILURE(rc))
        return rc;
    if (findEntry(pThis, id) >= 0)
        return VERR_POLL_HANDLE_ID_EXISTS;
    if (pThis->cHandles >= RTPOLL_SET_MAX)
        return VERR_POLL_SET_IS_FULL;

    for (uint32_t i = 0; i < pThis->cHandles; i++)
        if (sameHandle(pThis->aEntries[i], pHandle->enmType, *pHandle))
            pThis->aEntries[i].fFinalEntry = false;
    PollSetEntry &Entry = pThis->aEntries[pThis->cHandles];
    Entry.enmType = pHandle->enmType;
    Entry.id = id;
    Entry.fEvents = fEvents;
    Entry.fFinalEntry = true;
    Entry.Handle = *pHandle;
    pThis->aPollFds[pThis->cHandles].fd = fd;
    pThis->cHandles++;
    return VINF_SUCCESS;
}

int RTPollSetAddPipe(RTPOLLSETHANDLE hPollSet, RTPIPEHANDLE hPipe, uint32_t fEvents, uint32_t id) noexcept
{
    RTHANDLE Handle;
    Handle.enmType = RTHANDLETYPE_PIPE;
    Handle.u.uInt = 0;
    Handle.u.hPipe = hPipe;
    return RTPollSetAdd(hPollSet, &Handle, fEvents, id);
}

int RTPollSetAddSocket(RTPOLLSETHANDLE hPollSet, RTSOCKETHANDLE hSocket, uint32_t fEvents, uint32_t id) noexcept
{
    RTHANDLE Handle;
    Handle.enmType = RTHANDLETYPE_SOCKET;
    Handle.u.uInt = 0;
    Handle.u.hSocket = hSocket;
    return RTPollSetAdd(hPollSet, &Handle, fEvents, id);
}

int RTPollSetRemove(RTPOLLSETHANDLE hPollSet, uint32_t id) noexcept
{
    RTPOLLSETINTERNAL *pThis = setFromHandle(hPollSet);
    if (!pThis)
        return VERR_INVALID_HANDLE;
    if (id == UINT32_MAX)
        return VERR_INVALID_PARAMETER;
    SetBusy Busy(pThis);
    if (!Busy.held())
        return VERR_CONCURRENT_ACCESS;
    int const i = findEntry(pThis, id);
    if (i < 0)
        return VERR_POLL_HANDLE_ID_NOT_FOUND;

    PollSetEntry const Removed = pThis->aEntries[i];
    uint32_t const cAfter = pThis->cHandles - static_cast<uint32_t>(i) - 1;
    for (uint32_t j = 0; j < cAfter; j++)
    {
        pThis->aEntries[i + j] = pThis->aEntries[i + j + 1];
        pThis->aPollFds[i + j] = pThis->aPollFds[i + j + 1];
    }
    pThis->cHandles--;
    pThis->aPollFds[pThis->cHandles].fd = -1;
    if (Removed.fFinalEntry)
        for (int j = i - 1; j >= 0; j--)
            if (sameHandle(pThis->aEntries[j], Removed.enmType, Removed.Handle))
            {
                pThis->aEntries[j].fFinalEntry = true;
                break;
            }
    return VINF_SUCCESS;
}

int RTPollSetQueryHandle(RTPOLLSETHANDLE hPollSet, uint32_t id, PRTHANDLE pHandle) noexcept
{
    RTPOLLSETINTERNAL *pThis = setFromHandle(hPollSet);
    if (!pThis)
        return VERR_INVALID_HANDLE;
    if (id == UINT32_MAX)
        return VERR_INVALID_PARAMETER;
    if (pHandle && !RT_VALID_PTR(pHandle))
        return VERR_INVALID_POINTER;
    SetBusy Busy(pThis);
    if (!Busy.held())
        return VERR_CONCURRENT_ACCESS;
    int const i = findEntry(pThis, id);
    if (i < 0)
        return VERR_POLL_HANDLE_ID_NOT_FOUND;
    if (pHandle)
        *pHandle = pThis->aEntries[i].Handle;
    return VINF_SUCCESS;
}

uint32_t RTPollSetGetCount(RTPOLLSETHANDLE hPollSet) noexcept
{
    RTPOLLSETINTERNAL *pThis = setFromHandle(hPollSet);
    if (!pThis)
        return UINT32_MAX;
    SetBusy Busy(pThis);
    if (!Busy.held())
        return UINT32_MAX;
    return pThis->cHandles;
}

int RTPollSetEventsChange(RTPOLLSETHANDLE hPollSet, uint32_t id, uint32_t fEvents) noexcept
{
    RTPOLLSETINTERNAL *pThis = setFromHandle(hPollSet);
    if (!pThis)
        return VERR_INVALID_HANDLE;
    if (id == UINT32_MAX || fEvents == 0 || (fEvents & ~RTPOLL_EVT_VALID_MASK))
        return VERR_INVALID_PARAMETER;
    SetBusy Busy(pThis);
    if (!Busy.held())
        return VERR_CONCURRENT_ACCESS;
    int const i = findEntry(pThis, id);
    if (i < 0)
        return VERR_POLL_HANDLE_ID_NOT_FOUND;
    pThis->aEntries[i].fEvents = fEvents;
    return VINF_SUCCESS;
}

int RTPoll(RTPOLLSETHANDLE hPollSet, uint32_t cMillies, uint32_t *pfEvents, uint32_t *pid) noexcept
{
    return pollCommon(hPollSet, cMillies, pfEvents, pid, true);
}

int RTPollNoResume(RTPOLLSETHANDLE hPollSet, uint32_t cMillies, uint32_t *pfEvents, uint32_t *pid) noexcept
{
    return pollCommon(hPollSet, cMillies, pfEvents, pid, false);
}
