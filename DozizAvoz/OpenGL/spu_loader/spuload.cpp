// The stream-unit loader: opens unit libraries by name, loads their super units, initialises
// them from the back of the chain and builds their dispatch tables.
//
// Linux notes:
// - Unit libraries are named "QuilOGL<name>spu.so": the name format keeps its parts and the
//   platform suffix is ".so", with no "lib" prefix. Without a directory the platform's library
//   search decides; the utility library's run path points it at the folder of the 3D
//   libraries.
#include "copy_list.h"
#include "cr_error.h"
#include "cr_mem.h"
#include "cr_spu.h"
#include "cr_string.h"

#include <cstdio>

namespace {

constexpr const char *kLibraryPrefix = "QuilOGL";
constexpr const char *kLibrarySuffix = ".so";
constexpr const char *kModule = "DozizAvoz/OpenGL/spu_loader/spuload";

/** Loads run from one thread at start-up, so one name buffer serves them all. */
char g_szLibraryName[8092];

/** A fatal assertion that names this module, as every check of the loader reports. */
void assertLoader(bool fOk, const char *pszExpr, int iLine)
{
    if (!fOk)
        crError("Assertion failed: %s, file %s, line %d", pszExpr, kModule, iLine);
}

const char *formLibraryName(const char *name, const char *dir)
{
    int const cch = dir ? snprintf(g_szLibraryName, sizeof(g_szLibraryName), "%s/%s%sspu%s", dir,
                                   kLibraryPrefix, name, kLibrarySuffix)
                        : snprintf(g_szLibraryName, sizeof(g_szLibraryName), "%s%sspu%s", kLibraryPrefix,
                                   name, kLibrarySuffix);
    // A shortened name could open another library: refuse it instead.
    if (cch < 0 || static_cast<size_t>(cch) >= sizeof(g_szLibraryName))
        crError("The library name of SPU \"%.64s\" does not fit in %d bytes!", name,
                static_cast<int>(sizeof(g_szLibraryName)));
    return g_szLibraryName;
}

/** Closes and frees a record whose init never ran, so its cleanup is not called. */
void discardUninitialised(SPU *spu)
{
    crDebug("Cleaning up SPU %s", spu->name);
    crDLLClose(spu->library);
    crFree(spu);
}

} // namespace

extern "C" SPU *crSPULoad(SPU *child, int id, const char *name, const char *dir, void *server)
{
    assertLoader(name != nullptr, "name != NULL", __LINE__);

    auto *spu = static_cast<SPU *>(crCalloc(sizeof(SPU)));
    spu->id = id;
    spu->private_data = nullptr;
    spu->library = crDLLOpen(formLibraryName(name, dir), 0 /* a missing library is fatal */);
    spu->entry = reinterpret_cast<SPULoadFunction>(crDLLGetNoError(spu->library, "SPULoad"));
    if (!spu->entry)
        crError("Couldn't load the SPU entry point \"%s\" from SPU \"%s\"!", "SPULoad", name);
    if (!spu->entry(&spu->name, &spu->super_unit_name, &spu->init, &spu->self, &spu->cleanup, &spu->options,
                    &spu->flags))
        crError("I found the SPU \"%s\", but loading it failed!", name);

    if (crStrcmp(spu->name, "error") != 0)
    {
        if (!spu->super_unit_name)
            spu->super_unit_name = "error";
        spu->super_unit = crSPULoad(child, id, spu->super_unit_name, dir, server);
        // A unit reads its super unit's table in its own init, so it cannot start without it.
        if (!spu->super_unit)
        {
            crDebug("Failed to init %s SPU", name);
            discardUninitialised(spu);
            return nullptr;
        }
    }
    else
        spu->super_unit = nullptr;

    crDebug("Initializing %s SPU", name);
    spu->functions = spu->init(id, child, spu, 0, 1);
    if (!spu->functions)
    {
        crDebug("Failed to init %s SPU", name);
        crSPUUnloadChain(spu);
        return nullptr;
    }
    crSPUFillUnitDispatch(spu);
    crSPUInitDispatchTable(&spu->dispatch_table);
    spu->dispatch_table.serverRef = server;
    spu->self(&spu->dispatch_table);
    return spu;
}

extern "C" SPU *crSPULoadChain(int count, const int *ids, const char *const *names, const char *dir, void *server)
{
    assertLoader(count > 0, "count > 0", __LINE__);

    SPU *child = nullptr;
    for (int i = count - 1; i >= 0; i--)
    {
        SPU *spu = crSPULoad(child, ids[i], names[i], dir, server);
        if (!spu)
            return nullptr;
        // Changes of the child's table must reach every table in front of it.
        if (child)
        {
            for (SPU *unit = spu; unit; unit = unit->super_unit)
                crSPUPushCopyNode(&child->dispatch_table, &unit->dispatch_table);
        }
        child = spu;
    }
    return child;
}

extern "C" void crSPUUnloadChain(SPU *headSPU)
{
    for (SPU *spu = headSPU; spu;)
    {
        crDebug("Cleaning up SPU %s", spu->name);
        if (spu->cleanup)
            spu->cleanup();
        SPU *const next = spu->super_unit;
        crDLLClose(spu->library);
        crFree(spu);
        spu = next;
    }
}
