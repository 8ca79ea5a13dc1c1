// Families of dispatch tables: copies record where they came from, and a change made through
// any member reaches every table of the family.
#include "cr_error.h"
#include "cr_mem.h"
#include "copy_list.h"
#include "cr_spu_dispatch.h"

namespace {

/** Unlinks and frees the first node of list's copy list that names table, if any. */
void unlinkCopyNode(SPUDispatchTable *list, const SPUDispatchTable *table)
{
    for (SPUCopyListNode **ppNode = &list->copyListHead; *ppNode; ppNode = &(*ppNode)->next)
    {
        if ((*ppNode)->table == table)
        {
            SPUCopyListNode *pNode = *ppNode;
            *ppNode = pNode->next;
            crFree(pNode);
            return;
        }
    }
}

} // namespace

extern "C" void crSPUInitDispatchTable(SPUDispatchTable *table)
{
    table->copyListHead = nullptr;
    table->copiedFrom = nullptr;
    table->changeMark = 0;
    table->serverRef = nullptr;
}

extern "C" void crSPUCopyDispatchTable(SPUDispatchTable *dst, SPUDispatchTable *src)
{
    for (int i = 0; i < SPU_SLOT_COUNT; i++)
        crSPUSetSlot(dst, i, crSPUGetSlot(src, i));

    // Leave the former family: its node sits in the list of the table copiedFrom names.
    if (dst->copiedFrom)
        unlinkCopyNode(dst->copiedFrom, dst);

    // Every copy records, and is listed by, the family's first table. A copy of a copy thus
    // sits where a later re-copy looks for it, and a change through any member reaches it.
    SPUDispatchTable *pFirst = src->copiedFrom ? src->copiedFrom : src;
    dst->copiedFrom = pFirst;
    crSPUPushCopyNode(pFirst, dst);
}

extern "C" void crSPUChangeInterface(SPUDispatchTable *table, SPUSlotFunction origFunc, SPUSlotFunction newFunc)
{
    if (table->changeMark == 1 || origFunc == newFunc)
        return;
    table->changeMark = 1;
    for (int i = 0; i < SPU_SLOT_COUNT; i++)
    {
        if (crSPUGetSlot(table, i) == origFunc)
        {
            crSPUSetSlot(table, i, newFunc);
            for (SPUCopyListNode *pNode = table->copyListHead; pNode; pNode = pNode->next)
                crSPUChangeInterface(pNode->table, origFunc, newFunc);
        }
    }
    if (table->copiedFrom)
        crSPUChangeInterface(table->copiedFrom, origFunc, newFunc);
    for (SPUCopyListNode *pNode = table->copyListHead; pNode; pNode = pNode->next)
        crSPUChangeInterface(pNode->table, origFunc, newFunc);
    table->changeMark = 0;
}

extern "C" void crSPUChangeDispatch(SPUDispatchTable *dispatch, const SPUNamedFunctionTable *newTable)
{
    for (int i = 0; i < SPU_SLOT_COUNT; i++)
    {
        SPUSlotFunction const newFunc = crSPUFindFunction(newTable, g_apszSPUSlotNames[i]);
        SPUSlotFunction const curFunc = crSPUGetSlot(dispatch, i);
        if (newFunc && newFunc != curFunc)
        {
            crDebug("gl%s changed from %p to %p", g_apszSPUSlotNames[i], reinterpret_cast<void *>(curFunc),
                    reinterpret_cast<void *>(newFunc));
            crSPUChangeInterface(dispatch, curFunc, newFunc);
        }
    }
}
