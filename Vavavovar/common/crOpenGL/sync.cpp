// The synchronisation thread "Sync": keeps the host's picture of the tracked windows current,
// from the display driver's region reports when its module offers them, else by polling every
// window every 50 ms. It speaks to the host through a connection of its own (the inject thread)
// and names, before each window, the client whose window it is.
//
// Linux notes:
// - The thread's message queue is its stop request and a condition variable: teardown posts the
//   quit request, which wakes a polling pause at once; "Sync thread got WM_QUIT" is logged when
//   the thread takes it.
// - The display driver's module is "QuilDispD3D.so", looked for among the loaded libraries.
// - The platform has no thread detach for the units: the thread gives up its unit record and
//   connection itself (QuilPackDetachThread) before it reports its end.
#include "stub.h"

#include "cr_error.h"

#include <guestgl/disp-callbacks.h>

#include <dlfcn.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

QUILDISPMP_CALLBACKS QuilDispMpTstCallbacks;

namespace {

constexpr uint32_t kSyncPassMillis = 50;
constexpr uint32_t kSyncFlagClientRect = 0x1;
constexpr uint32_t kSyncFlagRegion = 0x2;
constexpr uint32_t kSyncFlagSubtract = 0x4;
constexpr uint32_t kSyncFlagWholeClient = 0x8;

struct SyncQueue
{
    std::mutex lock;
    std::condition_variable posted;
    bool fRunning = false;
    bool fQuit = false;
};

/** Never destroyed: teardown at process exit still posts to it. */
SyncQueue &syncQueue()
{
    static SyncQueue *s_pQueue = new SyncQueue;
    return *s_pQueue;
}

bool syncTakeQuit()
{
    std::lock_guard<std::mutex> guard(syncQueue().lock);
    bool const fQuit = syncQueue().fQuit;
    syncQueue().fQuit = false;
    return fQuit;
}

/** The polling pause; a posted quit ends it at once. */
void syncPause()
{
    std::unique_lock<std::mutex> guard(syncQueue().lock);
    syncQueue().posted.wait_for(guard, std::chrono::milliseconds(kSyncPassMillis), [] { return syncQueue().fQuit; });
}

SPUDispatchTable &syncUnit()
{
    return stub.spu->dispatch_table;
}

/** The union of rectangles first to count - 1, or no region when there are none. */
HRGN stubRectsToRegion(const QUILDISPMP_REGIONS *pRegions, uint32_t first)
{
    if (first >= pRegions->cRects)
        return nullptr;
    HRGN hRgn = CreateRectRgn(0, 0, 0, 0);
    for (uint32_t i = first; i < pRegions->cRects; i++)
    {
        RECT const &r = pRegions->aRects[i];
        HRGN hRect = CreateRectRgn(r.left, r.top, r.right, r.bottom);
        CombineRgn(hRgn, hRgn, hRect, RGN_OR);
        DeleteObject(hRect);
    }
    return hRgn;
}

bool syncRegionEmpty(HRGN hRgn)
{
    uint32_t const cb = GetRegionData(hRgn, 0, nullptr);
    return cb <= sizeof(RGNDATAHEADER);
}

/** What a walk found: the keys of windows whose device context has gone, destroyed after it. */
struct SyncWalk
{
    const QUILDISPMP_REGIONS_REPORT *pReport = nullptr;
    std::vector<GLint> aDead;
};

void stubSyncTrCheckWindowCB(unsigned int, void *pvData, void *pvUser)
{
    auto *window = static_cast<StubWindow *>(pvData);
    auto *pWalk = static_cast<SyncWalk *>(pvUser);
    if (window->type != VONNET || window->spuWindow == 0)
        return;
    syncUnit().QuilPackSetInjectID(window->clientID);
    if (!stubWindowDCValid(window))
    {
        pWalk->aDead.push_back(static_cast<GLint>(stubWindowKey(window->hWnd)));
        return;
    }
    if (!stub.usingDisplayDriverRegions)
        stubRefreshWindow(window, true);
}

void stubSyncTrUpdateWindowCB(unsigned int, void *pvData, void *pvUser)
{
    auto *window = static_cast<StubWindow *>(pvData);
    auto *pWalk = static_cast<SyncWalk *>(pvUser);
    const QUILDISPMP_REGIONS_REPORT *pReport = pWalk->pReport;
    if (!window->hWnd || window->hWnd != pReport->hWnd)
        return;
    bool fChanged = false;
    bool fFlushed = false;
    syncUnit().QuilPackSetInjectID(window->clientID);
    if (!stubWindowDCValid(window))
    {
        pWalk->aDead.push_back(static_cast<GLint>(stubWindowKey(window->hWnd)));
        return;
    }
    if (window->mapped == 0)
    {
        window->mapped = 1;
        crDebug("Dispatched: WindowShow(%i, %i)", window->spuWindow, 1);
        syncUnit().WindowShow(window->spuWindow, 1);
        fChanged = true;
    }

    const QUILDISPMP_REGIONS *pRegions = pReport->pRegions;
    uint32_t const fFlags = pRegions->fFlags;
    HRGN hRgn = nullptr;
    if (fFlags & kSyncFlagClientRect)
    {
        if (pRegions->cRects)
        {
            RECT const &r = pRegions->aRects[0];
            uint32_t const cx = static_cast<uint32_t>(r.right - r.left);
            uint32_t const cy = static_cast<uint32_t>(r.bottom - r.top);
            if (r.left != window->x || r.top != window->y)
            {
                crDebug("Dispatched WindowPosition (%i)", window->spuWindow);
                syncUnit().WindowPosition(window->spuWindow, r.left, r.top);
                window->x = r.left;
                window->y = r.top;
                fChanged = true;
            }
            if (cx != window->width || cy != window->height)
            {
                crDebug("Dispatched WindowSize (%i)", window->spuWindow);
                syncUnit().WindowSize(window->spuWindow, static_cast<GLint>(cx), static_cast<GLint>(cy));
                window->width = cx;
                window->height = cy;
                fChanged = true;
            }
            if (!MoveWindow(pReport->hWnd, r.left, r.top, static_cast<int>(cx), static_cast<int>(cy), 0))
                crWarning("stubSyncTrUpdateWindowCB: MoveWindow failed winEr(%d)", 0);
        }
        if (fFlags & kSyncFlagRegion)
            hRgn = stubRectsToRegion(pRegions, 1);
    }
    else if (fFlags & kSyncFlagRegion)
        hRgn = stubRectsToRegion(pRegions, 0);
    else if (fFlags & kSyncFlagWholeClient)
        hRgn = CreateRectRgn(window->x, window->y, window->x + static_cast<int>(window->width),
                             window->y + static_cast<int>(window->height));
    else
        hRgn = stubRectsToRegion(pRegions, 0);

    if (hRgn)
    {
        bool const fHasRegion = window->visibleRegion != kStubNoRegion;
        if ((fFlags & kSyncFlagRegion) && (!fHasRegion || syncRegionEmpty(window->visibleRegion)))
            SendMessageTimeoutA(HWND_BROADCAST, WM_WININICHANGE, 0, 0, 0, 1000, nullptr);
        OffsetRgn(hRgn, -window->x, -window->y);
        if (fHasRegion)
        {
            HRGN hNew = CreateRectRgn(0, 0, 0, 0);
            CombineRgn(hNew, window->visibleRegion, hRgn, (fFlags & kSyncFlagSubtract) ? RGN_DIFF : RGN_OR);
            DeleteObject(hRgn);
            if (EqualRgn(hNew, window->visibleRegion))
                DeleteObject(hNew);
            else
            {
                DeleteObject(window->visibleRegion);
                window->visibleRegion = hNew;
                stubSendVisibleRegion(window);
                syncUnit().Flush();
                fFlushed = true;
            }
        }
        else if (fFlags & kSyncFlagRegion)
        {
            window->visibleRegion = hRgn;
            stubSendVisibleRegion(window);
            syncUnit().Flush();
            fFlushed = true;
        }
        else
            DeleteObject(hRgn);
    }
    if (!fFlushed && fChanged)
        syncUnit().Flush();
}

/** Walks the window table with one callback, then destroys the windows it found gone. */
void syncWalk(CRHashtableWalkCallback pfnCallback, const QUILDISPMP_REGIONS_REPORT *pReport)
{
    SyncWalk walk;
    walk.pReport = pReport;
    crHashtableLock(stub.windowTable);
    crHashtableWalk(stub.windowTable, pfnCallback, &walk);
    for (GLint key : walk.aDead)
        crWindowDestroy(key);
    crHashtableUnlock(stub.windowTable);
}

} // namespace

