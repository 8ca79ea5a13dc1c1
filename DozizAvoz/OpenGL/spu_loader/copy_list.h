// Copy-list nodes, shared by the copy helper and the chain loader.
#pragma once

#include "cr_mem.h"
#include "spu_dispatch_table.h"

/** Pushes a new node for table at the head of list's copy list. */
inline void crSPUPushCopyNode(SPUDispatchTable *list, SPUDispatchTable *table)
{
    auto *pNode = static_cast<SPUCopyListNode *>(crAlloc(sizeof(SPUCopyListNode)));
    pNode->table = table;
    pNode->next = list->copyListHead;
    list->copyListHead = pNode;
}
