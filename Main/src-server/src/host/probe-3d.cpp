// The 3D acceleration probe.
//
// Linux notes:
// - The probe program is "QuilTestOGL", without an extension.
// - A probe past its time is killed and then waited for without a limit (SIGKILL ends it at
//   once), so that no zombie process is left behind.
#include "probe-3d.h"

#include <rt/env.h>
#include <rt/err.h>
#include <rt/path.h>
#include <rt/process.h>
#include <rt/string.h>
#include <rt/thread.h>
#include <rt/time.h>

namespace host {

bool probe3DAcceleration(const char *pszDir, uint64_t cMsLimit)
{
    char szPath[RTPATH_MAX];
    int vrc = pszDir ? RTStrCopy(szPath, sizeof(szPath), pszDir) : RTPathExecDir(szPath, sizeof(szPath));
    if (RT_SUCCESS(vrc))
        vrc = RTPathAppend(szPath, sizeof(szPath), "QuilTestOGL");
    if (RT_FAILURE(vrc))
        return false;

    const char *const apszArgs[] = { szPath, "-test", "3D", nullptr };
    RTPROCESS hProcess = NIL_RTPROCESS;
    if (RT_FAILURE(RTProcCreate(szPath, apszArgs, RTENV_DEFAULT, 0, &hProcess)))
        return false;

    uint64_t const msStart = RTTimeMilliTS();
    RTPROCSTATUS Status = {};
    vrc = RTProcWait(hProcess, RTPROCWAIT_FLAGS_NOBLOCK, &Status);
    while (vrc == VERR_PROCESS_RUNNING)
    {
        if (RTTimeMilliTS() - msStart > cMsLimit)
        {
            RTProcTerminate(hProcess);
            RTProcWait(hProcess, RTPROCWAIT_FLAGS_BLOCK, nullptr);
            return false;
        }
        RTThreadSleep(100);
        vrc = RTProcWait(hProcess, RTPROCWAIT_FLAGS_NOBLOCK, &Status);
    }
    return RT_SUCCESS(vrc) && Status.enmReason == RTPROCEXITREASON_NORMAL && Status.iStatus == 0;
}

} // namespace host
