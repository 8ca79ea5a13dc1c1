// COM start and stop, and the main COM thread with its event queue.
//
// Linux notes:
// - The start flags that only tune the platform's memory use and its old DDE support are
//   passed as asked; the stand-in accepts and ignores them.
#include <glue/com-init.h>
#include <glue/errorinfo-transport.h>
#include <glue/thread-event-queue.h>

#include <com/apartment.h>
#include <rt/thread.h>

#include <atomic>
#include <new>

namespace com {

namespace {

std::atomic<RTTHREAD> g_hMainThread{NIL_RTTHREAD};
/** Changed by the main thread only. */
int32_t g_cMainInits = 0;
std::atomic<ThreadEventQueue *> g_pMainQueue{nullptr};

} // namespace

HRESULT initializeCom(bool fGui) noexcept
{
    // Error objects of the API cross processes with everything they carry.
    registerQuillstoneErrorInfoCodec();
    HRESULT const hrc = fGui ? CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_SPEED_OVER_MEMORY)
                             : CoInitializeEx(nullptr, COINIT_MULTITHREADED | COINIT_DISABLE_OLE1DDE
                                                           | COINIT_SPEED_OVER_MEMORY);
    RTTHREAD const hSelf = RTThreadSelf();
    RTTHREAD hExpected = NIL_RTTHREAD;
    if (hSelf != NIL_RTTHREAD && g_hMainThread.compare_exchange_strong(hExpected, hSelf))
    {
        if (SUCCEEDED(hrc))
        {
            g_cMainInits = 1;
            g_pMainQueue.store(new (std::nothrow) ThreadEventQueue());
        }
        else
            // Not recorded after all, so that the thread's next successful start makes it the
            // main thread with a queue rather than counting without one.
            g_hMainThread.store(NIL_RTTHREAD);
    }
    else if (hSelf != NIL_RTTHREAD && hSelf == g_hMainThread.load() && SUCCEEDED(hrc))
        ++g_cMainInits;
    return hrc;
}

HRESULT shutdownCom() noexcept
{
    RTTHREAD const hSelf = RTThreadSelf();
    if (hSelf != NIL_RTTHREAD && hSelf == g_hMainThread.load())
    {
        if (g_cMainInits-- == 1)
        {
            ThreadEventQueue *pQueue = g_pMainQueue.exchange(nullptr);
            if (pQueue)
            {
                pQueue->processPendingEvents();
                delete pQueue;
            }
            g_hMainThread.exchange(NIL_RTTHREAD);
        }
    }
    CoUninitialize();
    return S_OK;
}

ThreadEventQueue *ThreadEventQueue::mainQueue() noexcept
{
    return g_pMainQueue.load();
}

} // namespace com
