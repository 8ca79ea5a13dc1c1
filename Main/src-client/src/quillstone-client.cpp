// QuillstoneClient: the root object of the API server, new sessions, and the server watcher.
//
// Linux notes:
// - The root object's class is a local server: the COM stand-in starts QuilSVC for the user's
//   home folder when none runs, and calls fail with 0x800706BA/BE/BF once it is gone.
// - A VM process that a server launched (its environment names the server in
//   "QUIL_LAUNCHING_SERVER_PID", and it is that server's child) serves that server only: once
//   it is no longer its child, the server ended, and whatever server the activation reached or
//   started meanwhile did not launch it. Its client then fails with 0x800706BA and never looks
//   for a server again, so that a launch its caller was told failed does not run the machine
//   under the next server.
#include <client/quillstone-client.h>

#include <client/module-entry.h>

#include "peer-gone.h"

#include <main/api-getter.h>
#include <main/auto-caller.h>
#include <main/auto-init-scope.h>
#include <main/event-desc.h>
#include <main/event-source.h>

#include <com/activation.h>
#include <glue/auto-lock.h>

#include <rt/err.h>
#include <rt/log.h>

#include <atomic>
#include <cstdlib>

#include <unistd.h>

namespace {

/** Clients made in this process, counted up by every init attempt, down by every uninit. */
std::atomic<uint32_t> g_cQuilCClients{0};
/** The tests' maker of root objects; null: the API server's class, activated. */
std::atomic<QuillstoneClient::PFNMAKEROOT> g_pfnQuilCMakeRoot{nullptr};

/** The watcher's waits: the first check, the usual interval and the retry of a dead server. */
uint32_t quilcWatcherWait(uint32_t cMsDefault)
{
    uint32_t const cMsTest = quilcTestWaitMs();
    return cMsTest ? cMsTest : cMsDefault;
}

/** Whether this process was launched by a server that has ended since (it is no longer that server's child). */
bool quilcLaunchingServerGone()
{
    const char *pszPid = std::getenv("QUIL_LAUNCHING_SERVER_PID");
    return pszPid && *pszPid && std::strtol(pszPid, nullptr, 10) != long(::getppid());
}

HRESULT quilcCreateRoot(ComPtr<IQuillstone> &rRoot)
{
    if (QuillstoneClient::PFNMAKEROOT const pfnMakeRoot = g_pfnQuilCMakeRoot.load())
        return pfnMakeRoot(rRoot.asOutParam());
    return CoCreateInstance(CLSID_Quillstone, nullptr, CLSCTX_LOCAL_SERVER, comIIDOf<IQuillstone>(),
                            reinterpret_cast<void **>(rRoot.asOutParam()));
}

} // namespace

void QuillstoneClient::setRootMakerForTests(PFNMAKEROOT pfnMakeRoot) noexcept
{
    g_pfnQuilCMakeRoot.store(pfnMakeRoot);
}

QuillstoneClient::QuillstoneClient() = default;
QuillstoneClient::~QuillstoneClient() = default;

HRESULT QuillstoneClient::FinalConstruct() noexcept
{
    HRESULT const hrc = init();
    QuillstoneBase::finalConstruct();
    return hrc;
}

void QuillstoneClient::FinalRelease() noexcept
{
    uninit();
    QuillstoneBase::finalRelease();
}

HRESULT QuillstoneClient::init()
{
    AutoInitScope autoInitScope(this);
    if (!autoInitScope.isOk())
        return E_FAIL;
    mWatcherThread = NIL_RTTHREAD;
    mWatcherEvent = NIL_RTSEMEVENT;
    if (++g_cQuilCClients != 1)
        return E_FAIL; // only the first client of a process; uninit counts it down again

    HRESULT hrc = quilcCreateRoot(mQuillstone);
    if (FAILED(hrc))
        return hrc;
    // Looked at once connected: while the launching server runs, no other server serves its home.
    if (quilcLaunchingServerGone())
    {
        RTLogRelPrintf("QuillstoneClient: the server that launched this process (pid %s) has ended; no other serves it\n",
                       std::getenv("QUIL_LAUNCHING_SERVER_PID"));
        mQuillstone.setNull();
        return HRESULT_RPC_S_SERVER_UNAVAILABLE;
    }
    hrc = mEventSource.createObject();
    if (SUCCEEDED(hrc))
        hrc = mEventSource->init();
    if (FAILED(hrc))
        return hrc;

    if (RT_FAILURE(RTSemEventCreate(&mWatcherEvent)))
        mWatcherEvent = NIL_RTSEMEVENT;
    else if (RT_FAILURE(RTThreadCreate(&mWatcherThread, watcherThread, this, 0, RTTHREADTYPE_LOWEST,
                                       RTTHREADFLAGS_WAITABLE, "QuilSVCWatcher")))
        mWatcherThread = NIL_RTTHREAD; // usable without a watcher
    autoInitScope.markSucceeded();
    return hrc;
}

