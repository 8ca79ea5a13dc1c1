// CRList: a doubly linked list between a head and a tail sentinel.
#include "cr_error.h"
#include "cr_list.h"
#include "cr_mem.h"

#include <cstddef>

// Keeps callers' pointers in a doubly linked list whose two sentinel nodes are allocated with the
// list and stay until crFreeList. As an element has a node on both sides, insertion and removal
// need no empty-list case, and the push and pop calls reduce to crListInsert and crListErase.
// Walks run from crListBegin up to, but not including, crListEnd, which is the tail sentinel.
extern "C" CRList *crAllocList(void)
{
    auto *l = static_cast<CRList *>(crAlloc(sizeof(CRList)));
    CRASSERT(l);
    l->head = static_cast<CRListIterator *>(crAlloc(sizeof(CRListIterator)));
    l->tail = static_cast<CRListIterator *>(crAlloc(sizeof(CRListIterator)));
    CRASSERT(l->head);
    CRASSERT(l->tail);
    l->head->element = nullptr;
    l->head->prev = nullptr;
    l->head->next = l->tail;
    l->tail->element = nullptr;
    l->tail->prev = l->head;
    l->tail->next = nullptr;
    l->size = 0;
    return l;
}

extern "C" void crFreeList(CRList *l)
{
    CRASSERT(l != NULL);
    // The walk starts at the head sentinel and ends after the tail, so both sentinels go too. The
    // elements are not freed, and next is read before its node is released.
    for (CRListIterator *t = l->head; t;)
    {
        CRListIterator *next = t->next;
        crFree(t);
        t = next;
    }
    crFree(l);
}

extern "C" unsigned int crListSize(const CRList *l)
{
    return l->size;
}

extern "C" int crListIsEmpty(const CRList *l)
{
    CRASSERT(l != NULL);
    return l->size == 0;
}

extern "C" void crListInsert(CRList *l, CRListIterator *iter, void *elem)
{
    CRASSERT(l != NULL);
    CRASSERT(iter != NULL);
    // The head sentinel has no prev to link from, so nothing can go in front of it. The tail is
    // allowed and appends: with A in the list, inserting B before the tail gives A, B.
    CRASSERT(iter != l->head);
    auto *p = static_cast<CRListIterator *>(crAlloc(sizeof(CRListIterator)));
    CRASSERT(p != NULL);
    p->element = elem;
    p->prev = iter->prev;
    p->next = iter;
    iter->prev->next = p;
    iter->prev = p;
    l->size++;
}

// Frees the node but not its element. iter is invalid afterwards, so a loop that erases must fetch
// crListNext first.
extern "C" void crListErase(CRList *l, CRListIterator *iter)
{
    CRASSERT(l != NULL);
    CRASSERT(iter != NULL);
    CRASSERT(iter != l->head);
    CRASSERT(iter != l->tail);
    CRASSERT(l->size > 0);
    iter->prev->next = iter->next;
    iter->next->prev = iter->prev;
    crFree(iter);
    l->size--;
}

extern "C" void crListClear(CRList *l)
{
    CRASSERT(l != NULL);
    while (!crListIsEmpty(l))
        crListPopFront(l);
}

extern "C" void crListPushBack(CRList *l, void *elem)
{
    CRASSERT(l != NULL);
    crListInsert(l, l->tail, elem);
}

extern "C" void crListPushFront(CRList *l, void *elem)
{
    CRASSERT(l != NULL);
    crListInsert(l, l->head->next, elem);
}

extern "C" void crListPopBack(CRList *l)
{
    CRASSERT(l != NULL);
    CRASSERT(l->size > 0);
    crListErase(l, l->tail->prev);
}

extern "C" void crListPopFront(CRList *l)
{
    CRASSERT(l != NULL);
    CRASSERT(l->size > 0);
    crListErase(l, l->head->next);
}

extern "C" void *crListFront(CRList *l)
{
    CRASSERT(l != NULL);
    CRASSERT(l->size > 0);
    CRASSERT(l->head != NULL);
    CRASSERT(l->head->next != NULL);
    return l->head->next->element;
}

extern "C" void *crListBack(CRList *l)
{
    CRASSERT(l != NULL);
    CRASSERT(l->size > 0);
    CRASSERT(l->tail != NULL);
    CRASSERT(l->tail->prev != NULL);
    return l->tail->prev->element;
}

extern "C" CRListIterator *crListBegin(CRList *l)
{
    CRASSERT(l != NULL);
    CRASSERT(l->head != NULL);
    CRASSERT(l->head->next != NULL);
    return l->head->next;
}

extern "C" CRListIterator *crListEnd(CRList *l)
{
    CRASSERT(l != NULL);
    CRASSERT(l->tail != NULL);
    return l->tail;
}

extern "C" CRListIterator *crListNext(CRListIterator *iter)
{
    CRASSERT(iter != NULL);
    CRASSERT(iter->next != NULL);
    return iter->next;
}

extern "C" CRListIterator *crListPrev(CRListIterator *iter)
{
    CRASSERT(iter != NULL);
    CRASSERT(iter->prev != NULL);
    return iter->prev;
}

extern "C" void *crListElement(CRListIterator *iter)
{
    CRASSERT(iter != NULL);
    return iter->element;
}

// Passes the sought value to compare first and the stored one second, and takes 0 as a match. The
// first match wins; a miss gives null, not crListEnd.
extern "C" CRListIterator *crListFind(CRList *l, void *element, CRListCompareFunc compare)
{
    CRASSERT(l != NULL);
    CRASSERT(compare);
    for (CRListIterator *iter = crListBegin(l); iter != crListEnd(l); iter = crListNext(iter))
        if (compare(element, iter->element) == 0)
            return iter;
    return nullptr;
}

extern "C" void crListApply(CRList *l, CRListApplyFunc apply, void *arg)
{
    CRASSERT(l != NULL);
    // The step to the next node is taken after apply returns, so apply must not erase the node it
    // is visiting.
    for (CRListIterator *iter = crListBegin(l); iter != crListEnd(l); iter = crListNext(iter))
        apply(iter->element, arg);
}
