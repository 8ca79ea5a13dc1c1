// Window procedures, thread queues, timers, registered messages and events of the guest window
// system. A thread's queue holds posted messages and calls sent from other threads; a thread
// answers sent calls whenever it takes messages, so a sender waits for the window's own thread
// as the window procedure expects.
//
// Linux notes:
// - Thread ids are the window system's own numbers, given to each thread on first use.
// - Named events live in the process: every program of a test session is a thread of it, so
//   the session's event names are kept there and reach no other user (security attributes
//   are taken as given and not applied).
#include "winsys-state.h"

#include <algorithm>
#include <atomic>
#include <chrono>

struct GuestEvent
{
    bool fManual = false;
    bool fSignalled = false;
    std::string strName;
    int cRefs = 1;
};

struct WinsysState::SentCall
{
    HWND hWnd;
    uint32_t uMsg;
    uintptr_t wParam;
    intptr_t lParam;
    bool fDone = false;
    intptr_t iResult = 0;
};

namespace {

thread_local uint64_t t_idThread = 0;
thread_local uint32_t t_uLastError = 0;
std::atomic<uint64_t> g_idNextThread{ 1 };

uint64_t winuserThread()
{
    if (!t_idThread)
        t_idThread = g_idNextThread++;
    return t_idThread;
}

/** The calling thread's message queue, which goes when the thread ends. */
struct ThreadQueue
{
    uint64_t idThread = 0;
    ~ThreadQueue()
    {
        if (!idThread)
            return;
        WinsysState &s = winsys();
        std::lock_guard<std::mutex> guard(s.lock);
        s.threadQueues.erase(idThread);
        s.queues.erase(idThread);
        winsysInputGone(idThread);
    }
};
thread_local ThreadQueue t_queue;

/** Gives the calling thread its queue if it has none (the lock held); its number. */
uint64_t winuserOwnQueue()
{
    uint64_t const idThread = winuserThread();
    if (!t_queue.idThread)
    {
        t_queue.idThread = idThread;
        winsys().threadQueues.insert(idThread);
    }
    return idThread;
}

uint64_t winuserNowMs()
{
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

WNDPROC winuserProc(HWND hWnd)
{
    std::lock_guard<std::mutex> guard(winsys().lock);
    return winsysKnownWindow(hWnd) ? hWnd->pfnProc : nullptr;
}

intptr_t winuserCall(HWND hWnd, uint32_t uMsg, uintptr_t wParam, intptr_t lParam)
{
    WNDPROC const pfn = winuserProc(hWnd);
    return pfn ? pfn(hWnd, uMsg, wParam, lParam) : 0;
}

/** Answers the calls other threads sent to this thread's windows (the lock held; released
 *  while a procedure runs). */
void winuserAnswerSent(std::unique_lock<std::mutex> &lock, uint64_t idThread)
{
    WinsysState &s = winsys();
    for (;;)
    {
        auto &queue = s.queues[idThread];
        auto it = std::find_if(queue.begin(), queue.end(), [](const WinsysState::QueuedMsg &q) { return q.pSent != nullptr; });
        if (it == queue.end())
            return;
        std::shared_ptr<WinsysState::SentCall> pSent = it->pSent;
        queue.erase(it);
        WNDPROC const pfn = winsysKnownWindow(pSent->hWnd) ? pSent->hWnd->pfnProc : nullptr;
        lock.unlock();
        intptr_t const iResult = pfn ? pfn(pSent->hWnd, pSent->uMsg, pSent->wParam, pSent->lParam) : 0;
        lock.lock();
        pSent->iResult = iResult;
        pSent->fDone = true;
        s.cvChanged.notify_all();
    }
}

/** Whether a posted message or a due timer waits for the thread (the lock held); the time of
 *  its next timer otherwise, in msNext. */
bool winuserInputWaits(uint64_t idThread, uint64_t msNow, uint64_t &msNext)
{
    WinsysState &s = winsys();
    auto it = s.queues.find(idThread);
    if (it != s.queues.end() && !it->second.empty())
        return true;
    msNext = UINT64_MAX;
    for (const WinsysState::Timer &t : s.timers)
        if (t.hWnd->idThread == idThread)
        {
            if (t.msDue <= msNow)
                return true;
            msNext = std::min(msNext, t.msDue);
        }
    return false;
}

/** Answers sent calls, then takes the thread's first posted message or due timer matching the
 *  filter (the lock held). False when none waits; msNext is then the time of the thread's next
 *  timer (UINT64_MAX: none). */
bool winuserTake(std::unique_lock<std::mutex> &lock, uint64_t idThread, MSG *pMsg, HWND hWnd, uint32_t uMin,
                 uint32_t uMax, uint32_t fRemove, uint64_t &msNext)
{
    WinsysState &s = winsys();
    winuserAnswerSent(lock, idThread);
    auto const matches = [&](const MSG &m) {
        return (!hWnd || m.hwnd == hWnd) && ((!uMin && !uMax) || m.message == WM_QUIT || (m.message >= uMin && m.message <= uMax));
    };
    auto &queue = s.queues[idThread];
    for (auto it = queue.begin(); it != queue.end(); ++it)
        if (!it->pSent && matches(it->msg))
        {
            *pMsg = it->msg;
            if (fRemove & PM_REMOVE)
                queue.erase(it);
            return true;
        }
    uint64_t const msNow = winuserNowMs();
    msNext = UINT64_MAX;
    for (WinsysState::Timer &t : s.timers)
    {
        MSG const m{ t.hWnd, WM_TIMER, t.id, 0 };
        if (t.hWnd->idThread != idThread || !matches(m))
            continue;
        if (t.msDue <= msNow)
        {
            *pMsg = m;
            if (fRemove & PM_REMOVE)
                t.msDue = msNow + t.cMs;
            return true;
        }
        msNext = std::min(msNext, t.msDue);
    }
    return false;
}

GuestEvent *winuserEvent(HANDLE h)
{
    auto *pEvent = static_cast<GuestEvent *>(h);
    return winsys().events.count(pEvent) ? pEvent : nullptr;
}

bool winuserTakeSignal(HANDLE h)
{
    GuestEvent *pEvent = winuserEvent(h);
    if (!pEvent || !pEvent->fSignalled)
        return false;
    if (!pEvent->fManual)
        pEvent->fSignalled = false;
    return true;
}

} // namespace

uint64_t winsysThread()
{
    return winuserThread();
}

/** Sends a message to a window and waits up to cMs (INFINITE: no limit) for its thread's answer.
 *  False when the window is gone or the time ran out. */
bool winsysSend(HWND hWnd, uint32_t uMsg, uintptr_t wParam, intptr_t lParam, uint32_t cMs, intptr_t *piResult)
{
    WinsysState &s = winsys();
    std::unique_lock<std::mutex> lock(s.lock);
    if (!winsysKnownWindow(hWnd) || !hWnd->pfnProc)
        return false;
    if (hWnd->idThread == winuserThread())
    {
        WNDPROC const pfn = hWnd->pfnProc;
        lock.unlock();
        *piResult = pfn(hWnd, uMsg, wParam, lParam);
        return true;
    }
    auto pSent = std::make_shared<WinsysState::SentCall>(WinsysState::SentCall{ hWnd, uMsg, wParam, lParam });
    s.queues[hWnd->idThread].push_back(WinsysState::QueuedMsg{ MSG{ hWnd, uMsg, wParam, lParam }, pSent });
    s.cvChanged.notify_all();
    auto const until = [&] { return pSent->fDone || !winsysKnownWindow(hWnd); };
    if (cMs == INFINITE)
        s.cvChanged.wait(lock, until);
    else
        s.cvChanged.wait_for(lock, std::chrono::milliseconds(cMs), until);
    *piResult = pSent->iResult;
    return pSent->fDone;
}

extern "C" {

uint16_t RegisterClassA(const WNDCLASSA *pClass)
{
    std::lock_guard<std::mutex> guard(winsys().lock);
    WinsysState &s = winsys();
    if (!pClass || !pClass->lpszClassName || s.classes.count(pClass->lpszClassName))
    {
        t_uLastError = ERROR_CLASS_ALREADY_EXISTS;
        return 0;
    }
    std::string const name = pClass->lpszClassName;
    s.classes[name] = *pClass;
    return static_cast<uint16_t>(0xC000 + s.classes.size());
}

BOOL UnregisterClassA(const char *pszClass, HINSTANCE)
{
    std::lock_guard<std::mutex> guard(winsys().lock);
    return pszClass && winsys().classes.erase(pszClass) ? 1 : 0;
}

BOOL GetClassInfoA(HINSTANCE, const char *pszClass, WNDCLASSA *pClass)
{
    std::lock_guard<std::mutex> guard(winsys().lock);
    WinsysState &s = winsys();
    auto it = pszClass ? s.classes.find(pszClass) : s.classes.end();
    if (it == s.classes.end() || !pClass)
    {
        t_uLastError = ERROR_CLASS_DOES_NOT_EXIST;
        return 0;
    }
    *pClass = it->second;
    pClass->lpszClassName = it->first.c_str();
    return 1;
}

HWND CreateWindowExA(uint32_t fExStyle, const char *pszClass, const char *pszTitle, uint32_t fStyle, int x, int y,
                     int cx, int cy, HWND hParent, void *, HINSTANCE, void *)
{
    HWND hWnd = nullptr;
    {
        std::lock_guard<std::mutex> guard(winsys().lock);
        WinsysState &s = winsys();
        auto it = pszClass ? s.classes.find(pszClass) : s.classes.end();
        if (it == s.classes.end())
        {
            t_uLastError = ERROR_INVALID_WINDOW_HANDLE;
            return nullptr;
        }
        auto pWnd = std::make_unique<GuestWindow>();
        pWnd->rcClient = RECT{ x, y, x + cx, y + cy };
        pWnd->strClass = it->first;
        pWnd->strTitle = pszTitle ? pszTitle : "";
        pWnd->pfnProc = it->second.lpfnWndProc;
        pWnd->fShown = (fStyle & WS_VISIBLE) != 0;
        pWnd->hParent = hParent;
        pWnd->idThread = winuserOwnQueue();
        pWnd->fStyle = fStyle;
        pWnd->fExStyle = fExStyle;
        hWnd = pWnd.get();
        s.all.push_back(std::move(pWnd));
        s.windows.insert(hWnd);
    }
    if (winuserCall(hWnd, WM_CREATE, 0, 0) == -1)
    {
        DestroyWindow(hWnd);
        return nullptr;
    }
    winsysDesktopPublish();
    return hWnd;
}

BOOL DestroyWindow(HWND hWnd)
{
    if (!winuserProc(hWnd))
        return 0;
    winsysClipboardWindowGone(hWnd);
    winuserCall(hWnd, WM_DESTROY, 0, 0);
    {
        std::lock_guard<std::mutex> guard(winsys().lock);
        WinsysState &s = winsys();
        if (!s.windows.erase(hWnd))
            return 0;
        std::erase_if(s.timers, [&](const WinsysState::Timer &t) { return t.hWnd == hWnd; });
        std::erase_if(s.queues[hWnd->idThread],
                      [&](const WinsysState::QueuedMsg &q) { return q.msg.hwnd == hWnd && !q.pSent; });
        for (HDC hDc : s.dcs)
            if (hDc->hWnd == hWnd)
                hDc->hWnd = nullptr;
        s.cvChanged.notify_all();   // senders waiting for the window give up
    }
    winsysDesktopPublish();
    return 1;
}

HWND FindWindowExA(HWND hParent, HWND hAfter, const char *pszClass, const char *pszTitle)
{
    std::lock_guard<std::mutex> guard(winsys().lock);
    WinsysState &s = winsys();
    bool fPast = hAfter == nullptr;
    for (const auto &pWnd : s.all)
    {
        HWND const h = pWnd.get();
        if (!fPast)
        {
            fPast = h == hAfter;
            continue;
        }
        if (s.windows.count(h) && h->pfnProc && h->hParent == hParent && (!pszClass || h->strClass == pszClass)
            && (!pszTitle || h->strTitle == pszTitle))
            return h;
    }
    return nullptr;
}

HWND FindWindowA(const char *pszClass, const char *pszTitle)
{
    return FindWindowExA(nullptr, nullptr, pszClass, pszTitle);
}

intptr_t DefWindowProcA(HWND, uint32_t, uintptr_t, intptr_t)
{
    return 0;
}

BOOL PostMessageA(HWND hWnd, uint32_t uMsg, uintptr_t wParam, intptr_t lParam)
{
    std::lock_guard<std::mutex> guard(winsys().lock);
    WinsysState &s = winsys();
    bool fPosted = false;
    for (HWND h : s.windows)
        if (h->pfnProc && (h == hWnd || (hWnd == HWND_BROADCAST && !h->hParent)))
        {
            s.queues[h->idThread].push_back(WinsysState::QueuedMsg{ MSG{ h, uMsg, wParam, lParam }, nullptr });
            fPosted = true;
        }
    s.cvChanged.notify_all();
    return fPosted || hWnd == HWND_BROADCAST ? 1 : 0;
}

void PostQuitMessage(int iExitCode)
{
    std::lock_guard<std::mutex> guard(winsys().lock);
    winsys().queues[winuserOwnQueue()].push_back(
        WinsysState::QueuedMsg{ MSG{ nullptr, WM_QUIT, static_cast<uintptr_t>(iExitCode), 0 }, nullptr });
    winsys().cvChanged.notify_all();
}

intptr_t SendMessageA(HWND hWnd, uint32_t uMsg, uintptr_t wParam, intptr_t lParam)
{
    intptr_t iResult = 0;
    winsysSend(hWnd, uMsg, wParam, lParam, INFINITE, &iResult);
    return iResult;
}

BOOL PeekMessageA(MSG *pMsg, HWND hWnd, uint32_t uMin, uint32_t uMax, uint32_t fRemove)
{
    std::unique_lock<std::mutex> lock(winsys().lock);
    uint64_t msNext = 0;
    return winuserTake(lock, winuserOwnQueue(), pMsg, hWnd, uMin, uMax, fRemove, msNext) ? 1 : 0;
}

BOOL GetMessageW(MSG *pMsg, HWND hWnd, uint32_t uMin, uint32_t uMax)
{
    WinsysState &s = winsys();
    std::unique_lock<std::mutex> lock(s.lock);
    uint64_t const idThread = winuserOwnQueue();
    if (!pMsg || (hWnd && !winsysKnownWindow(hWnd)))
    {
        t_uLastError = ERROR_INVALID_WINDOW_HANDLE;
        return -1;
    }
    uint64_t msNext = UINT64_MAX;
    while (!winuserTake(lock, idThread, pMsg, hWnd, uMin, uMax, PM_REMOVE, msNext))
    {
        if (msNext == UINT64_MAX)
            s.cvChanged.wait(lock);
        else
            s.cvChanged.wait_for(lock, std::chrono::milliseconds(msNext - std::min(msNext, winuserNowMs())));
    }
    return pMsg->message == WM_QUIT ? 0 : 1;
}

uint32_t GetCurrentThreadId()
{
    return static_cast<uint32_t>(winuserThread());
}

BOOL PostThreadMessageA(uint32_t idThread, uint32_t uMsg, uintptr_t wParam, intptr_t lParam)
{
    std::lock_guard<std::mutex> guard(winsys().lock);
    WinsysState &s = winsys();
    if (!s.threadQueues.count(idThread))
    {
        t_uLastError = ERROR_INVALID_THREAD_ID;
        return 0;
    }
    s.queues[idThread].push_back(WinsysState::QueuedMsg{ MSG{ nullptr, uMsg, wParam, lParam }, nullptr });
    s.cvChanged.notify_all();
    return 1;
}

BOOL TranslateMessage(const MSG *)
{
    return 0;
}

intptr_t DispatchMessageA(const MSG *pMsg)
{
    return pMsg && pMsg->hwnd ? winuserCall(pMsg->hwnd, pMsg->message, pMsg->wParam, pMsg->lParam) : 0;
}

uintptr_t SetTimer(HWND hWnd, uintptr_t idTimer, uint32_t cMs, void *)
{
    std::lock_guard<std::mutex> guard(winsys().lock);
    WinsysState &s = winsys();
    if (!winsysKnownWindow(hWnd))
        return 0;
    std::erase_if(s.timers, [&](const WinsysState::Timer &t) { return t.hWnd == hWnd && t.id == idTimer; });
    s.timers.push_back(WinsysState::Timer{ hWnd, idTimer, cMs, winuserNowMs() + cMs });
    s.cvChanged.notify_all();
    return idTimer ? idTimer : 1;
}

BOOL KillTimer(HWND hWnd, uintptr_t idTimer)
{
    std::lock_guard<std::mutex> guard(winsys().lock);
    return std::erase_if(winsys().timers, [&](const WinsysState::Timer &t) { return t.hWnd == hWnd && t.id == idTimer; }) ? 1 : 0;
}

uint32_t RegisterWindowMessageA(const char *pszName)
{
    if (!pszName || !*pszName)
        return 0;
    std::lock_guard<std::mutex> guard(winsys().lock);
    auto &names = winsys().registeredMessages;
    auto it = names.find(pszName);
    if (it == names.end())
        it = names.emplace(pszName, static_cast<uint32_t>(0xC000 + names.size())).first;
    return it->second;
}

HANDLE CreateEventA(void *, BOOL fManualReset, BOOL fInitialState, const char *pszName)
{
    std::lock_guard<std::mutex> guard(winsys().lock);
    WinsysState &s = winsys();
    t_uLastError = 0;
    if (pszName && *pszName)
    {
        auto it = s.namedEvents.find(pszName);
        if (it != s.namedEvents.end())
        {
            it->second->cRefs++;
            t_uLastError = ERROR_ALREADY_EXISTS;
            return it->second;
        }
    }
    auto *pEvent = new GuestEvent{ fManualReset != 0, fInitialState != 0, pszName ? pszName : "", 1 };
    s.events.insert(pEvent);
    if (!pEvent->strName.empty())
        s.namedEvents[pEvent->strName] = pEvent;
    return pEvent;
}

BOOL SetEvent(HANDLE h)
{
    std::lock_guard<std::mutex> guard(winsys().lock);
    GuestEvent *const hEvent = winuserEvent(h);
    if (!hEvent)
        return 0;
    hEvent->fSignalled = true;
    winsys().cvChanged.notify_all();
    return 1;
}

BOOL ResetEvent(HANDLE h)
{
    std::lock_guard<std::mutex> guard(winsys().lock);
    GuestEvent *const hEvent = winuserEvent(h);
    if (!hEvent)
        return 0;
    hEvent->fSignalled = false;
    return 1;
}

BOOL CloseHandle(HANDLE h)
{
    std::lock_guard<std::mutex> guard(winsys().lock);
    WinsysState &s = winsys();
    GuestEvent *const hEvent = winuserEvent(h);
    if (!hEvent)
        return 0;
    if (--hEvent->cRefs == 0)
    {
        if (!hEvent->strName.empty())
            s.namedEvents.erase(hEvent->strName);
        s.events.erase(hEvent);
        delete hEvent;
    }
    return 1;
}

uint32_t WaitForSingleObject(HANDLE hEvent, uint32_t cMs)
{
    return MsgWaitForMultipleObjectsEx(1, &hEvent, cMs, 0, 0);
}

uint32_t MsgWaitForMultipleObjectsEx(uint32_t cHandles, const HANDLE *pahHandles, uint32_t cMs, uint32_t fWakeMask, uint32_t)
{
    WinsysState &s = winsys();
    uint64_t const idThread = winuserThread();
    std::unique_lock<std::mutex> lock(s.lock);
    for (uint32_t i = 0; i < cHandles; i++)
        if (!winuserEvent(pahHandles[i]))
            return WAIT_FAILED;
    if (fWakeMask)
        winuserOwnQueue();
    uint64_t const msDeadline = cMs == INFINITE ? UINT64_MAX : winuserNowMs() + cMs;
    for (;;)
    {
        for (uint32_t i = 0; i < cHandles; i++)
            if (winuserTakeSignal(pahHandles[i]))
                return WAIT_OBJECT_0 + i;
        uint64_t const msNow = winuserNowMs();
        uint64_t msNext = UINT64_MAX;
        if (fWakeMask)
        {
            if (winuserInputWaits(idThread, msNow, msNext))
                return WAIT_OBJECT_0 + cHandles;
        }
        if (msNow >= msDeadline)
            return WAIT_TIMEOUT;
        uint64_t const msWake = std::min(msDeadline, msNext);
        if (msWake == UINT64_MAX)
            s.cvChanged.wait(lock);
        else
            s.cvChanged.wait_for(lock, std::chrono::milliseconds(msWake - msNow));
    }
}

uint32_t GetLastError()
{
    return t_uLastError;
}

void SetLastError(uint32_t uError)
{
    t_uLastError = uError;
}

} // extern "C"

namespace guestgl {

bool TestWindowExists(HWND hWnd)
{
    std::lock_guard<std::mutex> guard(winsys().lock);
    return winsysKnownWindow(hWnd);
}

uint32_t TestTimerCount(HWND hWnd)
{
    std::lock_guard<std::mutex> guard(winsys().lock);
    return static_cast<uint32_t>(std::count_if(winsys().timers.begin(), winsys().timers.end(),
                                               [&](const WinsysState::Timer &t) { return t.hWnd == hWnd; }));
}

} // namespace guestgl
