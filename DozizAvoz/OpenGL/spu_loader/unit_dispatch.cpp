// Filling a loaded unit's own dispatch table through its chain of super units.
#include "cr_spu.h"
#include "cr_string.h"

extern "C" SPUSlotFunction crSPUFindInUnitChain(const char *name, const SPU *spu)
{
    for (; spu; spu = spu->super_unit)
        for (const SPUNamedFunctionTable *entry = spu->functions->table; entry->name; entry++)
            if (crStrcmp(entry->name, name) == 0)
                return entry->fn;
    return nullptr;
}

extern "C" void crSPUFillUnitDispatch(SPU *spu)
{
    for (int i = 0; i < SPU_SLOT_COUNT; i++)
        crSPUSetSlot(&spu->dispatch_table, i, crSPUFindInUnitChain(g_apszSPUSlotNames[i], spu));
}
