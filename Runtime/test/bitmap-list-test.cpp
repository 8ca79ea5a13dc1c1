// The bitmap searches and the intrusive list's calls that the list program does not reach.
#include <rt/asm.h>
#include <rt/list.h>

#include <gtest/gtest.h>

#include <vector>

namespace {

// Checks bit searches over arrays of 32-bit words and the links of an intrusive list. The searches
// take a bit count and give -1 when nothing is found within it. The list links nodes embedded in
// the elements, so moving a list must also repoint its end nodes at the new anchor.
TEST(ASMBitFirst, FindsTheFirstSetAndClearBitOverWholeWords)
{
    struct Case
    {
        std::vector<uint32_t> au32;
        uint32_t cBits;
        int32_t iFirstSet;
        int32_t iFirstClear;
    };
    // Bits count up from the lowest bit of the first word, so 0x00010000 in the second word is 32
    // + 16 = 48. With a count of 0, both searches give -1.
    const Case aCases[] = {
        {{0, 0}, 64, -1, 0},
        {{0xffffffff, 0xffffffff}, 64, 0, -1},
        {{0x00000001}, 32, 0, 1},
        {{0x80000000}, 32, 31, 0},
        {{0, 0x00010000}, 64, 48, 0},
        {{0xffffffff, 0x7fffffff}, 64, 0, 63},
        {{0xffffffff, 0xffffffff, 0xfffffffe}, 96, 0, 64},
        {{0, 0, 0x8}, 64, -1, 0},               // the third word lies beyond cBits
        {{0xffffffff, 0}, 32, 0, -1},
        {{0x1}, 0, -1, -1},
    };
    for (const Case &c : aCases)
    {
        EXPECT_EQ(ASMBitFirstSet(c.au32.data(), c.cBits), c.iFirstSet)
            << testing::PrintToString(c.au32) << " cBits " << c.cBits;
        EXPECT_EQ(ASMBitFirstClear(c.au32.data(), c.cBits), c.iFirstClear) << testing::PrintToString(c.au32) << " cBits " << c.cBits;
    }
}

// The node does not come first, so the list calls must step back from it to reach the element.
struct Elem
{
    int i;
    RTLISTNODE Node;
};

TEST(RTList, MoveOfAnEmptyListAndRemovalClearTheLinks)
{
    Elem aElems[2] = {{1, {}}, {2, {}}};
    RTLISTANCHOR Src;
    RTLISTANCHOR Dst;
    RTListInit(&Src);
    RTListInit(&Dst);
    RTListAppend(&Dst, &aElems[0].Node);
    // Moving an empty list replaces what the target held and leaves it empty.
    RTListMove(&Dst, &Src);
    EXPECT_TRUE(RTListIsEmpty(&Dst));
    EXPECT_EQ(RTListGetFirst(&Dst, Elem, Node), nullptr);
    EXPECT_EQ(RTListGetLast(&Dst, Elem, Node), nullptr);

    // Prepending element 1 and then element 0 gives the order 0, 1.
    RTListPrepend(&Src, &aElems[1].Node);
    RTListPrepend(&Src, &aElems[0].Node);
    RTListMove(&Dst, &Src);
    EXPECT_TRUE(RTListIsEmpty(&Src));
    EXPECT_EQ(RTListGetFirst(&Dst, Elem, Node), &aElems[0]);
    EXPECT_EQ(RTListGetLast(&Dst, Elem, Node), &aElems[1]);
    // The list is a ring through its anchor, so both ends must now point to Dst and no longer to
    // Src.
    EXPECT_EQ(aElems[1].Node.pNext, &Dst);
    EXPECT_EQ(aElems[0].Node.pPrev, &Dst);

    RTListNodeRemove(&aElems[0].Node);
    EXPECT_EQ(aElems[0].Node.pNext, nullptr);
    EXPECT_EQ(aElems[0].Node.pPrev, nullptr);
    // The one remaining node is first and last at once.
    EXPECT_TRUE(RTListNodeIsFirst(&Dst, &aElems[1].Node));
    EXPECT_TRUE(RTListNodeIsLast(&Dst, &aElems[1].Node));
    RTListNodeRemove(&aElems[1].Node);
    EXPECT_TRUE(RTListIsEmpty(&Dst));
}

} // namespace
