// A shared library that diag-ldr-load loads: one exported function and nothing else.
extern "C" __attribute__((visibility("default"))) int DiagLdrLoadModuleAnswer()
{
    return 42;
}
