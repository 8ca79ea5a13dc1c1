// The external 2D support test: the test program runs in a process of its own, so a GL driver
// that crashes or hangs while probed takes only that process down. The GUI thread polls it for
// at most 30 seconds, once per process.
//
// Linux notes:
// - The test program is "QuilTestOGL", without a suffix (QUIL_TESTOGL_NAME).
#include <overlay/QuilGLSupport.h>

#include <rt/env.h>
#include <rt/err.h>
#include <rt/log.h>
#include <rt/path.h>
#include <rt/process.h>
#include <rt/string.h>
#include <rt/thread.h>
#include <rt/time.h>

namespace {

constexpr uint64_t s_cMsTestLimit = 30000;
constexpr uint32_t s_cMsPoll = 100;

} // namespace

bool QuilGLSupport::isAccelerate2DAvailable()
{
    static bool s_fTested = false;
    static bool s_fAvailable = false;
    if (!s_fTested)
    {
        s_fAvailable = testAccelerate2D();
        s_fTested = true;
    }
    return s_fAvailable;
}

bool QuilGLSupport::testAccelerate2D()
{
    char szFolder[4100];
    if (RT_FAILURE(RTPathExecDir(szFolder, sizeof(szFolder))))
        return false;
    return testAccelerate2DIn(szFolder);
}

bool QuilGLSupport::testAccelerate2DIn(const char *pszFolder)
{
    char szPath[4100];
    if (RT_FAILURE(RTStrCopy(szPath, sizeof(szPath), pszFolder))
        || RT_FAILURE(RTPathAppend(szPath, sizeof(szPath), QUIL_TESTOGL_NAME)))
        return false;

    const char *const apszArgs[] = {szPath, "-test", "2D", nullptr};
    RTPROCESSID hProcess = NIL_RTPROCESS;
    if (RT_FAILURE(RTProcCreate(szPath, apszArgs, RTENV_DEFAULT, 0, &hProcess)))
    {
        RTLogRelPrintf("2D support test failed: failed to create a test process\n");
        return false;
    }

    uint64_t const uStart = RTTimeMilliTS();
    RTPROCSTATUS status = {};
    for (;;)
    {
        int const rc = RTProcWait(hProcess, RTPROCWAIT_FLAGS_NOBLOCK, &status);
        if (rc != VERR_PROCESS_RUNNING)
        {
            if (RT_FAILURE(rc) || status.enmReason != RTPROCEXITREASON_NORMAL || status.iStatus != 0)
            {
                RTLogRelPrintf("2D support test failed: err code (%Rra)\n", rc);
                return false;
            }
            RTLogRelPrintf("2D support test succeeded\n");
            return true;
        }
        if (RTTimeMilliTS() - uStart > s_cMsTestLimit)
            break;
        RTThreadSleep(s_cMsPoll);
    }

    RTProcTerminate(hProcess);
    RTThreadSleep(s_cMsPoll);
    RTProcWait(hProcess, RTPROCWAIT_FLAGS_NOBLOCK, &status);
    RTLogRelPrintf("2D support test failed: the test did not complete within 30 sec\n");
    return false;
}
