// quil-regsvr <module> [--unregister]: loads an in-process module and runs its registration
// entry ("DllRegisterServer", or "DllUnregisterServer"), printing the entry's result.
// Exit status: 0 on success, 1 when the module or its entry failed, 2 for a wrong command line.
//
// Linux notes:
// - The module is a shared object loaded with dlopen; a path without '/' is looked up the
//   loader's way, so callers pass a path ("./QuilC.so") for a module in a folder.
#include <com/hresult.h>

#include <cstdio>
#include <cstring>
#include <dlfcn.h>

namespace {

int usage()
{
    std::fprintf(stderr, "Usage: quil-regsvr <module> [--unregister]\n");
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    const char *pszModule = nullptr;
    bool fUnregister = false;
    for (int i = 1; i < argc; i++)
    {
        if (std::strcmp(argv[i], "--unregister") == 0)
            fUnregister = true;
        else if (!pszModule && argv[i][0] != '-')
            pszModule = argv[i];
        else
            return usage();
    }
    if (!pszModule)
        return usage();

    void *hModule = ::dlopen(pszModule, RTLD_NOW | RTLD_LOCAL);
    if (!hModule)
    {
        std::fprintf(stderr, "quil-regsvr: cannot load '%s': %s\n", pszModule, ::dlerror());
        return 1;
    }
    const char *pszEntry = fUnregister ? "DllUnregisterServer" : "DllRegisterServer";
    auto pfnEntry = reinterpret_cast<HRESULT (*)()>(::dlsym(hModule, pszEntry));
    if (!pfnEntry)
    {
        std::fprintf(stderr, "quil-regsvr: '%s' has no entry %s\n", pszModule, pszEntry);
        return 1;
    }
    HRESULT const hrc = pfnEntry();
    std::printf("quil-regsvr: %s in '%s' returned 0x%08X\n", pszEntry, pszModule, static_cast<unsigned>(hrc));
    // The module stays loaded: objects it made may still be released at exit.
    return SUCCEEDED(hrc) ? 0 : 1;
}
