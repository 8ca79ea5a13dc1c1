// CRList: order of pushes and pops, search, and the misuse assertions.
#include "cr_list.h"

#include "fresh-process.h"

#include <string>

namespace {

std::string contents(CRList *l)
{
    std::string s;
    for (CRListIterator *it = crListBegin(l); it != crListEnd(l); it = crListNext(it))
        s += *static_cast<const char *>(crListElement(it));
    return s;
}

int compareChars(const void *pvSearched, const void *pvElement)
{
    // The searched element comes first: a '?' matches any element.
    char const c = *static_cast<const char *>(pvSearched);
    return c == '?' || c == *static_cast<const char *>(pvElement) ? 0 : 1;
}

TEST(CrList, PushesPopsAndIterates)
{
    static char a = 'a', b = 'b', c = 'c', q = '?';
    CRList *l = crAllocList();
    EXPECT_EQ(crListBegin(l), crListEnd(l));
    EXPECT_TRUE(crListIsEmpty(l));
    crListPushBack(l, &a);
    crListPushBack(l, &b);
    crListPushFront(l, &c);
    EXPECT_EQ(contents(l), "cab");
    EXPECT_EQ(crListFront(l), &c);
    EXPECT_EQ(crListBack(l), &b);
    crListPopBack(l);
    EXPECT_EQ(contents(l), "ca");
    EXPECT_EQ(crListSize(l), 2u);

    EXPECT_EQ(crListElement(crListFind(l, &a, compareChars)), &a);
    EXPECT_EQ(crListElement(crListFind(l, &q, compareChars)), &c);
    EXPECT_EQ(crListFind(l, &b, compareChars), nullptr);

    crListInsert(l, crListEnd(l), &b); // before the tail appends
    EXPECT_EQ(contents(l), "cab");
    EXPECT_EQ(crListPrev(crListEnd(l)), crListNext(crListNext(crListBegin(l))));
    crListErase(l, crListNext(crListBegin(l)));
    EXPECT_EQ(contents(l), "cb");
    crListClear(l);
    EXPECT_TRUE(crListIsEmpty(l));
    crFreeList(l);
}

TEST(CrList, MisuseIsFatal)
{
    crtest::useFreshProcesses();
    EXPECT_EXIT(crListFront(crAllocList()), testing::ExitedWithCode(1), "Assertion failed: l->size > 0");
    EXPECT_EXIT(crListPopBack(crAllocList()), testing::ExitedWithCode(1), "Assertion failed: l->size > 0");
    EXPECT_EXIT({
        CRList *l = crAllocList();
        crListErase(l, crListEnd(l));
    }, testing::ExitedWithCode(1), "Assertion failed: iter != l->tail");
    EXPECT_EXIT(crListIsEmpty(nullptr), testing::ExitedWithCode(1), "Assertion failed: l != NULL");
}

} // namespace
