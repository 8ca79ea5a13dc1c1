// Filling a dispatch table from a named-function table.
#include "cr_spu_dispatch.h"
#include "cr_string.h"

extern "C" SPUSlotFunction crSPUFindFunction(const SPUNamedFunctionTable *table, const char *fname)
{
    // A plain linear search: tables are filled once, at load time.
    for (; table->name; table++)
        if (crStrcmp(table->name, fname) == 0)
            return table->fn;
    return nullptr;
}

extern "C" void crSPUInitDispatch(SPUDispatchTable *dispatch, const SPUNamedFunctionTable *table)
{
    for (int i = 0; i < SPU_SLOT_COUNT; i++)
        crSPUSetSlot(dispatch, i, crSPUFindFunction(table, g_apszSPUSlotNames[i]));
}

extern "C" void crSPUInitDispatchNops(SPUDispatchTable *dispatch)
{
    for (int i = 0; i < SPU_SLOT_COUNT; i++)
        if (!crSPUGetSlot(dispatch, i))
            crSPUSetSlot(dispatch, i, crSPUDispatchNop);
}
