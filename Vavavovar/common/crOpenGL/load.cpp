// The client driver's entry and life: the library entry that refuses the load without a host
// 3D service, the one-time start-up (the unit chain "2 0 feedback 1 pack", the exported table,
// the system OpenGL library, the synchronisation thread) and the teardown at library detach,
// process exit or a termination signal.
//
// Linux notes:
// - DllMain is exported and called by the loader's user after dlopen; nothing calls it per
//   thread, and the driver needs no thread attach.
// - The synchronisation thread is a runtime thread: teardown waits for it through the runtime
//   (no native handle is opened) and cannot terminate it; a thread that does not end in time is
//   left running after "Wait failed, terminating".
// - The exit handler is registered once the unit chain has loaded, not before: exit handlers run
//   last-registered first, and the units' process detach (their static objects) must come after
//   the driver's teardown, or the ending synchronisation thread releases its connection into a
//   network layer that is gone (crError's exit crashed that way).
// - A SIGTERM or SIGINT handler does only what a signal handler may: it asks the synchronisation
//   thread to stop, waits for it at most 1100 ms, and ends the process with status 0 through
//   _exit. While crError is reporting, the handler stops the thread the same way and returns, so
//   that crError's status 1 stands and exit finds no thread of the driver running.
// - Stopping the synchronisation thread also ends its round trip in the pack unit
//   (packspuStopInjectWaits, looked up in the loaded unit's library): a host that is slow or
//   gone would otherwise hold the thread past teardown's waits, and the units' process detach
//   at exit would free the connection the thread still polls.
#include "stub.h"

#include "cr_environment.h"
#include "cr_error.h"
#include "cr_mem.h"
#include "cr_net.h"
#include "cr_process.h"
#include "cr_spu_dispatch.h"
#include "cr_string.h"
#include "stub_dispatch.h"

#include <rt/err.h>
#include <rt/initterm.h>

#include <dlfcn.h>
#include <signal.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cstring>
#include <mutex>

StubState stub;
int stubInitialized = 0;
SPUDispatchTable stubNativeDispatch;