bool stubSyncPostQuit()
{
    std::lock_guard<std::mutex> guard(syncQueue().lock);
    if (!syncQueue().fRunning)
        return false;
    syncQueue().fQuit = true;
    syncQueue().posted.notify_all();
    return true;
}

int stubSyncThread(RTTHREAD hSelf, void *)
{
    crDebug("Sync thread started");
    stubSyncThreadStarted();
    {
        std::lock_guard<std::mutex> guard(syncQueue().lock);
        syncQueue().fRunning = true;
        syncQueue().fQuit = false;
    }

    QuilDispMpTstCallbacks = QUILDISPMP_CALLBACKS{};
    void *hModule = dlopen("QuilDispD3D.so", RTLD_NOW | RTLD_NOLOAD);
    if (hModule)
    {
        auto const pfnGetCallbacks = reinterpret_cast<PFNQUILDISPMPGETCALLBACKS>(dlsym(hModule, "QuilDispMpGetCallbacks"));
        if (pfnGetCallbacks)
        {
            if (pfnGetCallbacks(QUILDISPMP_CALLBACKS_VERSION, &QuilDispMpTstCallbacks) != 0)
                crWarning("QuilDispMpGetCallbacks failed");
            else
            {
                CRASSERT(QuilDispMpTstCallbacks.pfnEnableEvents && QuilDispMpTstCallbacks.pfnDisableEvents
                         && QuilDispMpTstCallbacks.pfnGetRegions);
                if (QuilDispMpTstCallbacks.pfnEnableEvents() != 0)
                    crWarning("QuilDispMpTstCallbacks.pfnEnableEvents failed");
                else
                {
                    crDebug("running with QuilDispD3D");
                    stub.trackWindowVisibleRgn = 0;
                    stub.usingDisplayDriverRegions = 1;
                }
            }
        }
    }

    crLockMutex(&stub.mutex);
    SPU *const pHead = stub.spu;
    syncUnit().QuilPackSetInjectThread();
    crUnlockMutex(&stub.mutex);
    RTThreadUserSignal(hSelf);

    for (;;)
    {
        // A posted quit is taken before the stop flag is read, so that it is seen and logged.
        if (syncTakeQuit())
        {
            crDebug("Sync thread got WM_QUIT");
            break;
        }
        if (__atomic_load_n(&stub.stopSyncThread, __ATOMIC_SEQ_CST))
            break;
        if (QuilDispMpTstCallbacks.pfnGetRegions)
        {
            QUILDISPMP_REGIONS_REPORT report{};
            int32_t const r = QuilDispMpTstCallbacks.pfnGetRegions(&report, kSyncPassMillis);
            if (r == 0)
                syncWalk(stubSyncTrUpdateWindowCB, &report);
            else
            {
                if (r != QUILDISPMP_WAIT_TIMEOUT)
                    crWarning("QuilDispMpTstCallbacks.pfnGetRegions failed with 0x%x", static_cast<unsigned>(r));
                syncWalk(stubSyncTrCheckWindowCB, nullptr);
            }
        }
        else
        {
            syncWalk(stubSyncTrCheckWindowCB, nullptr);
            syncPause();
        }
    }

    if (QuilDispMpTstCallbacks.pfnDisableEvents)
        QuilDispMpTstCallbacks.pfnDisableEvents();
    if (hModule)
        dlclose(hModule);
    // The thread's connection goes before teardown learns that the thread has ended, not in
    // the units' thread-end destructors afterwards: at process exit the units' own detach may
    // follow teardown at once.
    pHead->dispatch_table.QuilPackDetachThread();
    crDebug("Sync thread stopped");
    {
        std::lock_guard<std::mutex> guard(syncQueue().lock);
        syncQueue().fRunning = false;
    }
    stubSyncThreadEnded();
    return 0;
}
