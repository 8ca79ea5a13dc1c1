// A library for the loader tests: one exported symbol no other module defines.
extern "C" int crutilTestPluginAnswer(void)
{
    return 42;
}
