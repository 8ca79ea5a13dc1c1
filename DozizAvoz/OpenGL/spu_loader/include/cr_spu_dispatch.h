// Dispatch tables filled from named-function tables, and families of copied tables that
// follow each other's changes.
#pragma once

#include "spu_dispatch_table.h"

#include <stddef.h>
#include <string.h>

/** One entry of a unit's named-function table; an entry whose name is null ends the table. */
struct SPUNamedFunctionTable
{
    const char *name;
    SPUSlotFunction fn;
};

extern "C" {

/** The function of the first entry named fname, or null when the end marker comes first. */
SPUSlotFunction crSPUFindFunction(const SPUNamedFunctionTable *table, const char *fname);
/** Fills every slot from the named table (null where it lacks the name); bookkeeping untouched. */
void crSPUInitDispatch(SPUDispatchTable *dispatch, const SPUNamedFunctionTable *table);
/** Replaces every null slot by crSPUDispatchNop. */
void crSPUInitDispatchNops(SPUDispatchTable *dispatch);
/**
 * The do-nothing slot function: it ignores its arguments and returns 0 in the integer result
 * register, whatever the slot's signature. It is the one function ever called through a type
 * it was not defined with, which is sound because callers remove their own arguments.
 */
void crSPUDispatchNop(void);

/** Clears the copy list, the copied-from link, the mark and the server; slots stay. */
void crSPUInitDispatchTable(SPUDispatchTable *table);
/** Makes dst a copy of src, moving dst from any former family into src's. */
void crSPUCopyDispatchTable(SPUDispatchTable *dst, SPUDispatchTable *src);
/** Replaces origFunc by newFunc in every slot of every table of the table's family. */
void crSPUChangeInterface(SPUDispatchTable *table, SPUSlotFunction origFunc, SPUSlotFunction newFunc);
/** Changes, through the family, every slot for which newTable offers another function. */
void crSPUChangeDispatch(SPUDispatchTable *dispatch, const SPUNamedFunctionTable *newTable);

} // extern "C"

/**
 * Slot access by number. The slots are 694 pointer-sized fields in slot order; they are read
 * and written as bytes so that no slot is ever accessed through another function type.
 */
inline SPUSlotFunction crSPUGetSlot(const SPUDispatchTable *table, int slot)
{
    static_assert(offsetof(SPUDispatchTable, copyListHead) == SPU_SLOT_COUNT * sizeof(SPUSlotFunction));
    SPUSlotFunction fn;
    memcpy(&fn, reinterpret_cast<const char *>(table) + slot * sizeof(SPUSlotFunction), sizeof(fn));
    return fn;
}

inline void crSPUSetSlot(SPUDispatchTable *table, int slot, SPUSlotFunction fn)
{
    memcpy(reinterpret_cast<char *>(table) + slot * sizeof(SPUSlotFunction), &fn, sizeof(fn));
}
