// A debugger module for the tests: "QuilDbg" in the test program's folder, which the start-up
// loads when the debugger is on. The real module is not part of this system; nothing in it is
// called yet.
extern "C" __attribute__((visibility("default"))) int QuilDbgTestModule()
{
    return 0;
}
