// The intrusive list: building, moving, removal during iteration, removing every second
// element and removing all, each checked by walking the links and iterating both ways.
#include <rt/list.h>
#include <rt/mem.h>
#include <rt/test.h>

#include <initializer_list>

namespace {

struct LISTELEM
{
    uint32_t idx;
    RTLISTNODE Node;
};

/** Checks that pList holds cElements elements indexed idxFirst, idxFirst + idxStep, ... idxLast. */
void checkOrder(PRTLISTANCHOR pList, unsigned cElements, uint32_t idxFirst, uint32_t idxLast, uint32_t idxStep)
{
    RTTESTI_CHECK(RTListIsEmpty(pList) == false);
    RTTESTI_CHECK(RTListGetFirst(pList, LISTELEM, Node) != NULL);
    RTTESTI_CHECK(RTListGetLast(pList, LISTELEM, Node) != NULL);
    if (cElements > 1)
        RTTESTI_CHECK(RTListGetLast(pList, LISTELEM, Node) != RTListGetFirst(pList, LISTELEM, Node));
    else
        RTTESTI_CHECK(RTListGetLast(pList, LISTELEM, Node) == RTListGetFirst(pList, LISTELEM, Node));

    // By the links, forwards and backwards.
    LISTELEM *pNode = RTListGetFirst(pList, LISTELEM, Node);
    for (uint32_t i = idxFirst; i < idxLast; i += idxStep)
    {
        RTTESTI_CHECK(pNode->idx == i);
        pNode = RTListElement(pNode->Node.pNext, LISTELEM, Node);
    }
    RTTESTI_CHECK(pNode->idx == idxLast);
    RTTESTI_CHECK(RTListGetLast(pList, LISTELEM, Node) == pNode);
    RTTESTI_CHECK(RTListNodeIsLast(pList, &pNode->Node) == true);

    for (uint32_t i = idxLast; i > idxFirst; i -= idxStep)
    {
        RTTESTI_CHECK(pNode->idx == i);
        pNode = RTListElement(pNode->Node.pPrev, LISTELEM, Node);
    }
    RTTESTI_CHECK(pNode->idx == idxFirst);
    RTTESTI_CHECK(RTListGetFirst(pList, LISTELEM, Node) == pNode);
    RTTESTI_CHECK(RTListNodeIsFirst(pList, &pNode->Node) == true);

    // By the iterators.
    uint32_t idx = idxFirst;
    RTListForEach(pList, pNode, LISTELEM, Node)
    {
        RTTESTI_CHECK(idx == pNode->idx);
        if (idx != pNode->idx)
            break;
        idx += idxStep;
    }
    if (!RTTESTI_CHECK(idx == idxLast + idxStep || (idx == idxFirst && idxFirst == idxLast)))
        RTTestIFailureDetails("idx=%u idxFirst=%u idxLast=%u idxStep=%u\n", idx, idxFirst, idxLast, idxStep);

    idx = idxLast;
    RTListForEachReverse(pList, pNode, LISTELEM, Node)
    {
        RTTESTI_CHECK(idx == pNode->idx);
        if (idx != pNode->idx)
            break;
        idx -= idxStep;
    }
    if (!RTTESTI_CHECK(idx == idxFirst - idxStep || (idx == idxLast && idxFirst == idxLast)))
        RTTestIFailureDetails("idx=%u idxFirst=%u idxLast=%u idxStep=%u\n", idx, idxFirst, idxLast, idxStep);
}

void test(unsigned cElements)
{
    RTLISTANCHOR ListHead;
    RTLISTANCHOR ListHeadNew;

    RTTestISubF("Creating and moving - %u elements", cElements);
    RTListInit(&ListHead);
    for (unsigned i = 0; i < cElements; i++)
    {
        auto *pNode = static_cast<LISTELEM *>(RTMemAllocTag(sizeof(LISTELEM), "diag-list"));
        if (!pNode)
        {
            RTTestIFailed("out of memory at element %u\n", i);
            return;
        }
        pNode->idx = i;
        RTListAppend(&ListHead, &pNode->Node);
    }
    checkOrder(&ListHead, cElements, 0, cElements - 1, 1);
    RTListMove(&ListHeadNew, &ListHead);
    checkOrder(&ListHeadNew, cElements, 0, cElements - 1, 1);

    RTTestISubF("Safe iteration w/ removal - %u elements", cElements);
    LISTELEM *pNode;
    LISTELEM *pNext;
    RTListForEachSafe(&ListHeadNew, pNode, pNext, LISTELEM, Node)
    {
        RTListNodeRemove(&pNode->Node);
        RTListAppend(&ListHead, &pNode->Node);
    }
    RTTESTI_CHECK(RTListIsEmpty(&ListHeadNew) == true);
    checkOrder(&ListHead, cElements, 0, cElements - 1, 1);
    RTListForEachReverseSafe(&ListHead, pNode, pNext, LISTELEM, Node)
    {
        RTListNodeRemove(&pNode->Node);
        RTListPrepend(&ListHeadNew, &pNode->Node);
    }
    RTTESTI_CHECK(RTListIsEmpty(&ListHead) == true);
    checkOrder(&ListHeadNew, cElements, 0, cElements - 1, 1);

    if (cElements > 1)
    {
        RTTestISubF("Remove every second node - %u elements", cElements);
        RTListForEachSafe(&ListHeadNew, pNode, pNext, LISTELEM, Node)
        {
            if (!(pNode->idx % 2))
            {
                RTListNodeRemove(&pNode->Node);
                RTMemFree(pNode);
            }
        }
        checkOrder(&ListHeadNew, cElements / 2, 1, cElements % 2 ? cElements - 2 : cElements - 1, 2);
        cElements /= 2;
    }

    RTTestISubF("Remove all nodes - %u elements", cElements);
    RTListForEachSafe(&ListHeadNew, pNode, pNext, LISTELEM, Node)
    {
        RTListNodeRemove(&pNode->Node);
        RTMemFree(pNode);
    }
    if (!RTTESTI_CHECK(RTListIsEmpty(&ListHeadNew) == true))
    {
        RTTESTI_CHECK(RTListGetFirst(&ListHeadNew, LISTELEM, Node) == NULL);
        RTTESTI_CHECK(RTListGetLast(&ListHeadNew, LISTELEM, Node) == NULL);
    }
}

} // namespace

int main()
{
    RTTEST hTest;
    if (int const rcExit = RTTestInitAndCreate("diag-list", &hTest))
        return rcExit;
    RTTestBanner(hTest);

    for (unsigned cElements : {1u, 2u, 3u, 99u, 100u, 101u})
        test(cElements);

    return RTTestSummaryAndDestroy(hTest);
}
