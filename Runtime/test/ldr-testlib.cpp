// A tiny library for the loader tests: two exports, no allocation, no constructors.
extern "C" __attribute__((visibility("default"))) int quilrtLdrTestAnswer()
{
    return 42;
}

namespace {
// Thread-local data of a loaded module, as large as the console library's: the C library gives
// each thread a block of its own at the first use.
thread_local char g_abPerThread[97];
}

/** The calling thread's block of the module's thread-local data. */
extern "C" __attribute__((visibility("default"))) void *quilrtLdrTestPerThread()
{
    return g_abPerThread;
}
