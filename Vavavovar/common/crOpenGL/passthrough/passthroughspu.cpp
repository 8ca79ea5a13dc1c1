// The pass-through unit: its named functions are, slot by slot, the functions of its child's
// dispatch table, so a unit that names it as super unit calls the next unit directly.
#include "cr_error.h"
#include "cr_mem.h"
#include "cr_spu.h"
#include "cr_string.h"

namespace {

/** Rebuilt in place by every init; the names are heap copies owned by the table. */
SPUNamedFunctionTable g_aPassthroughFunctions[SPU_SLOT_COUNT + 1];
SPUFunctionList g_passthroughFunctionList = {nullptr, nullptr, g_aPassthroughFunctions};
const SPUOptions g_aPassthroughOptions[] = {{nullptr, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr}};

} // namespace

/** Sets entry k to a copy of name and fn; a previous build's copy of the name is freed. */
void passthroughspu_FillEntry(int k, const char *name, SPUSlotFunction fn)
{
    crFree(const_cast<char *>(g_aPassthroughFunctions[k].name));
    g_aPassthroughFunctions[k].name = crStrdup(name);
    g_aPassthroughFunctions[k].fn = fn;
}

/** Lists the child's current function of every slot, null entries included, then the end marker. */
void passthroughspu_BuildTable(SPU *child)
{
    for (int k = 0; k < SPU_SLOT_COUNT; k++)
        passthroughspu_FillEntry(k, g_apszSPUSlotNames[k], crSPUGetSlot(&child->dispatch_table, k));
    g_aPassthroughFunctions[SPU_SLOT_COUNT] = {nullptr, nullptr};
}

namespace {

SPUFunctionList *passthroughspu_Init(int, SPU *child, SPU *, unsigned int, unsigned int)
{
    if (!child)
        crError("You can't load the passthrough SPU as the last SPU in a chain!");
    passthroughspu_BuildTable(child);
    return &g_passthroughFunctionList;
}

void passthroughspu_Self(SPUDispatchTable *)
{
}

int passthroughspu_Cleanup(void)
{
    return 1;
}

} // namespace

extern "C" int SPULoad(const char **name, const char **super, SPUInitFuncPtr *init, SPUSelfDispatchFuncPtr *self,
                       SPUCleanupFuncPtr *cleanup, const SPUOptions **options, int *flags)
{
    *name = "passthrough";
    *super = nullptr;
    *init = passthroughspu_Init;
    *self = passthroughspu_Self;
    *cleanup = passthroughspu_Cleanup;
    *options = g_aPassthroughOptions;
    *flags = 0;
    return 1;
}
