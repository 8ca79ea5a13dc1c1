// The intrusive doubly linked list: a circular chain of nodes through a head node (the
// anchor), which links to itself in both directions while the list is empty. An element
// embeds an RTLISTNODE member; the typed calls take the element type and that member's name.
// The caller owns all memory and serialises access.
#pragma once

#include <cstddef>

struct RTLISTNODE
{
    RTLISTNODE *pNext;
    RTLISTNODE *pPrev;
};
using PRTLISTNODE = RTLISTNODE *;
/** The head of a list. */
using RTLISTANCHOR = RTLISTNODE;
using PRTLISTANCHOR = RTLISTANCHOR *;

/** The element of type Type whose member Member is the node pNode. */
#define RTListElement(pNode, Type, Member) \
    (reinterpret_cast<Type *>(reinterpret_cast<char *>(pNode) - offsetof(Type, Member)))

/** Makes pList an empty list. */
inline void RTListInit(PRTLISTANCHOR pList) noexcept
{
    pList->pNext = pList;
    pList->pPrev = pList;
}

inline bool RTListIsEmpty(const RTLISTANCHOR *pList) noexcept
{
    return pList->pNext == pList;
}

/** Adds pNode at the end of the list. */
inline void RTListAppend(PRTLISTANCHOR pList, PRTLISTNODE pNode) noexcept
{
    pNode->pNext = pList;
    pNode->pPrev = pList->pPrev;
    pList->pPrev->pNext = pNode;
    pList->pPrev = pNode;
}

/** Adds pNode at the front of the list. */
inline void RTListPrepend(PRTLISTANCHOR pList, PRTLISTNODE pNode) noexcept
{
    pNode->pPrev = pList;
    pNode->pNext = pList->pNext;
    pList->pNext->pPrev = pNode;
    pList->pNext = pNode;
}

/** Takes pNode out of its list; its links become null. */
inline void RTListNodeRemove(PRTLISTNODE pNode) noexcept
{
    pNode->pPrev->pNext = pNode->pNext;
    pNode->pNext->pPrev = pNode->pPrev;
    pNode->pNext = nullptr;
    pNode->pPrev = nullptr;
}

/** Gives all nodes of pListSrc, in order, to pListDst (whose own content is dropped); pListSrc ends empty. */
inline void RTListMove(PRTLISTANCHOR pListDst, PRTLISTANCHOR pListSrc) noexcept
{
    if (RTListIsEmpty(pListSrc))
    {
        RTListInit(pListDst);
        return;
    }
    pListDst->pNext = pListSrc->pNext;
    pListDst->pPrev = pListSrc->pPrev;
    pListDst->pNext->pPrev = pListDst;
    pListDst->pPrev->pNext = pListDst;
    RTListInit(pListSrc);
}

inline bool RTListNodeIsFirst(const RTLISTANCHOR *pList, const RTLISTNODE *pNode) noexcept
{
    return pList->pNext == pNode;
}

inline bool RTListNodeIsLast(const RTLISTANCHOR *pList, const RTLISTNODE *pNode) noexcept
{
    return pList->pPrev == pNode;
}

/** The first and last elements, null when the list is empty. */
#define RTListGetFirst(pList, Type, Member) \
    (RTListIsEmpty(pList) ? static_cast<Type *>(nullptr) : RTListElement((pList)->pNext, Type, Member))
#define RTListGetLast(pList, Type, Member) \
    (RTListIsEmpty(pList) ? static_cast<Type *>(nullptr) : RTListElement((pList)->pPrev, Type, Member))

/** Iterates the elements from first to last; the loop body must not remove pIterator. */
#define RTListForEach(pList, pIterator, Type, Member) \
    for (pIterator = RTListElement((pList)->pNext, Type, Member); &(pIterator)->Member != (pList); \
         pIterator = RTListElement((pIterator)->Member.pNext, Type, Member))

/** Iterates the elements from last to first; the loop body must not remove pIterator. */
#define RTListForEachReverse(pList, pIterator, Type, Member) \
    for (pIterator = RTListElement((pList)->pPrev, Type, Member); &(pIterator)->Member != (pList); \
         pIterator = RTListElement((pIterator)->Member.pPrev, Type, Member))

/** Iterates from first to last; the body may remove (and free) pIterator, pIterNext is the next element. */
#define RTListForEachSafe(pList, pIterator, pIterNext, Type, Member) \
    for (pIterator = RTListElement((pList)->pNext, Type, Member), \
        pIterNext = RTListElement((pIterator)->Member.pNext, Type, Member); \
         &(pIterator)->Member != (pList); \
         pIterator = pIterNext, pIterNext = RTListElement((pIterator)->Member.pNext, Type, Member))

/** Iterates from last to first; the body may remove (and free) pIterator, pIterPrev is the one before. */
#define RTListForEachReverseSafe(pList, pIterator, pIterPrev, Type, Member) \
    for (pIterator = RTListElement((pList)->pPrev, Type, Member), \
        pIterPrev = RTListElement((pIterator)->Member.pPrev, Type, Member); \
         &(pIterator)->Member != (pList); \
         pIterator = pIterPrev, pIterPrev = RTListElement((pIterator)->Member.pPrev, Type, Member))
