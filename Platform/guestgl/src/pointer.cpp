// The pointer of the guest window system: its position, the window under it, and the show
// count of each thread's input state, which attached threads share.
//
// Linux notes:
// - Nothing is drawn: a redraw is counted when the input state that draws the pointer (that of
//   the window under it) shows it again.
#include "winsys-state.h"

#include <unistd.h>

namespace {

/** A thread that used its input state: the state and its attachments go when it ends. */
struct PointerThread
{
    uint64_t idThread = 0;
    ~PointerThread()
    {
        if (!idThread)
            return;
        std::lock_guard<std::mutex> guard(winsys().lock);
        winsysInputGone(idThread);
    }
};
thread_local PointerThread t_pointer;

/** The calling thread's number, kept for the cleanup at its end. */
uint64_t pointerSelf()
{
    t_pointer.idThread = winsysThread();
    return t_pointer.idThread;
}

/** The thread whose input state the thread uses (the lock held). */
uint64_t pointerInputOf(const WinsysState &s, uint64_t idThread)
{
    auto const it = s.inputAttached.find(idThread);
    return it == s.inputAttached.end() ? idThread : it->second;
}

bool pointerInside(const RECT &rc, POINT pt)
{
    return pt.x >= rc.left && pt.x < rc.right && pt.y >= rc.top && pt.y < rc.bottom;
}

/** The window under the point (the lock held). */
HWND pointerWindowAt(const WinsysState &s, POINT pt)
{
    HWND hBelowTopmost = nullptr;
    for (auto it = s.all.rbegin(); it != s.all.rend(); ++it)
    {
        HWND const h = it->get();
        if (h->hParent || !h->fShown || (h->fStyle & WS_DISABLED) || !s.windows.count(h) || !pointerInside(h->rcClient, pt))
            continue;
        if (h->fExStyle & WS_EX_TOPMOST)
            return h;
        if (!hBelowTopmost)
            hBelowTopmost = h;
    }
    return hBelowTopmost;
}

} // namespace

void winsysInputGone(uint64_t idThread)
{
    WinsysState &s = winsys();
    s.showCounts.erase(idThread);
    std::erase_if(s.inputAttached, [&](const auto &a) { return a.first == idThread || a.second == idThread; });
}

extern "C" {

BOOL GetCursorPos(POINT *pPoint)
{
    if (!pPoint)
        return 0;
    std::lock_guard<std::mutex> guard(winsys().lock);
    *pPoint = winsys().ptCursor;
    return 1;
}

BOOL SetCursorPos(int x, int y)
{
    std::lock_guard<std::mutex> guard(winsys().lock);
    winsys().ptCursor = POINT{ x, y };
    return 1;
}

HWND WindowFromPoint(POINT pt)
{
    std::lock_guard<std::mutex> guard(winsys().lock);
    return pointerWindowAt(winsys(), pt);
}

uint32_t GetWindowThreadProcessId(HWND hWnd, uint32_t *pidProcess)
{
    std::lock_guard<std::mutex> guard(winsys().lock);
    if (!winsysKnownWindow(hWnd))
        return 0;
    if (pidProcess)
        *pidProcess = static_cast<uint32_t>(getpid());
    return static_cast<uint32_t>(hWnd->idThread);
}

BOOL AttachThreadInput(uint32_t idAttach, uint32_t idAttachTo, BOOL fAttach)
{
    WinsysState &s = winsys();
    uint64_t const idSelf = pointerSelf();
    std::lock_guard<std::mutex> guard(s.lock);
    // Only the caller's own input, or that of a thread with a queue (which cleans up at its end).
    bool fValid = idAttach && idAttach != idAttachTo && s.threadQueues.count(idAttachTo)
        && (idAttach == idSelf || s.threadQueues.count(idAttach));
    if (fValid && fAttach)
        s.inputAttached[idAttach] = idAttachTo;
    else if (fValid)
    {
        auto const it = s.inputAttached.find(idAttach);
        fValid = it != s.inputAttached.end() && it->second == idAttachTo;
        if (fValid)
            s.inputAttached.erase(it);
    }
    if (!fValid)
        SetLastError(ERROR_INVALID_PARAMETER);
    return fValid;
}

int ShowCursor(BOOL fShow)
{
    WinsysState &s = winsys();
    uint64_t const idSelf = pointerSelf();
    std::lock_guard<std::mutex> guard(s.lock);
    uint64_t const idInput = pointerInputOf(s, idSelf);
    int &cShow = s.showCounts[idInput];
    cShow += fShow ? 1 : -1;
    if (fShow && cShow == 0)
    {
        HWND const hUnder = pointerWindowAt(s, s.ptCursor);
        if (hUnder && pointerInputOf(s, hUnder->idThread) == idInput)
            s.cPointerRedraws++;
    }
    return cShow;
}

} // extern "C"

namespace guestgl {

uint32_t TestPointerRedraws()
{
    std::lock_guard<std::mutex> guard(winsys().lock);
    return winsys().cPointerRedraws;
}

int TestShowCount(uint32_t idThread)
{
    std::lock_guard<std::mutex> guard(winsys().lock);
    auto const it = winsys().showCounts.find(idThread);
    return it == winsys().showCounts.end() ? 0 : it->second;
}

uint32_t TestInputAttachments()
{
    std::lock_guard<std::mutex> guard(winsys().lock);
    return static_cast<uint32_t>(winsys().inputAttached.size());
}

} // namespace guestgl