void QuillstoneClient::uninit()
{
    AutoUninitScope autoUninitScope(this);
    if (autoUninitScope.isUninitDone())
        return;
    if (mWatcherThread != NIL_RTTHREAD)
    {
        RTSemEventSignal(mWatcherEvent);
        RTThreadWait(mWatcherThread, 30000, nullptr);
        mWatcherThread = NIL_RTTHREAD;
    }
    if (mWatcherEvent != NIL_RTSEMEVENT)
    {
        RTSemEventDestroy(mWatcherEvent);
        mWatcherEvent = NIL_RTSEMEVENT;
    }
    mQuillstone.setNull();
    if (mEventSource)
        mEventSource->uninit();
    mEventSource.setNull();
    --g_cQuilCClients;
}

// ---- IQuillstoneClient ----

HRESULT QuillstoneClient::get_Quillstone(IQuillstone **aQuillstone)
{
    return answerGetter<AutoCaller>(this, aQuillstone, "aQuillstone", [&]() -> HRESULT {
        util::AutoReadLock alock(this);
        *aQuillstone = nullptr;
        if (mQuillstone)
            mQuillstone.queryInterfaceTo(aQuillstone);
        return S_OK; // null while the server is unavailable
    });
}

HRESULT QuillstoneClient::get_Session(ISession **aSession)
{
    return answerGetter<AutoCaller>(this, aSession, "aSession", [&]() -> HRESULT {
        // The session class of this module, through its own class object.
        IClassFactory *pFactory = nullptr;
        HRESULT hrc = DllGetClassObject(CLSID_Session, IID_IClassFactory, reinterpret_cast<void **>(&pFactory));
        if (FAILED(hrc))
            return hrc;
        hrc = pFactory->CreateInstance(nullptr, comIIDOf<ISession>(), reinterpret_cast<void **>(aSession));
        pFactory->Release();
        return hrc;
    });
}

HRESULT QuillstoneClient::get_EventSource(IEventSource **aEventSource)
{
    return answerGetter<AutoCaller>(this, aEventSource, "aEventSource", [&]() -> HRESULT {
        *aEventSource = nullptr;
        return mEventSource ? mEventSource.queryInterfaceTo(aEventSource) : E_FAIL;
    });
}

// ---- the watcher ----

void QuillstoneClient::fireAvailability(BOOL fAvailable)
{
    EventDesc evDesc;
    if (SUCCEEDED(evDesc.init(mEventSource, QuilEventType_OnQuilSVCAvailabilityChanged, fAvailable)))
        evDesc.fire(0);
}

uint32_t QuillstoneClient::watchOnce(uint32_t cMsInterval)
{
    ComPtr<IQuillstone> pRoot;
    {
        util::AutoReadLock alock(this);
        pRoot = mQuillstone;
    }
    if (pRoot)
    {
        ULONG uRevision = 0;
        HRESULT const hrc = pRoot->get_Revision(&uRevision);
        if (quilcIsPeerGone(hrc))
        {
            RTLogRelPrintf("QuillstoneClient: detected unresponsive QuilSVC (rc=%Rhrc)\n", hrc);
            {
                util::AutoWriteLock alock(this);
                mQuillstone.setNull();
            }
            fireAvailability(FALSE);
        }
        return cMsInterval;
    }
    if (quilcLaunchingServerGone())
        return quilcWatcherWait(90000); // no other server serves this process
    HRESULT const hrc = quilcCreateRoot(pRoot);
    if (FAILED(hrc))
        return quilcWatcherWait(90000);
    RTLogRelPrintf("QuillstoneClient: detected working QuilSVC (rc=%Rhrc)\n", hrc);
    {
        util::AutoWriteLock alock(this);
        mQuillstone = pRoot;
    }
    fireAvailability(TRUE);
    return quilcWatcherWait(30000);
}

int QuillstoneClient::watcherThread(RTTHREAD, void *pvUser) noexcept
{
    auto *pThis = static_cast<QuillstoneClient *>(pvUser);
    // A crash of the server is most likely early: the first check comes sooner.
    uint32_t cMsWait = quilcWatcherWait(15000);
    uint32_t cMsInterval = quilcWatcherWait(30000);
    while (RTSemEventWait(pThis->mWatcherEvent, cMsWait) == VERR_TIMEOUT)
    {
        cMsInterval = pThis->watchOnce(cMsInterval);
        cMsWait = cMsInterval;
    }
    return 0;
}
