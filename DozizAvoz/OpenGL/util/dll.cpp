// Loading shared libraries by name.
//
// Linux notes:
// - Libraries are loaded with RTLD_NOW | RTLD_LOCAL: symbols are bound at once, so a missing
//   one fails the open, and the library's symbols never satisfy later loads. RTLD_DEEPBIND is
//   not used: it would give the library its own copy of the process's allocator symbols.
#include "cr_dll.h"
#include "cr_error.h"
#include "cr_mem.h"
#include "cr_string.h"

#include <dlfcn.h>

extern "C" CRDLL *crDLLOpen(const char *name, int quiet)
{
    void *hLib = dlopen(name, RTLD_NOW | RTLD_LOCAL);
    if (!hLib)
    {
        if (quiet)
            return nullptr;
        crError("DLL Loader couldn't find/open %s", name);
    }
    auto *pDll = static_cast<CRDLL *>(crAlloc(sizeof(CRDLL)));
    pDll->name = crStrdup(name);
    pDll->handle = hLib;
    return pDll;
}

extern "C" void *crDLLGetNoError(CRDLL *dll, const char *symname)
{
    return dlsym(dll->handle, symname);
}

extern "C" void *crDLLGet(CRDLL *dll, const char *symname)
{
    void *pv = crDLLGetNoError(dll, symname);
    if (!pv)
        crWarning("Couldn't get symbol \"%s\" in \"%s\"", symname, dll->name);
    return pv;
}

extern "C" void crDLLClose(CRDLL *dll)
{
    if (!dll)
        return;
    dlclose(dll->handle);
    crFree(dll->name);
    crFree(dll);
}
