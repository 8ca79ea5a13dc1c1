// The page sharing sub-service: while the host has page fusion on, a child process (this
// program with "--pagefusionfork") tells the host once a minute which modules are loaded where,
// registering new ones, unregistering those that went, and forgetting all after a restore.
#include <QuilService/QuilService.h>
#include <QuilService/QuilServiceModules.h>

#include <QuilGuestR3Lib/QuglR3Lib.h>

#include <rt/err.h>
#include <rt/format.h>
#include <rt/process.h>
#include <rt/env.h>
#include <rt/semevent.h>

#include <csignal>
#include <cstring>
#include <map>

#include <sys/prctl.h>

namespace {

/** The most regions the host takes for one module. */
constexpr uint32_t kcMaxRegions = 31;

/** A module known to the host: its snapshot entry and the version it was registered with. */
struct QuilServiceSharedModule
{
    QuilServiceModuleInfo Module;
    char szFileVersion[16];
};
using ModuleTree = std::map<uint64_t, QuilServiceSharedModule>;

/** The modules of the last pass, by base address (the child's thread only). */
ModuleTree g_PageSharingKnown;
uint64_t g_idPageSharingSession = 0;
RTSEMEVENTMULTI g_PageSharingEvent = NIL_RTSEMEVENTMULTI;

/** The wait between passes: a minute (shortened with the frame's waits in a test build). */
uint32_t pageSharingIntervalMs()
{
    return 60 * QuilServiceStopStepMs();
}

int QuilServicePageSharingPreInit()
{
    return VINF_SUCCESS;
}

int QuilServicePageSharingOption(const char **, int, char **, int *)
{
    return -1;
}

int QuilServicePageSharingInit()
{
    QuilServiceVerbose(3, "QuilServicePageSharingInit\n");
    int rc = RTSemEventMultiCreate(&g_PageSharingEvent);
    if (RT_FAILURE(rc))
        return rc;
    return QuglR3GetSessionId(&g_idPageSharingSession);
}

void QuilServicePageSharingRegisterModule(QuilServiceSharedModule *pModule, bool fValidateMemory)
{
    QuilServiceVerbose(3, "QuilServicePageSharingRegisterModule\n");
    // Shared objects here carry no version resource: the version note where there is one,
    // else an empty version.
    uint32_t uMajor = 0, uMinor = 0, uBuild = 0, uRevision = 0;
    char szVersion[64] = "";
    if (!pModule->Module.path.empty()
        && RT_SUCCESS(QuilServiceGetFileVersion(pModule->Module.path.c_str(), &uMajor, &uMinor, &uBuild, &uRevision)))
        RTStrPrintf(szVersion, sizeof(szVersion), "%u.%u.%u.%u", uMajor, uMinor, uBuild, uRevision);
    std::strncpy(pModule->szFileVersion, szVersion, sizeof(pModule->szFileVersion) - 1);
    pModule->szFileVersion[sizeof(pModule->szFileVersion) - 1] = '\0';

    std::vector<QuglR3SharedRegion> regions;
    if (fValidateMemory)
    {
        for (const QuglR3SharedRegion &region : pModule->Module.regions)
        {
            regions.push_back(region);
            if (regions.size() >= kcMaxRegions)
                break;
        }
    }
    else
        regions.push_back({pModule->Module.uBase, pModule->Module.cbSize});

    QuilServiceVerbose(3, "QuilServicePageSharingRegisterModule: QuglR3RegisterSharedModule %s %s base=%p size=%x "
                          "cregions=%d\n",
                       pModule->Module.name.c_str(), pModule->szFileVersion,
                       reinterpret_cast<void *>(static_cast<uintptr_t>(pModule->Module.uBase)), pModule->Module.cbSize,
                       static_cast<int>(regions.size()));
    int const rc = QuglR3RegisterSharedModule(pModule->Module.name.c_str(), pModule->szFileVersion, pModule->Module.uBase,
                                              pModule->Module.cbSize, static_cast<uint32_t>(regions.size()),
                                              regions.data());
    if (RT_FAILURE(rc))
        QuilServiceVerbose(3, "QuilServicePageSharingRegisterModule: QuglR3RegisterSharedModule failed with %d\n", rc);
}

/** Forgets a module; unregisters it with the host unless told not to. */
int QuilServicePageSharingEmptyTreeCallback(QuilServiceSharedModule *pModule, const bool *pfUnregister)
{
    QuilServiceVerbose(3, "QuilServicePageSharingEmptyTreeCallback %s %s\n", pModule->Module.name.c_str(),
                       pModule->szFileVersion);
    if (!pfUnregister || *pfUnregister)
        QuglR3UnregisterSharedModule(pModule->Module.name.c_str(), pModule->szFileVersion, pModule->Module.uBase,
                                     pModule->Module.cbSize);
    return 0;
}

void emptyTree(ModuleTree *pTree, const bool *pfUnregister)
{
    for (auto &entry : *pTree)
        QuilServicePageSharingEmptyTreeCallback(&entry.second, pfUnregister);
    pTree->clear();
}

void QuilServicePageSharingInspectModules(uint32_t idProcess, ModuleTree *pNewTree)
{
    std::vector<QuilServiceModuleInfo> modules;
    if (!QuilServiceListProcessModules(idProcess, &modules))
    {
        QuilServiceVerbose(3, "QuilServicePageSharingInspectModules: OpenProcess %x failed with %d\n", idProcess, 0);
        return;
    }
    QuilServiceVerbose(3, "QuilServicePageSharingInspectModules\n");
    for (QuilServiceModuleInfo &module : modules)
    {
        if (pNewTree->count(module.uBase))
            continue;
        auto const known = g_PageSharingKnown.find(module.uBase);
        if (known != g_PageSharingKnown.end())
        {
            pNewTree->insert(g_PageSharingKnown.extract(known));
            continue;
        }
        QuilServiceSharedModule record{};
        record.Module = std::move(module);
        QuilServicePageSharingRegisterModule(&record, true);
        QuilServiceVerbose(3, "\n\n     MODULE NAME:     %s", record.Module.name.c_str());
        QuilServiceVerbose(3, "\n     executable     = %s", record.Module.path.c_str());
        QuilServiceVerbose(3, "\n     process ID     = 0x%08X", record.Module.idProcess);
        QuilServiceVerbose(3, "\n     base address   = 0x%08X", static_cast<uint32_t>(record.Module.uBase));
        QuilServiceVerbose(3, "\n     base size      = %d", record.Module.cbSize);
        pNewTree->emplace(record.Module.uBase, std::move(record));
    }
}

void QuilServicePageSharingInspectGuest()
{
    QuilServiceVerbose(3, "QuilServicePageSharingInspectGuest\n");
    ModuleTree newTree;
    std::vector<uint32_t> pids;
    if (!QuilServiceListProcesses(&pids))
    {
        QuilServiceVerbose(3, "QuilServicePageSharingInspectGuest: CreateToolhelp32Snapshot failed with %d\n", 0);
        return;
    }
    uint32_t const idSelf = RTProcSelf();
    for (uint32_t idProcess : pids)
        if (idProcess != idSelf)
            QuilServicePageSharingInspectModules(idProcess, &newTree);

    std::vector<QuilServiceModuleInfo> kernelModules;
    if (QuilServiceListKernelModules(&kernelModules))
        for (QuilServiceModuleInfo &module : kernelModules)
        {
            QuilServiceVerbose(4, "\n\n   KERNEL  MODULE NAME:     %s", module.name.c_str());
            QuilServiceVerbose(4, "\n     executable     = %s", module.path.c_str());
            // Without an address (the kernel hides it from the unprivileged) there is nothing to share.
            if (!module.uBase || newTree.count(module.uBase))
                continue;
            auto const known = g_PageSharingKnown.find(module.uBase);
            if (known != g_PageSharingKnown.end())
            {
                newTree.insert(g_PageSharingKnown.extract(known));
                continue;
            }
            if (module.path.empty())
            {
                QuilServiceVerbose(1, "Unexpected kernel module name %s\n", module.name.c_str());
                continue;
            }
            QuilServiceSharedModule record{};
            record.Module = std::move(module);
            QuilServicePageSharingRegisterModule(&record, false);
            QuilServiceVerbose(3, "\n\n   KERNEL  MODULE NAME:     %s", record.Module.name.c_str());
            QuilServiceVerbose(3, "\n     executable     = %s", record.Module.path.c_str());
            QuilServiceVerbose(3, "\n     base address   = 0x%08X", static_cast<uint32_t>(record.Module.uBase));
            QuilServiceVerbose(3, "\n     base size      = %d", record.Module.cbSize);
            newTree.emplace(record.Module.uBase, std::move(record));
        }

    // What the last pass knew and this one did not see is gone.
    emptyTree(&g_PageSharingKnown, nullptr);
    QuglR3CheckSharedModules();
    g_PageSharingKnown = std::move(newTree);
}

/** The child's loop. */
int QuilServicePageSharingWorker(std::atomic<bool> *pfShutdown)
{
    RTThreadUserSignal(RTThreadSelf());
    for (;;)
    {
        bool const fEnabled = QuglR3PageSharingIsEnabled();
        QuilServiceVerbose(3, "QuilServicePageSharingWorker: enabled=%d\n", fEnabled ? 1 : 0);
        if (fEnabled)
            QuilServicePageSharingInspectGuest();
        if (*pfShutdown)
            break;
        int const rc = RTSemEventMultiWait(g_PageSharingEvent, pageSharingIntervalMs());
        if (*pfShutdown)
            break;
        if (rc != VERR_TIMEOUT && RT_FAILURE(rc))
        {
            QuilServiceError("QuilServicePageSharingWorker: RTSemEventMultiWait failed; rc=%Rrc\n", rc);
            break;
        }
        uint64_t idSession = g_idPageSharingSession;
        if (RT_SUCCESS(QuglR3GetSessionId(&idSession)) && idSession != g_idPageSharingSession)
        {
            // A restored machine's host knows none of the modules: forget them without unregistering.
            QuilServiceVerbose(3, "QuilServicePageSharingWorker: VM was restored!!\n");
            bool const fUnregister = false;
            emptyTree(&g_PageSharingKnown, &fUnregister);
            g_idPageSharingSession = idSession;
        }
    }
    RTSemEventMultiDestroy(g_PageSharingEvent);
    g_PageSharingEvent = NIL_RTSEMEVENTMULTI;
    QuilServiceVerbose(3, "QuilServicePageSharingWorker: finished thread\n");
    return VINF_SUCCESS;
}

/** The service's loop: starts the child once the host enables page fusion. */
int QuilServicePageSharingWorkerProcess(std::atomic<bool> *pfShutdown)
{
    RTPROCESS hChild = NIL_RTPROCESS;
    RTThreadUserSignal(RTThreadSelf());
    for (;;)
    {
        bool const fEnabled = QuglR3PageSharingIsEnabled();
        QuilServiceVerbose(3, "QuilServicePageSharingWorkerProcess: enabled=%d\n", fEnabled ? 1 : 0);
        if (fEnabled && hChild == NIL_RTPROCESS)
        {
            char szExec[256];
            if (RTProcGetExecutablePath(szExec, sizeof(szExec)))
            {
                const char *const apszArgs[] = {szExec, "--pagefusionfork", nullptr};
                int const rc = RTProcCreate(szExec, apszArgs, RTENV_DEFAULT, 0, &hChild);
                if (RT_FAILURE(rc))
                {
                    QuilServiceError("QuilServicePageSharingWorkerProcess: RTProcCreate %s failed; rc=%Rrc\n", szExec, rc);
                    hChild = NIL_RTPROCESS;
                }
            }
        }
        if (*pfShutdown)
            break;
        int const rc = RTSemEventMultiWait(g_PageSharingEvent, pageSharingIntervalMs());
        if (*pfShutdown)
            break;
        if (rc != VERR_TIMEOUT && RT_FAILURE(rc))
        {
            QuilServiceError("QuilServicePageSharingWorkerProcess: RTSemEventMultiWait failed; rc=%Rrc\n", rc);
            break;
        }
    }
    if (hChild != NIL_RTPROCESS)
    {
        RTProcTerminate(hChild);
        RTPROCSTATUS status;
        RTProcWait(hChild, RTPROCWAIT_FLAGS_BLOCK, &status);
    }
    RTSemEventMultiDestroy(g_PageSharingEvent);
    g_PageSharingEvent = NIL_RTSEMEVENTMULTI;
    QuilServiceVerbose(3, "QuilServicePageSharingWorkerProcess: finished thread\n");
    return VINF_SUCCESS;
}

void QuilServicePageSharingStop()
{
    if (g_PageSharingEvent != NIL_RTSEMEVENTMULTI)
        RTSemEventMultiSignal(g_PageSharingEvent);
}

void QuilServicePageSharingTerm()
{
    QuilServiceVerbose(3, "QuilServicePageSharingTerm\n");
    if (g_PageSharingEvent != NIL_RTSEMEVENTMULTI)
    {
        RTSemEventMultiDestroy(g_PageSharingEvent);
        g_PageSharingEvent = NIL_RTSEMEVENTMULTI;
    }
}

} // namespace

int QuilServicePageSharingInitFork()
{
    QuilServiceVerbose(3, "QuilServicePageSharingInitFork\n");
    // The child lives as long as the service: a service that ends without stopping it (killed)
    // takes it along.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    std::atomic<bool> fShutdown{false};
    QuilServicePageSharingInit();
    return QuilServicePageSharingWorker(&fShutdown);
}

const QuilServiceDescriptor g_QuilServicePageSharing = {
    "pagesharing",
    "Page Sharing",
    nullptr,
    nullptr,
    QuilServicePageSharingPreInit,
    QuilServicePageSharingOption,
    QuilServicePageSharingInit,
    QuilServicePageSharingWorkerProcess,
    QuilServicePageSharingStop,
    QuilServicePageSharingTerm,
};
