// Filling tables from named functions, the nop, and families of copied tables.
#include "cr_mem.h"
#include "cr_spu.h"

#include "fresh-process.h"

#include <cstring>
#include <memory>
#include <string>

namespace {

// Checks how dispatch tables are filled from named functions, how the nop closes the gaps, and how
// copied tables form a family that changes together. The stub functions are empty, and the tests
// compare their addresses without calling them. Most cases build cleared tables, copy one into
// another and then change a function, reading back slots, copy-list nodes and marks. Other cases
// start from garbage bytes, so that a slot or field the code leaves unwritten can be told from one
// set to null.
void APIENTRY accumA(GLenum, GLfloat) {}
void APIENTRY accumB(GLenum, GLfloat) {}
void APIENTRY color3f(GLfloat, GLfloat, GLfloat) {}
void APIENTRY begin(GLenum) {}
void APIENTRY end() {}

// Brings stubs of different signatures to the one slot type, so they can be stored in named tables
// and compared by address. A slot has to be read through its typed member again before it is
// called.
template <typename Fn>
SPUSlotFunction slot(Fn fn)
{
    return reinterpret_cast<SPUSlotFunction>(fn);
}

/** A table with every slot and field set to garbage, as a declared table starts out. */
std::unique_ptr<SPUDispatchTable> garbageTable()
{
    // make_unique zeroes the table, which would hide a slot that filling forgot; the 0xA5 bytes
    // written over it make such a slot show up as non-null.
    auto table = std::make_unique<SPUDispatchTable>();
    std::memset(table.get(), 0xA5, sizeof(SPUDispatchTable));
    return table;
}

/** Frees the nodes of the table's copy list with the table: nothing else owns them. */
struct FreeWithCopyList
{
    void operator()(SPUDispatchTable *table) const
    {
        // Only this table's own list is walked and the nodes' table pointers are not followed, so
        // the tables of a family may be destroyed in any order.
        for (SPUCopyListNode *pNode = table->copyListHead; pNode;)
        {
            // The link is read before the node is freed, since the node's memory may not be
            // touched afterwards.
            SPUCopyListNode *pNext = pNode->next;
            crFree(pNode);
            pNode = pNext;
        }
        delete table;
    }
};
using Table = std::unique_ptr<SPUDispatchTable, FreeWithCopyList>;

/** A cleared table whose every slot holds fn. */
Table tableOf(SPUSlotFunction fn)
{
    Table table(new SPUDispatchTable);
    // The new table starts with indeterminate contents, so every slot is written here, also when
    // fn is null.
    for (int i = 0; i < SPU_SLOT_COUNT; i++)
        crSPUSetSlot(table.get(), i, fn);
    // Clears the bookkeeping fields and has to leave the slots just set in place. Without it the
    // deleter would walk an indeterminate copyListHead.
    crSPUInitDispatchTable(table.get());
    return table;
}

// Counts the nodes instead of stopping at the first, so that a table entered twice gives 2 and
// fails a check for 1.
int countNodesFor(const SPUDispatchTable &list, const SPUDispatchTable *table)
{
    int c = 0;
    for (const SPUCopyListNode *p = list.copyListHead; p; p = p->next)
        c += p->table == table;
    return c;
}

TEST(SPUDispatchFill, EmptyNamedTableGivesNullsThatNopsMakeCallable)
{
    auto table = garbageTable();
    // The garbage pointer is read from the table itself, so the later comparisons hold for any
    // pointer width.
    void *const pvMarker = table->serverRef;
    const SPUNamedFunctionTable aEmpty[] = {{nullptr, nullptr}};
    crSPUInitDispatch(table.get(), aEmpty);
    for (int i = 0; i < SPU_SLOT_COUNT; i++)
        ASSERT_EQ(crSPUGetSlot(table.get(), i), nullptr) << g_apszSPUSlotNames[i];
    // Filling writes slots alone.
    EXPECT_EQ(table->serverRef, pvMarker);
    // copyListHead has another pointer type than the marker, so the bytes are compared; both
    // consist of 0xA5 throughout.
    EXPECT_EQ(std::memcmp(&table->copyListHead, &pvMarker, sizeof(void *)), 0);

    // Works only after the fill: the nop goes into null slots, and a garbage slot would not count
    // as a gap.
    crSPUInitDispatchNops(table.get());
    for (int i = 0; i < SPU_SLOT_COUNT; i++)
        ASSERT_EQ(crSPUGetSlot(table.get(), i), crSPUDispatchNop) << g_apszSPUSlotNames[i];

    // One function for every signature: no result, truth values, numbers and pointers.
    GLint aiBefore[4] = {1, 2, 3, 4};
    // These calls reach one function through many signatures, which relies on a calling convention
    // where the caller cleans up its arguments, as on x86-64 Linux.
    table->Accum(GL_ACCUM, 0.5f);
    table->TexImage2D(GL_TEXTURE_2D, 1, GL_RGBA, 64, 32, 0, GL_RGBA, GL_UNSIGNED_BYTE, aiBefore);
    table->GetIntegerv(GL_VIEWPORT, aiBefore);
    EXPECT_EQ(table->IsEnabled(GL_BLEND), GL_FALSE);
    EXPECT_EQ(table->GetError(), 0u);
    EXPECT_EQ(table->GetString(GL_VENDOR), nullptr);
    EXPECT_EQ(table->MapBufferARB(GL_ARRAY_BUFFER, GL_READ_ONLY), nullptr);
    EXPECT_EQ(table->CreateContext("display", 7, 0), 0);
    EXPECT_EQ(table->QuilPackGetInjectID(), 0u);
    EXPECT_EQ(table->RenderMode(GL_SELECT), 0);
    // GetIntegerv was handed this array and must not have written to it, so the first element is
    // still 1.
    EXPECT_EQ(aiBefore[0], 1);
}

TEST(SPUDispatchFill, NamedTableLookups)
{
    struct Case
    {
        const char *what;
        // Shorter lists are padded with null entries by the initialiser.
        SPUNamedFunctionTable entries[4];
        // What the lookup and the filled slot must both give; null when no entry counts as a
        // match.
        SPUSlotFunction accum;
    };
    const Case cases[] = {
        {"the first duplicate wins", {{"Accum", slot(accumA)}, {"Accum", slot(accumB)}, {nullptr, nullptr}}, slot(accumA)},
        {"names are case-sensitive", {{"accum", slot(accumB)}, {nullptr, nullptr}}, nullptr},
        {"other names are ignored", {{"NoSuchSlot", slot(accumB)}, {"Accum", slot(accumA)}, {nullptr, nullptr}}, slot(accumA)},
        {"nothing after the end marker", {{nullptr, nullptr}, {"Accum", slot(accumA)}}, nullptr},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(crSPUFindFunction(c.entries, "Accum"), c.accum);
        auto table = garbageTable();
        crSPUInitDispatch(table.get(), c.entries);
        EXPECT_EQ(crSPUGetSlot(table.get(), SPU_SLOT_Accum), c.accum);
        // No case names Begin, so the garbage there has to be replaced by null, not left standing.
        EXPECT_EQ(table->Begin, nullptr);
    }
}

TEST(SPUDispatchFill, NopsOnlyFillGapsAndAreIdempotent)
{
    auto full = tableOf(slot(accumA));
    // A table without a null slot has no gaps, so a byte comparison of the whole table, fields
    // included, must find no difference.
    SPUDispatchTable const before = *full;
    crSPUInitDispatchNops(full.get());
    EXPECT_EQ(std::memcmp(&before, full.get(), sizeof(before)), 0);

    const SPUNamedFunctionTable aSome[] = {{"Begin", slot(begin)}, {"ZPixCR", slot(accumA)}, {nullptr, nullptr}};
    auto some = garbageTable();
    crSPUInitDispatch(some.get(), aSome);
    crSPUInitDispatchNops(some.get());
    EXPECT_EQ(some->Begin, begin);
    EXPECT_EQ(crSPUGetSlot(some.get(), SPU_SLOT_ZPixCR), slot(accumA));
    EXPECT_EQ(crSPUGetSlot(some.get(), SPU_SLOT_End), crSPUDispatchNop);
    // After the first pass no slot is null, so a second pass has nothing left to fill.
    SPUDispatchTable const once = *some;
    crSPUInitDispatchNops(some.get());
    EXPECT_EQ(std::memcmp(&once, some.get(), sizeof(once)), 0);
}

TEST(SPUDispatchCopy, RecopyLeavesOneNodeAndKeepsOwnFields)
{
    auto a = tableOf(slot(accumA));
    auto b = tableOf(nullptr);
    int iServer = 0;
    // Set before the copies, so a copy that carried over the source's serverRef would be noticed.
    b->serverRef = &iServer;
    // A table copied from b earlier stays linked to b.
    auto earlier = tableOf(nullptr);
    crSPUCopyDispatchTable(earlier.get(), b.get());
    // b is a source itself: its list holds the node of the earlier copy. Being copied into must
    // not replace that list, or the earlier table would lose its link.
    SPUCopyListNode *const pListOfB = b->copyListHead;

    crSPUCopyDispatchTable(b.get(), a.get());
    // The repeated copy is the point: a second node for b in a's list would make the count 2.
    crSPUCopyDispatchTable(b.get(), a.get());
    EXPECT_EQ(countNodesFor(*a, b.get()), 1);
    EXPECT_EQ(b->copiedFrom, a.get());
    EXPECT_EQ(b->serverRef, &iServer);
    EXPECT_EQ(b->copyListHead, pListOfB);
    EXPECT_EQ(b->Accum, accumA);

    // Moving b to another family takes its node out of a's list.
    auto other = tableOf(slot(accumB));
    crSPUCopyDispatchTable(b.get(), other.get());
    EXPECT_EQ(countNodesFor(*a, b.get()), 0);
    EXPECT_EQ(countNodesFor(*other, b.get()), 1);
    EXPECT_EQ(b->Accum, accumB);
}

TEST(SPUDispatchCopy, CopyOfACopyJoinsTheFirstTable)
{
    auto a = tableOf(slot(accumA));
    auto b = tableOf(nullptr);
    auto d = tableOf(nullptr);
    crSPUCopyDispatchTable(b.get(), a.get());
    // The source b is a copy itself, so d has to be linked to a, the table b came from. Families
    // stay one level deep, with the nodes in the first table's list.
    crSPUCopyDispatchTable(d.get(), b.get());
    EXPECT_EQ(d->copiedFrom, a.get());
    EXPECT_EQ(countNodesFor(*a, d.get()), 1);

    // Re-copying d into another family leaves no node behind in a's.
    auto other = tableOf(slot(accumB));
    crSPUCopyDispatchTable(d.get(), other.get());
    EXPECT_EQ(countNodesFor(*a, d.get()), 0);

    // A change through the copy of a copy reaches the whole family.
    auto d2 = tableOf(nullptr);
    crSPUCopyDispatchTable(d2.get(), b.get());
    // d2 was copied from b but belongs to a's family, so the change must arrive both at a, the
    // source, and at b, a sibling.
    crSPUChangeInterface(d2.get(), slot(accumA), slot(accumB));
    EXPECT_EQ(a->Accum, accumB);
    EXPECT_EQ(slot(b->Begin), slot(accumB));
}

TEST(SPUDispatchChange, ReachesTheFamilyFromAnyMember)
{
    auto a = tableOf(slot(accumA));
    auto b = tableOf(nullptr);
    auto c = tableOf(nullptr);
    crSPUCopyDispatchTable(b.get(), a.get());
    crSPUCopyDispatchTable(c.get(), a.get());
    a->Begin = begin; // not shared: only accumA is replaced
    crSPUChangeInterface(c.get(), slot(accumA), slot(accumB));
    for (const SPUDispatchTable *t : {a.get(), b.get(), c.get()})
    {
        // Every slot that held the old function, not only the first.
        EXPECT_EQ(t->Accum, accumB);
        EXPECT_EQ(crSPUGetSlot(t, SPU_SLOT_ZPixCR), slot(accumB));
        // The mark must be back at 0 after the change; a table left marked would be skipped by the
        // next one, as the following test shows.
        EXPECT_EQ(t->changeMark, 0);
    }
    EXPECT_EQ(a->Begin, begin);
}

TEST(SPUDispatchChange, EqualFunctionsAndMarkedTablesAreLeftAlone)
{
    auto a = tableOf(slot(accumA));
    auto b = tableOf(nullptr);
    crSPUCopyDispatchTable(b.get(), a.get());

    // Old and new function are the same, so nothing may change and no mark may stay behind.
    crSPUChangeInterface(a.get(), slot(accumA), slot(accumA));
    EXPECT_EQ(a->changeMark, 0);
    EXPECT_EQ(a->Accum, accumA);

    // Marked by hand, b counts as visited already: the change started at a passes it by, so b
    // keeps accumA, and its mark is not reset either.
    b->changeMark = 1;
    crSPUChangeInterface(a.get(), slot(accumA), slot(accumB));
    EXPECT_EQ(a->Accum, accumB);
    EXPECT_EQ(b->Accum, accumA);
    EXPECT_EQ(b->changeMark, 1);
}

class SPUDispatchChangeDispatch : public testing::Test
{
protected:
    void SetUp() override { crtest::useFreshProcesses(); }
};

TEST_F(SPUDispatchChangeDispatch, ReportsAndChangesOnlyWhatDiffers)
{
    // In a, Begin holds its own function and every other slot accumA. Changing Accum to accumB
    // therefore also changes ZPixCR, in a and in its copy b. When the ZPixCR entry's turn comes,
    // old and new are equal, which is why exactly one "changed" line is expected.
    CR_EXPECT_FRESH({
        setenv("CR_DEBUG", "1", 1);
        auto a = tableOf(slot(accumA));
        auto b = tableOf(nullptr);
        crSPUCopyDispatchTable(b.get(), a.get());
        a->Begin = begin;

        // What the table holds already: nothing printed, nothing changed.
        const SPUNamedFunctionTable aSame[] = {{"Accum", slot(accumA)}, {"Begin", slot(begin)}, {nullptr, nullptr}};
        std::string const quiet = crtest::captureStderr([&] { crSPUChangeDispatch(a.get(), aSame); });
        crtest::check(quiet.empty(), "no report for equal functions: " + quiet);

        // A new function replaces the old one in every slot and table that held it; a later
        // slot that shared it already holds the new one and is not reported again.
        const SPUNamedFunctionTable aNew[] = {{"Accum", slot(accumB)}, {"ZPixCR", slot(accumB)}, {nullptr, nullptr}};
        std::string const text = crtest::captureStderr([&] { crSPUChangeDispatch(a.get(), aNew); });
        char szExpected[128];
        snprintf(szExpected, sizeof(szExpected), "OpenGL Debug: glAccum changed from %p to %p\n",
                 reinterpret_cast<void *>(accumA), reinterpret_cast<void *>(accumB));
        crtest::check(text.find(szExpected) != std::string::npos, "report: " + text);
        crtest::check(text.find("changed", text.find("changed") + 1) == std::string::npos, "one report: " + text);
        crtest::check(slot(b->Color3f) == slot(accumB), "change reached the copy");
        crtest::check(a->Begin == begin, "other functions stay");
    });
}

// Each unit's list hides the same name further back: Accum comes from the unit itself although its
// super unit has one, Begin from the super unit although the last unit has one, and Color3f and
// End from the last unit.
TEST(SPUUnitDispatch, FillDrawsThroughTwoSuperUnits)
{
    SPUNamedFunctionTable aOwn[] = {{"Accum", slot(accumA)}, {nullptr, nullptr}};
    SPUNamedFunctionTable aSuper[] = {{"Accum", slot(accumB)}, {"Begin", slot(begin)}, {nullptr, nullptr}};
    SPUNamedFunctionTable aSuperSuper[] = {{"Begin", slot(accumB)}, {"Color3f", slot(color3f)}, {"End", slot(end)}, {nullptr, nullptr}};
    SPUFunctionList own = {nullptr, nullptr, aOwn}, super = {nullptr, nullptr, aSuper}, superSuper = {nullptr, nullptr, aSuperSuper};
    // The braces zero the units, so unitSuperSuper has a null super_unit, which ends the search.
    SPU unitSuperSuper{}, unitSuper{}, unit{};
    unitSuperSuper.functions = &superSuper;
    unitSuper.functions = &super;
    unitSuper.super_unit = &unitSuperSuper;
    unit.functions = &own;
    unit.super_unit = &unitSuper;
    std::memset(&unit.dispatch_table, 0xA5, sizeof(unit.dispatch_table));
    // Still garbage at this point. The fill must leave it alone, as it writes slots only;
    // crSPULoad initialises the table's other fields after the fill.
    int const iMarkBefore = unit.dispatch_table.changeMark;

    crSPUFillUnitDispatch(&unit);
    EXPECT_EQ(unit.dispatch_table.Accum, accumA);
    EXPECT_EQ(unit.dispatch_table.Begin, begin);
    EXPECT_EQ(unit.dispatch_table.Color3f, color3f);
    EXPECT_EQ(unit.dispatch_table.End, end);
    // No unit of the chain names Vertex3f, so the garbage must have become null.
    EXPECT_EQ(unit.dispatch_table.Vertex3f, nullptr);
    EXPECT_EQ(unit.dispatch_table.changeMark, iMarkBefore);
    EXPECT_EQ(crSPUFindInUnitChain("Color3f", &unitSuper), slot(color3f));
    // A null unit is the end of a chain and gives null.
    EXPECT_EQ(crSPUFindInUnitChain("Color3f", nullptr), nullptr);
}

} // namespace
