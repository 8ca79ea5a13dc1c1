// A small program that logs through the default instance, which it configures only through the
// environment (QUIL_LOG, QUIL_LOG_FLAGS, QUIL_LOG_DEST). Usage: quilrt-log-demo [lines]
// It prints what RTLogGetDestinations reads back.
#include <rt/log.h>
#include <rt/thread.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char **argv)
{
    RTThreadAdopt(RTTHREADTYPE_DEFAULT, 0, "demo", nullptr);
    RTThreadSetName(RTThreadSelf(), "demo");
    unsigned const cLines = argc > 1 ? static_cast<unsigned>(std::atoi(argv[1])) : 10;
    for (unsigned i = 0; i < cLines; i++)
        RTLogPrintf("line %u of the demo log\n", i);
    char szDest[4300];
    RTLogGetDestinations(nullptr, szDest, sizeof(szDest));
    std::printf("%s\n", szDest);
    RTLogFlush(nullptr);
    return 0;
}
