// A shared library that the monitor can load but that registers no drivers.
extern "C" int quilvmmTestModuleWithoutRegistration()
{
    return 0;
}
