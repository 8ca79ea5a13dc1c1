// A 32-bit program that loads the 32-bit error unit as a 32-bit loader would, checks its
// table, then calls its Begin slot, which must end the program with status 1.
#include "cr_spu.h"

#include <cstdio>
#include <cstring>
#include <dlfcn.h>

// Status 2 keeps a failed check apart from status 1, which the error unit's own exit gives.
static int fail(const char *pszWhat)
{
    fprintf(stderr, "check failed: %s\n", pszWhat);
    return 2;
}

int main(int argc, char **argv)
{
    static_assert(sizeof(void *) == 4, "a 32-bit program");
    if (argc != 2)
        return fail("usage: errorspu-x86-check LIBRARY");
    // RTLD_NOW binds every undefined function at load, so a missing one fails here and not at a
    // later call.
    void *hLib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (!hLib)
        return fail(dlerror());
    auto entry = reinterpret_cast<SPULoadFunction>(dlsym(hLib, "SPULoad"));
    if (!entry)
        return fail("SPULoad");

    static SPU spu;
    if (!entry(&spu.name, &spu.super_unit_name, &spu.init, &spu.self, &spu.cleanup, &spu.options, &spu.flags)
        || strcmp(spu.name, "error") != 0 || spu.super_unit_name || spu.flags != 0 || spu.options->name)
        return fail("SPULoad results");
    spu.functions = spu.init(0, nullptr, &spu, 0, 1);
    // A second init must hand back the same function table pointer.
    if (!spu.functions || spu.init(0, nullptr, &spu, 0, 1) != spu.functions)
        return fail("init");
    const SPUNamedFunctionTable *table = spu.functions->table;
    for (int k = 0; k < SPU_SLOT_COUNT; k++)
    {
        // Position matters as well as name: entry k must carry slot name k, because k also picks
        // the dispatch slot filled below.
        if (!table[k].name || strcmp(table[k].name, g_apszSPUSlotNames[k]) != 0 || !table[k].fn)
            return fail(g_apszSPUSlotNames[k]);
        crSPUSetSlot(&spu.dispatch_table, k, table[k].fn);
    }
    if (table[SPU_SLOT_COUNT].name || table[SPU_SLOT_COUNT].fn)
        return fail("end marker");
    if (spu.cleanup() != 1)
        return fail("cleanup");

    printf("32-bit error unit: %d slots\n", SPU_SLOT_COUNT);
    // Begin should end the process, and stdout sent to a file is block buffered, so the line is
    // flushed first.
    fflush(stdout);
    spu.dispatch_table.Begin(GL_TRIANGLES);
    return fail("Begin returned");
}
