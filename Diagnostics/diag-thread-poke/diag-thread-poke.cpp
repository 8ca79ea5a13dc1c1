// Poking a thread out of a system call: not offered on this platform, so the program only
// reports that it was skipped.
#include <rt/test.h>

int main()
{
    RTTEST hTest;
    if (int const rcExit = RTTestInitAndCreate("diag-thread-poke", &hTest))
        return rcExit;
    return RTTestSkipAndDestroy(hTest, "No RTThreadPoke on Windows");
}
