// A small program on the runtime's program frame that logs through the default instance, which
// it configures only through the environment (QUIL_LOG, QUIL_LOG_FLAGS, QUIL_LOG_DEST).
// Usage: quilrt-log-demo [lines]
// It prints what RTLogGetDestinations reads back and leaves flushing to the frame's exit hook.
//
// QUIL_DEMO_REL_LOG=<file> makes a buffered release instance writing to <file> before the runtime
// is initialised, and logs one line to it; QUIL_DEMO_PROGRAM_PATH=<path> initialises the runtime
// with that program path.
#include <rt/err.h>
#include <rt/initterm.h>
#include <rt/log.h>
#include <rt/message.h>
#include <rt/thread.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char **argv)
{
    if (const char *pszRelLog = std::getenv("QUIL_DEMO_REL_LOG"))
    {
        PRTLOGGER pRelLogger = nullptr;
        int const rc = RTLogCreate(&pRelLogger, RTLOGFLAGS_BUFFERED, nullptr, nullptr, 0, nullptr, 0, "%s", pszRelLog);
        if (RT_FAILURE(rc))
            return RTMsgInitFailure(rc);
        RTLogRelSetDefaultInstance(pRelLogger);
    }
    const char *pszProgramPath = std::getenv("QUIL_DEMO_PROGRAM_PATH");
    int const rc = pszProgramPath ? RTR3InitWithProgramPath(pszProgramPath) : RTR3Init();
    if (RT_FAILURE(rc))
    {
        // Without an initialised runtime the exit hook is not there to flush.
        if (PRTLOGGER pRelLogger = RTLogRelDefaultInstance())
            RTLogFlush(pRelLogger);
        return RTMsgInitFailure(rc);
    }

    RTThreadSetName(RTThreadSelf(), "demo");
    RTLogRelPrintf("release line of the demo\n");
    unsigned const cLines = argc > 1 ? static_cast<unsigned>(std::atoi(argv[1])) : 10;
    for (unsigned i = 0; i < cLines; i++)
        RTLogPrintf("line %u of the demo log\n", i);
    char szDest[4300];
    RTLogGetDestinations(nullptr, szDest, sizeof(szDest));
    std::printf("%s\n", szDest);
    return 0;
}
