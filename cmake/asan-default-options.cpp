// The options every program of the AddressSanitizer trees starts with (ASAN_OPTIONS adds to
// them and wins where it names the same option); cmake/QuilTargets.cmake links this into each
// program.
//
// intercept_tls_get_addr=0: the runtime, watching the thread-local blocks the C library makes for
// a loaded module, guesses each block's extent from the header the C library put before it in
// old versions (a block 16 bytes past a page boundary is taken to carry one). This C library
// puts none there: one block in 256 of the console library's size lands at such an address and
// the runtime takes the allocator's own record before it for the block's start and size. At exit
// the leak check then scans that range from an address near zero and its tracer dies
// ("Tracer caught signal 11", the test failed after it passed). Without the guess no range is
// kept, as for the other 255 blocks, which the runtime cannot place: what a block points to is
// still found, the block being a heap block of its own.
extern "C" const char *__asan_default_options();

extern "C" const char *__asan_default_options()
{
    return "intercept_tls_get_addr=0";
}
