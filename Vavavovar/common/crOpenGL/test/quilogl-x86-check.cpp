// A 32-bit program that opens the 32-bit client driver as the runtime would (privately, every
// symbol bound at once), and checks what it can without a host 3D service: the library entry
// refuses the load, the exported entry points reach the NULL table before start-up, and a plain
// gl name and its cr_gl twin are one function. Prints "QuilOGL-x86: ok" and exits 0, or says
// what failed and exits 2.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>

namespace {

int fail(const char *pszWhat)
{
    fprintf(stderr, "check failed: %s\n", pszWhat);
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    static_assert(sizeof(void *) == 4, "a 32-bit program");
    if (argc != 2)
        return fail("usage: quilogl-x86-check LIBRARY");
    setenv("CR_DEBUG", "1", 1);
    void *hLib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (!hLib)
        return fail(dlerror());
    auto const pfnDllMain = reinterpret_cast<int (*)(void *, uint32_t, void *)>(dlsym(hLib, "DllMain"));
    auto const pfnAccum = reinterpret_cast<void (*)(unsigned, float)>(dlsym(hLib, "glAccum"));
    if (!pfnDllMain || !pfnAccum || dlsym(hLib, "cr_glVertex3f") != dlsym(hLib, "glVertex3f") || !dlsym(hLib, "glim"))
        return fail("exports");
    if (pfnDllMain(nullptr, 1, nullptr) != 0)
        return fail("attach without the service");
    pfnAccum(0x0100, 0.5f);
    if (pfnDllMain(nullptr, 0, nullptr) != 1)
        return fail("detach");
    fflush(stderr);
    printf("QuilOGL-x86: ok\n");
    return 0;
}