namespace {

const char kStubChain[] = "2 0 feedback 1 pack";
constexpr int kStubMaxFuncs = 1000;

/** Set by the synchronisation thread when it leaves (read by the signal handler). */
volatile sig_atomic_t g_fStubSyncEnded = 0;
/** The synchronisation thread's kernel id (read by the signal handler). */
volatile pid_t g_tidStubSync = 0;
/** The pack unit's end of its inject thread's round trips, from the loaded unit's library; null
 *  without it. A thread waiting for a host that does not answer could otherwise not stop in
 *  time, and the units' process detach would free the connection it still waits on. */
void (*volatile g_pfnStubStopInjectWaits)(void) = nullptr;
const char kStubPackLibrary[] = "QuilOGLpackspu.so";

/** Start-up runs once per process however many threads call first. Never destroyed. */
std::recursive_mutex &stubStartLock()
{
    static auto *s_pLock = new std::recursive_mutex;
    return *s_pLock;
}

/** Ends the synchronisation thread's round trips; only atomic stores, so a signal handler may. */
void stubStopInjectWaits()
{
    if (auto const pfn = g_pfnStubStopInjectWaits)
        pfn();
}

/** The unit's library is already loaded by the chain: looking it up only adds a reference,
 *  held for the process as the chain itself is. */
void stubFindStopInjectWaits()
{
    static void *s_hPackLib = nullptr;
    if (!s_hPackLib)
        s_hPackLib = dlopen(kStubPackLibrary, RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
    g_pfnStubStopInjectWaits =
        s_hPackLib ? reinterpret_cast<void (*)(void)>(dlsym(s_hPackLib, "packspuStopInjectWaits")) : nullptr;
}

void stubExitHandler()
{
    stubSPUSafeTearDown();
}

void stubSignalHandler(int)
{
    // crError raises the signal before it exits with status 1: the synchronisation thread is
    // stopped here too, before exit runs any handler or destructor the thread could still reach,
    // and the handler returns so that crError's status stands.
    bool const fReporting = crErrorIsReporting();
    if (stubInitialized)
    {
        if (!fReporting)
            stubInitialized = 0;
        stubStopInjectWaits();
        __atomic_exchange_n(&stub.stopSyncThread, 1, __ATOMIC_SEQ_CST);
        timespec const ts{ 0, 10 * 1000 * 1000 };
        bool const fOnSyncThread = static_cast<pid_t>(syscall(SYS_gettid)) == g_tidStubSync;
        for (int i = 0; i < 110 && !g_fStubSyncEnded && !fOnSyncThread; i++)
            nanosleep(&ts, nullptr);
    }
    if (!fReporting)
        _exit(0);
}

void stubResetState()
{
    crInitMutex(&stub.mutex);
    stub.haveNativeOpenGL = 0;
    stub.spu = nullptr;
    stub.trackWindowVisibleRgn = 0;
    stub.threadSafe = 0;
    stub.currentContext = nullptr;
    stub.syncThread = NIL_RTTHREAD;
    stub.stopSyncThread = 0;
    g_fStubSyncEnded = 0;
    stub.freeContextNumber = 500;
    stub.contextTable = crAllocHashtable();
    stub.windowTable = crAllocHashtable();

    auto *pDefault = static_cast<StubWindow *>(crCalloc(sizeof(StubWindow)));
    pDefault->type = VONNET;
    pDefault->spuWindow = 0;
    pDefault->visibleRegion = kStubNoRegion;
    crHashtableAdd(stub.windowTable, 0, pDefault);

    static bool s_fHandlers = false;
    if (!s_fHandlers)
    {
        s_fHandlers = true;
        signal(SIGTERM, stubSignalHandler);
        signal(SIGINT, stubSignalHandler);
    }
}

/** Exit handlers run in the reverse order of their registration, and the units' process
 *  detach is one of them: registered once the chain is loaded, the driver's teardown runs
 *  first, so that the synchronisation thread has ended before the units release what it uses. */
void stubRegisterExitHandler()
{
    static bool s_fRegistered = false;
    if (!s_fRegistered)
    {
        s_fRegistered = true;
        atexit(stubExitHandler);
    }
}

void stubLoadSystemGL()
{
    auto *paTable = static_cast<SPUNamedFunctionTable *>(crCalloc(kStubMaxFuncs * sizeof(SPUNamedFunctionTable)));
    int const cCore = crLoadOpenGL(&stub.systemGL, paTable);
    stub.haveNativeOpenGL = cCore > 0;
    int const cExt = crLoadOpenGLExtensions(&stub.systemGL, paTable + cCore);
    CRASSERT(cCore + cExt < kStubMaxFuncs);
    // The table of native contexts: the platform's functions by slot name, a do-nothing
    // function wherever the platform library named none.
    crSPUInitDispatchTable(&stubNativeDispatch);
    crSPUInitDispatch(&stubNativeDispatch, paTable);
    crSPUInitDispatchNops(&stubNativeDispatch);
    for (SPUNamedFunctionTable *p = paTable; p->name; ++p)
        crFree(const_cast<char *>(p->name));
    crFree(paTable);
}

bool stubStartUpLocked()
{
    if (stubInitialized)
        return true;
    stubResetState();

    char szProc[1024];
    crGetProcName(szProc, sizeof(szProc));
    crDebug("Stub launched for %s", szProc);
    crNetInit(nullptr, nullptr);

    char **papszWords = crStrSplit(kStubChain, " ");
    int const cUnits = crStrToInt(papszWords[0]);
    auto *paIds = static_cast<int *>(crCalloc(static_cast<unsigned>(cUnits) * sizeof(int)));
    auto *papszNames = static_cast<char **>(crCalloc(static_cast<unsigned>(cUnits) * sizeof(char *)));
    for (int i = 0; i < cUnits; i++)
    {
        paIds[i] = crStrToInt(papszWords[2 * i + 1]);
        papszNames[i] = crStrdup(papszWords[2 * i + 2]);
        crDebug("SPU %d/%d: (%d) \"%s\"", i + 1, cUnits, paIds[i], papszNames[i]);
    }
    stubApplyDefaults();
    stub.spu = crSPULoadChain(cUnits, paIds, papszNames, nullptr, nullptr);
    crFreeStrings(papszWords);
    for (int i = 0; i < cUnits; i++)
        crFree(papszNames[i]);
    crFree(papszNames);
    crFree(paIds);
    if (!stub.spu)
    {
        // The next try makes its own tables: this try's go now, not lost.
        crFreeHashtable(stub.windowTable, crFree);
        crFreeHashtable(stub.contextTable, nullptr);
        stub.windowTable = nullptr;
        stub.contextTable = nullptr;
        return false;
    }

    stubRegisterExitHandler();
    stubFindStopInjectWaits();
    crSPUInitDispatchTable(&glim);
    stubInstallDispatch(stub.spu);
    stubLoadSystemGL();
    RTR3Init();

    crDebug("Starting sync thread");
    int const rc = RTThreadCreate(&stub.syncThread, stubSyncThread, nullptr, 0, RTTHREADTYPE_DEFAULT,
                                  RTTHREADFLAGS_WAITABLE, "Sync");
    if (rc < 0)
        crError("Failed to start sync thread! (%x)", rc);
    RTThreadUserWait(stub.syncThread, 60000);
    RTThreadUserReset(stub.syncThread);
    crDebug("Going on");
    stubInitialized = 1;
    return true;
}

} // namespace

/** Before start-up every exported entry point reaches the warning of its slot. */
SPUDispatchTable glim = stubNULLDispatch;

bool stubStartUp()
{
    std::lock_guard<std::recursive_mutex> guard(stubStartLock());
    return stubStartUpLocked();
}

void stubSyncThreadStarted()
{
    g_tidStubSync = static_cast<pid_t>(syscall(SYS_gettid));
}

void stubSyncThreadEnded()
{
    g_fStubSyncEnded = 1;
}

void stubSPUSafeTearDown()
{
    if (!stubInitialized)
        return;
    stubInitialized = 0;
    crLockMutex(&stub.mutex);
    crDebug("stubSPUSafeTearDown");
    crUnlockMutex(&stub.mutex);

    if (stub.syncThread != NIL_RTTHREAD && RTThreadGetState(stub.syncThread) == RTTHREADSTATE_TERMINATED)
        RTThreadWait(stub.syncThread, 0, nullptr);   // an ended waitable thread's record goes with the wait
    else if (stub.syncThread != NIL_RTTHREAD)
    {
        crDebug("Got handle %p for thread %#x", static_cast<void *>(stub.syncThread),
                static_cast<unsigned>(RTThreadGetNative(stub.syncThread)));
        // A round trip the host never answers would hold the thread past both waits.
        stubStopInjectWaits();
        __atomic_exchange_n(&stub.stopSyncThread, 1, __ATOMIC_SEQ_CST);
        if (!stubSyncPostQuit())
            crDebug("Sync thread killed before DLL_PROCESS_DETACH");
        else
        {
            int rcThread = 0;
            int rc = RTThreadWait(stub.syncThread, 1000, &rcThread);
            if (rc < 0)
                rc = RTThreadWait(stub.syncThread, 100, &rcThread);
            if (rc < 0)
                crDebug("Wait failed, terminating");
            else
                crDebug("Thread %p exited with ec=%i", static_cast<void *>(stub.syncThread), rcThread);
        }
    }

    crLockMutex(&stub.mutex);
    crUnlockMutex(&stub.mutex);
    crFreeMutex(&stub.mutex);
    std::memset(&stub, 0, sizeof(stub));
}

extern "C" __attribute__((visibility("default"))) int DllMain(void *, uint32_t fdwReason, void *)
{
    switch (fdwReason)
    {
        case DLL_PROCESS_ATTACH:
        {
            crNetInit(nullptr, nullptr);
            CRNetServer ns{};
            ns.name = crStrdup("quilhgcm://host:0");
            ns.buffer_size = 1024;
            crNetServerConnect(&ns);
            crFree(ns.name);
            if (!ns.conn)
            {
                crDebug("Failed to connect to host (is guest 3d acceleration enabled?), aborting ICD load.");
                return 0;
            }
            crNetFreeConnection(ns.conn);
            return 1;
        }
        case DLL_PROCESS_DETACH:
            stubSPUSafeTearDown();
            return 1;
        default:
            return 1;
    }
}
