// The adapter's worker thread: it owns the hidden windows the back end renders to, because the
// runtime's calling threads do not take window messages. Callers hand it one work item at a
// time and wait until it ran.
//
// Linux notes:
// - Windows, classes and thread message queues are those of the guest window system.
#include "QuilDispD3DWorker.h"

#include <guestgl/winuser.h>

#include <rt/err.h>
#include <rt/log.h>

#include <cerrno>
#include <cstdint>
#include <new>
#include <thread>

using HRESULT = int32_t;
constexpr HRESULT kFail = static_cast<HRESULT>(0x80004005);

namespace {

// Lies above WM_APP (0x8000), in the range the window system leaves to applications, so it
// collides with no system message.
constexpr uint32_t kMsgWorkItem = 0x8001;
constexpr const char kszClass[] = "QuilDispD3DWindow";

// Lives on the stack of the waiting caller; the queue carries just its address, so the caller must
// not return before the item ran.
struct WorkItem
{
    HRESULT (*pfn)(void *pvArg);
    void *pvArg;
};

void workerMain(UmdWorker *pWorker) noexcept
{
    MSG msg;
    // Has to come before the signal below: posting to a thread that has no message queue fails,
    // and the creator may post as soon as it wakes.
    PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE);   // makes the queue
    pWorker->idThread = GetCurrentThreadId();
    RTSemEventSignal(pWorker->hEvent);
    for (;;)
    {
        // Gives 0 for WM_QUIT, which is how quilDispWorkerStop ends the loop, and -1 for an error.
        BOOL const r = GetMessageW(&msg, nullptr, 0, 0);
        if (r == 0 || r == -1)
            break;
        // A message posted to the thread has no window. One with the same number sent to a window
        // goes on to the dispatch below.
        if (msg.message == kMsgWorkItem && !msg.hwnd)
        {
            auto *pItem = reinterpret_cast<WorkItem *>(msg.lParam);
            // The return value is dropped here; the item's own function has to store its result
            // where the caller can read it, and do so before the signal.
            pItem->pfn(pItem->pvArg);
            RTSemEventSignal(pWorker->hEvent);
            continue;
        }
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
}

/** Runs the item on the worker; its result, or E_FAIL when it was not run. */
HRESULT runOnWorker(UmdWorker *pWorker, HRESULT (*pfn)(void *), void *pvArg) noexcept
{
    // Pairs the caller's function with a place for its result, which starts as a failure.
    struct Call
    {
        HRESULT (*pfn)(void *);
        void *pvArg;
        HRESULT hr;
    } call{pfn, pvArg, kFail};
    WorkItem item{[](void *pv) {
                      auto *p = static_cast<Call *>(pv);
                      p->hr = p->pfn(p->pvArg);
                      return p->hr;
                  },
                  &call};
    // Held across post and wait, because the one event serves every caller: it keeps a second
    // caller from taking the first one's signal. A function running on the worker must not come
    // through here, as it would wait for its own thread.
    RTCritSectEnter(&pWorker->Lock);
    HRESULT hr = kFail;
    if (PostThreadMessageA(pWorker->idThread, kMsgWorkItem, 0, reinterpret_cast<intptr_t>(&item))
        && RT_SUCCESS(RTSemEventWait(pWorker->hEvent, RT_INDEFINITE_WAIT)))
        hr = call.hr;
    RTCritSectLeave(&pWorker->Lock);
    return hr;
}

intptr_t windowProc(HWND hWnd, uint32_t uMsg, uintptr_t wParam, intptr_t lParam)
{
    switch (uMsg)
    {
        // Answered here so that the default handling of WM_CLOSE, which destroys the window, does
        // not run; windows go through destroyWindow instead.
        case WM_DESTROY:
        case WM_CLOSE:
        case WM_NCHITTEST:
            return 0;
        default:
            return DefWindowProcA(hWnd, uMsg, wParam, lParam);
    }
}

struct CreateArgs
{
    uint32_t cx, cy;
    HWND hWnd;
};

HRESULT createWindow(void *pv) noexcept
{
    auto *p = static_cast<CreateArgs *>(pv);
    WNDCLASSA wc{};
    // The class outlives the windows, so the first window registers it and later ones find it.
    if (!GetClassInfoA(nullptr, kszClass, &wc))
    {
        wc = WNDCLASSA{CS_OWNDC, windowProc, nullptr, 0, kszClass};
        if (!RegisterClassA(&wc))
            return kFail;
    }
    p->hWnd = CreateWindowExA(WS_EX_TOOLWINDOW, kszClass, kszClass, WS_POPUP | WS_DISABLED | WS_CLIPSIBLINGS | WS_CLIPCHILDREN,
                              0, 0, int(p->cx), int(p->cy), nullptr, nullptr, nullptr, nullptr);
    return p->hWnd ? 0 : kFail;
}

// Has to run on the worker, since the window system lets a window be destroyed just by the thread
// that created it.
HRESULT destroyWindow(void *pv) noexcept
{
    return DestroyWindow(static_cast<HWND>(pv)) ? 0 : kFail;
}

} // namespace

int32_t QuilDispWorkerCreate(UmdWorker *pWorker) noexcept
{
    *pWorker = UmdWorker{};
    if (RT_FAILURE(RTCritSectInit(&pWorker->Lock)))
        return kFail;
    if (RT_FAILURE(RTSemEventCreate(&pWorker->hEvent)))
    {
        RTCritSectDelete(&pWorker->Lock);
        return kFail;
    }
    std::thread *pThread = nullptr;
    try
    {
        pThread = new std::thread(workerMain, pWorker);
    }
    catch (...)
    {
        RTLogBackdoorPrintf("QuilDispWorkerCreate: CreateThread failed, winErr = (%d)\n", errno);
        RTSemEventDestroy(pWorker->hEvent);
        RTCritSectDelete(&pWorker->Lock);
        *pWorker = UmdWorker{};
        return kFail;
    }
    pWorker->pThread = pThread;
    // The first signal means that idThread is set and the queue exists; before that, runOnWorker
    // would have no thread to post to.
    RTSemEventWait(pWorker->hEvent, RT_INDEFINITE_WAIT);
    return 0;
}

int32_t quilDispWorkerStop(UmdWorker *pWorker) noexcept
{
    auto *pThread = static_cast<std::thread *>(pWorker->pThread);
    if (!pThread)
        return kFail;
    HRESULT hr = PostThreadMessageA(pWorker->idThread, WM_QUIT, 0, 0) ? 0 : kFail;
    if (hr == 0)
    {
        // The worker signals the event and reads its queue until it ends, so the join comes before
        // the event and the lock are freed.
        pThread->join();
        delete pThread;
        pWorker->pThread = nullptr;
    }
    else
        return hr;   // a thread that cannot be told to end keeps what it uses
    if (RT_FAILURE(RTSemEventDestroy(pWorker->hEvent)))
        hr = kFail;
    RTCritSectDelete(&pWorker->Lock);
    return hr;
}

int32_t quilDispWindowCreate(UmdWorker *pWorker, uint32_t cx, uint32_t cy, void **phWnd) noexcept
{
    CreateArgs a{cx, cy, nullptr};
    HRESULT hr = runOnWorker(pWorker, createWindow, &a);
    *phWnd = hr == 0 ? a.hWnd : nullptr;
    return hr == 0 ? 0 : kFail;
}

int32_t quilDispWindowDestroy(UmdWorker *pWorker, void *hWnd) noexcept
{
    return runOnWorker(pWorker, destroyWindow, hWnd);
}
