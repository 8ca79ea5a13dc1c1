// The generated dispatch table: its binary layout, slot numbers and slot types.
#include <gtest/gtest.h>

#include "spu_dispatch_table.h"

#include <cstddef>
#include <cstring>
#include <type_traits>

namespace
{

static_assert(std::is_standard_layout_v<SPUDispatchTable>);

TEST(DispatchTable, LayoutIsSlotsThenBookkeeping)
{
    EXPECT_EQ(offsetof(SPUDispatchTable, Accum), 0u);
    EXPECT_EQ(offsetof(SPUDispatchTable, copyListHead), 694 * sizeof(void *));
    EXPECT_EQ(offsetof(SPUDispatchTable, copiedFrom), 695 * sizeof(void *));
    EXPECT_EQ(offsetof(SPUDispatchTable, changeMark), 696 * sizeof(void *));
    EXPECT_GT(offsetof(SPUDispatchTable, serverRef), offsetof(SPUDispatchTable, changeMark));
}

TEST(DispatchTable, SlotNumbersAndNames)
{
    struct Case { std::size_t offset; int slot; const char *name; };
    const Case cases[] = {
        {offsetof(SPUDispatchTable, Accum), SPU_SLOT_Accum, "Accum"},
        {offsetof(SPUDispatchTable, VonnetParameterfCR), SPU_SLOT_VonnetParameterfCR, "VonnetParameterfCR"},
        {offsetof(SPUDispatchTable, GetVonnetParametervCR), SPU_SLOT_GetVonnetParametervCR, "GetVonnetParametervCR"},
        {offsetof(SPUDispatchTable, QuilPackAttachThread), SPU_SLOT_QuilPackAttachThread, "QuilPackAttachThread"},
        {offsetof(SPUDispatchTable, ZPixCR), SPU_SLOT_ZPixCR, "ZPixCR"},
    };
    const int expected[] = {0, 33, 190, 586, 693};
    for (std::size_t i = 0; i < std::size(cases); i++)
    {
        SCOPED_TRACE(cases[i].name);
        EXPECT_EQ(cases[i].slot, expected[i]);
        EXPECT_EQ(cases[i].offset, expected[i] * sizeof(void *));
        EXPECT_STREQ(g_apszSPUSlotNames[expected[i]], cases[i].name);
    }
    EXPECT_EQ(SPU_SLOT_COUNT, 694);
}

TEST(DispatchTable, SlotsHaveTheirCallsTypes)
{
    static_assert(std::is_same_v<decltype(SPUDispatchTable::Accum), void (*)(GLenum, GLfloat)>);
    static_assert(std::is_same_v<decltype(SPUDispatchTable::IsEnabled), GLboolean (*)(GLenum)>);
    static_assert(std::is_same_v<decltype(SPUDispatchTable::GetString), const GLubyte *(*)(GLenum)>);
    static_assert(std::is_same_v<decltype(SPUDispatchTable::CreateContext), GLint (*)(const char *, GLint, GLint)>);
    static_assert(std::is_same_v<decltype(SPUDispatchTable::QuilPackGetInjectID), GLuint (*)()>);
    static_assert(std::is_same_v<decltype(SPUDispatchTable::Writeback), void (*)(GLint *)>);
    static_assert(sizeof(SPUSlotFunction) == sizeof(void *));

    // A slot stored untyped and called back through its own type.
    static GLenum s_op;
    static GLfloat s_value;
    SPUDispatchTable table;
    std::memset(&table, 0, sizeof(table));
    table.Accum = [](GLenum op, GLfloat value) { s_op = op, s_value = value; };
    const auto stored = reinterpret_cast<SPUSlotFunction>(table.Accum);
    reinterpret_cast<decltype(table.Accum)>(stored)(GL_ACCUM, 0.5f);
    EXPECT_EQ(s_op, (GLenum)GL_ACCUM);
    EXPECT_EQ(s_value, 0.5f);
}

} // namespace
