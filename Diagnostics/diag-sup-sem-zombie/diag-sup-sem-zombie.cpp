// Driver semaphores of a dying process: the child leaves twenty threads waiting on its
// session's semaphores and exits; the driver must free them with the session. The parent runs
// 32 such children, one after the other.
#include <diag/sup-host.h>

#include <sup/SUPR3.h>

#include <rt/assert.h>
#include <rt/env.h>
#include <rt/err.h>
#include <rt/initterm.h>
#include <rt/process.h>
#include <rt/stream.h>
#include <rt/test.h>
#include <rt/thread.h>
#include <rt/time.h>

#include <cstdarg>
#include <cstdlib>
#include <cstring>

namespace {

PSUPDRVSESSION g_pSession;
SUPSEMEVENT g_hEvent;
SUPSEMEVENTMULTI g_hEventMulti;

void assertMsg2(const char *pszFormat, ...)
{
    va_list va;
    va_start(va, pszFormat);
    RTAssertMsg2V(pszFormat, va);
    va_end(va);
}

/** A wait that comes back at all is a failed assertion that ends the child abnormally. */
[[noreturn]] void waitReturned(int rc)
{
    RTAssertMsg1("wait returned", __LINE__, __FILE__, __func__);
    assertMsg2("%Rrc\n", rc);
    std::abort();
}

int waitSingle(RTTHREAD hSelf, void *pvUser)
{
    RTThreadUserSignal(hSelf);
    waitReturned(SUPSemEventWaitNoResume(g_pSession, g_hEvent, uint32_t(uintptr_t(pvUser))));
}

int waitMulti(RTTHREAD hSelf, void *pvUser)
{
    RTThreadUserSignal(hSelf);
    waitReturned(SUPSemEventMultiWaitNoResume(g_pSession, g_hEventMulti, uint32_t(uintptr_t(pvUser))));
}

int child()
{
    int rc = SupHostInitAndSUPLib();
    if (RT_FAILURE(rc))
    {
        RTPrintf("diag-sup-sem-zombie-Child: fatal error: RTR3InitAndSUPLib failed with rc=%Rrc\n", rc);
        return 1;
    }
    RTTEST hTest;
    rc = RTTestCreate("diag-sup-sem-zombie-Child", &hTest);
    if (RT_FAILURE(rc))
    {
        RTPrintf("diag-sup-sem-zombie-Child: fatal error: RTTestCreate failed with rc=%Rrc\n", rc);
        return 1;
    }
    rc = SUPR3Init(&g_pSession);
    if (RT_FAILURE(rc))
    {
        RTTestFailed(hTest, "SUPR3Init failed with rc=%Rrc\n", rc);
        return RTTestSummaryAndDestroy(hTest);
    }
    rc = SUPSemEventCreate(g_pSession, &g_hEvent);
    if (rc != VINF_SUCCESS)
    {
        RTTestFailed(hTest, "line %u: %s: expected %Rrc, got %Rrc", 126, "SUPSemEventCreate(pSession, &hEvent)",
                     VINF_SUCCESS, rc);
        return RTTestSummaryAndDestroy(hTest);
    }
    rc = SUPSemEventMultiCreate(g_pSession, &g_hEventMulti);
    if (rc != VINF_SUCCESS)
        RTTestFailed(hTest, "line %u: %s: expected %Rrc, got %Rrc", 130,
                     "SUPSemEventMultiCreate(pSession, &hEventMulti)", VINF_SUCCESS, rc);

    static const struct
    {
        PFNRTTHREAD pfn;
        uint32_t cMillies;
        const char *pszName;
        unsigned uLine;
    } s_aWaiters[] = {
        {waitSingle, 120000, "IntSRE", 136},
        {waitMulti, 120000, "IntMRE", 137},
        {waitSingle, RT_INDEFINITE_WAIT, "IntSRE", 138},
        {waitMulti, RT_INDEFINITE_WAIT, "IntMRE", 139},
    };
    for (unsigned i = 0; i < 5; i++)
    {
        for (const auto &w : s_aWaiters)
        {
            RTTHREAD hThread;
            rc = RTThreadCreate(&hThread, w.pfn, reinterpret_cast<void *>(uintptr_t(w.cMillies)), 0,
                                RTTHREADTYPE_TIMER, 0, w.pszName);
            if (rc != VINF_SUCCESS)
                RTTestFailed(hTest, "line %u: %s: expected %Rrc, got %Rrc", w.uLine, "RTThreadCreate", VINF_SUCCESS,
                             rc);
        }
        RTThreadSleep(2);
    }
    // Exit with every thread still waiting; nothing is closed or destroyed.
    RTThreadSleep(50);
    return 0;
}

} // namespace

int SupHostMain(int argc, char **argv)
{
    if (argc == 2 && !std::strcmp(argv[1], "--child"))
        return child();

    RTTEST hTest;
    int rc = RTTestInitAndCreate("diag-sup-sem-zombie", &hTest);
    if (rc)
        return rc;
    RTTestBanner(hTest);
    for (unsigned iPass = 0; iPass < 32; iPass++)
    {
        RTTestSubF(hTest, "Pass %u", iPass);
        const char *const apszArgs[] = {argv[0], "--child", nullptr};
        RTPROCESS hProcess;
        rc = RTProcCreate(argv[0], apszArgs, RTENV_DEFAULT, 0, &hProcess);
        if (RT_FAILURE(rc))
        {
            RTTestIFailed("line %u: %s: %Rrc", 179, "rc = RTProcCreate(argv0, apszArgs, RTENV_DEFAULT, 0 , &hProcess)",
                          rc);
            return RTTestSummaryAndDestroy(hTest);
        }
        uint64_t const msStart = RTTimeMilliTS();
        RTPROCSTATUS status;
        for (;;)
        {
            rc = RTProcWait(hProcess, RTPROCWAIT_FLAGS_NOBLOCK, &status);
            if (rc != VERR_PROCESS_RUNNING)
                break;
            uint64_t const cMsElapsed = RTTimeMilliTS() - msStart;
            if (cMsElapsed > 60000)
            {
                RTTestIFailed("line %u: %s: %Rrc", 197, "rc", rc);
                return RTTestSummaryAndDestroy(hTest);
            }
            RTThreadSleep(cMsElapsed < 60 ? 30 : cMsElapsed < 200 ? 10 : 100);
        }
        if (RT_FAILURE(rc) || status.enmReason != RTPROCEXITREASON_NORMAL || status.iStatus != 0)
        {
            RTTestIFailed("child %d (%#x) reason %d\n", status.iStatus, status.iStatus, status.enmReason);
            return RTTestSummaryAndDestroy(hTest);
        }
    }
    return RTTestSummaryAndDestroy(hTest);
}
