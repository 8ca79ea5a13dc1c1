// A tiny library for the loader tests: one export, no allocation, no constructors.
extern "C" __attribute__((visibility("default"))) int quilrtLdrTestAnswer()
{
    return 42;
}
