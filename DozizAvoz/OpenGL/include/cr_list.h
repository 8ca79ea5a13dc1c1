// CRList: a doubly linked list of opaque pointers between two sentinel nodes.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

typedef struct CRListIterator CRListIterator;
typedef struct CRList CRList;

struct CRListIterator
{
    void *element;
    CRListIterator *prev;
    CRListIterator *next;
};

struct CRList
{
    CRListIterator *head; /**< leading sentinel */
    CRListIterator *tail; /**< trailing sentinel */
    unsigned int size;
};

typedef int (*CRListCompareFunc)(const void *element1, const void *element2);
typedef void (*CRListApplyFunc)(void *element, void *arg);

CRList *crAllocList(void);
/** Frees the nodes and the list, not the elements. */
void crFreeList(CRList *l);
unsigned int crListSize(const CRList *l);
int crListIsEmpty(const CRList *l);
/** Inserts before iter; iter may be the tail sentinel. */
void crListInsert(CRList *l, CRListIterator *iter, void *elem);
void crListErase(CRList *l, CRListIterator *iter);
void crListClear(CRList *l);
void crListPushBack(CRList *l, void *elem);
void crListPushFront(CRList *l, void *elem);
void crListPopBack(CRList *l);
void crListPopFront(CRList *l);
void *crListFront(CRList *l);
void *crListBack(CRList *l);
CRListIterator *crListBegin(CRList *l);
CRListIterator *crListEnd(CRList *l);
CRListIterator *crListNext(CRListIterator *iter);
CRListIterator *crListPrev(CRListIterator *iter);
void *crListElement(CRListIterator *iter);
/** The first node for which compare(element, node's element) is 0, or null. */
CRListIterator *crListFind(CRList *l, void *element, CRListCompareFunc compare);
void crListApply(CRList *l, CRListApplyFunc apply, void *arg);

#ifdef __cplusplus
}
#endif
