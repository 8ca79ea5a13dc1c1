// The system clock against the runtime's time source for two seconds: neither goes back and
// they stay within 100 ms of each other.
#include <rt/initterm.h>
#include <rt/stream.h>
#include <rt/thread.h>
#include <rt/time.h>

int main()
{
    RTR3InitAndSUPLib();
    RTPrintf("diag-time-4: TESTING...\n");

    RTTimeSystemNanoTS();
    RTTimeNanoTS();
    RTThreadYield();
    uint64_t const u64SysStart = RTTimeSystemNanoTS();
    uint64_t const u64GipStart = RTTimeNanoTS();
    int cErrors = 0;
    uint64_t u64Sys;
    do
    {
        u64Sys = RTTimeSystemNanoTS();
        uint64_t const u64Gip = RTTimeNanoTS();
        if (u64Sys < u64SysStart)
        {
            RTPrintf("diag-time-4: Bad Sys time!\n");
            cErrors++;
        }
        if (u64Gip < u64GipStart)
        {
            RTPrintf("diag-time-4: Bad Gip time!\n");
            cErrors++;
        }
        int64_t const i64Delta = int64_t(u64Gip - u64Sys);
        if (i64Delta < -100000000 || i64Delta > 100000000)
        {
            RTPrintf("diag-time-4: Delta=%lld!\n", static_cast<long long>(i64Delta));
            cErrors++;
        }
    } while (u64Sys - u64SysStart < UINT64_C(2000000000));

    if (cErrors)
        RTPrintf("diag-time-4: FAILURE - %d errors\n", cErrors);
    else
        RTPrintf("diag-time-4: SUCCESS\n");
    return cErrors ? 1 : 0;
}
