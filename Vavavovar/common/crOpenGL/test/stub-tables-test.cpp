// The client driver's NULL and per-thread tables, visited slot by slot through each slot's
// own type.
#include "cr_error.h"
#include "spu_slot_list.h"
#include "stub_dispatch.h"

#include "fresh-process.h"

#include <cstring>
#include <string>
#include <thread>
#include <type_traits>

namespace {

/** Every pointer argument points here; nothing may write to it. */
alignas(16) unsigned char g_abCanary[4096];

// Numbers are 1 rather than 0, so a function that handed its argument back would not pass for
// neutral. Pointers are valid and not null, so a stray write lands in the canary, where it can be
// seen.
template <typename T>
T argument()
{
    if constexpr (std::is_pointer_v<T>)
        return reinterpret_cast<T>(g_abCanary);
    else
        return T(1);
}

/** Calls fn with canary arguments; true when it returned its type's neutral result. */
template <typename R, typename... A>
bool callNeutral(R (*fn)(A...))
{
    // Void functions have no result to judge, so returning at all counts as success. For the
    // others R{} is 0 or a null pointer.
    if constexpr (std::is_void_v<R>)
    {
        fn(argument<A>()...);
        return true;
    }
    else
        return fn(argument<A>()...) == R{};
}

/** Calls every slot of the table; the names of the slots that gave a non-neutral result. */
std::string callEverySlot(const SPUDispatchTable &table)
{
    std::string bad;
// A macro because every slot has its own function type, which no loop over the table could keep.
// It also turns the slot's name into text for the report.
#define CALL_SLOT(Name) \
    if (!callNeutral(table.Name)) \
        bad += #Name " ";
    SPU_FOR_EACH_SLOT(CALL_SLOT)
#undef CALL_SLOT
    return bad;
}

std::string expectedNullWarnings()
{
    std::string text;
    // The tests compare the whole text, so this array must run in the same order as
    // SPU_FOR_EACH_SLOT. A missing, doubled or swapped warning then fails the comparison.
    for (const char *pszName : g_apszSPUSlotNames)
        text += std::string("OpenGL Warning: YOU ARE CALLING A NULLED FUNCTION (") + pszName + ")\n";
    return text;
}

class StubTables : public testing::Test
{
protected:
    void SetUp() override
    {
        crtest::useFreshProcesses();
        // Refilled for every test, so damage done in one does not show up in the next.
        std::memset(g_abCanary, 0x5A, sizeof(g_abCanary));
    }

    static bool canaryIntact()
    {
        for (unsigned char b : g_abCanary)
            if (b != 0x5A)
                return false;
        return true;
    }
};

TEST_F(StubTables, NullTableWarnsOncePerCallAndReturnsNeutrally)
{
    std::string bad;
    std::string const text = crtest::captureStderr([&] { bad = callEverySlot(stubNULLDispatch); });
    EXPECT_EQ(text, expectedNullWarnings());
    EXPECT_EQ(bad, "");
    EXPECT_TRUE(canaryIntact());
    // These two members are not functions and are not reached by the slot visit, so they are
    // checked separately.
    EXPECT_EQ(stubNULLDispatch.copyListHead, nullptr);
    EXPECT_EQ(stubNULLDispatch.copiedFrom, nullptr);

    // Silenced warnings change nothing but the output.
    crEnableWarnings(0);
    std::string const quiet = crtest::captureStderr([&] { bad = callEverySlot(stubNULLDispatch); });
    // The switch is global to the process and has to be put back for whatever runs after this.
    crEnableWarnings(1);
    EXPECT_EQ(quiet, "");
    EXPECT_EQ(bad, "");
    EXPECT_TRUE(canaryIntact());
}

TEST_F(StubTables, PerThreadSlotsWithoutATableReachTheNullFunctions)
{
    // Removes this thread's table, which sends the per-thread slots to the NULL functions.
    crSetTSD(&stubDispatchKey, nullptr);
    std::string bad;
    std::string const text = crtest::captureStderr([&] { bad = callEverySlot(stubPerThreadDispatch); });
    // Each slot forwards to its own slot: the warnings come in slot order.
    EXPECT_EQ(text, expectedNullWarnings());
    EXPECT_EQ(bad, "");
    EXPECT_TRUE(canaryIntact());
}

/** What one thread's table saw. */
struct Seen
{
    GLenum texArgs[9] = {};
    const GLvoid *pixels = nullptr;
    int bitmapCalls = 0;
};
// The recording functions must have the exact signature of their slot and so cannot be passed a
// place to write to. One record per thread keeps calls on different threads apart.
thread_local Seen t_seen;

void APIENTRY seeTexImage2D(GLenum target, GLint level, GLint internalformat, GLsizei width, GLsizei height,
                            GLint border, GLenum format, GLenum type, const void *pixels)
{
    // All arguments are cast to one type so that a single memcmp can check them. The ninth, a
    // pointer, is recorded separately and leaves a 0 in its place.
    GLenum const a[9] = {target, GLenum(level), GLenum(internalformat), GLenum(width), GLenum(height),
                         GLenum(border), format, type, 0};
    std::memcpy(t_seen.texArgs, a, sizeof(a));
    t_seen.pixels = pixels;
}

void APIENTRY seeBitmap(GLsizei, GLsizei, GLfloat, GLfloat, GLfloat, GLfloat, const GLubyte *)
{
    t_seen.bitmapCalls++;
}

const GLubyte *APIENTRY stringA(GLenum)
{
    return reinterpret_cast<const GLubyte *>("table A");
}

const GLubyte *APIENTRY stringB(GLenum)
{
    return reinterpret_cast<const GLubyte *>("table B");
}

// The result depends on the argument, so one call shows that the mode goes in and the answer comes
// back.
GLint APIENTRY renderModeA(GLenum mode)
{
    return GLint(mode) + 1;
}

TEST_F(StubTables, PerThreadSlotsReachEachThreadsOwnTable)
{
    // Starting from copies of the NULL table leaves every slot that is not replaced callable.
    SPUDispatchTable tableA = stubNULLDispatch, tableB = stubNULLDispatch;
    tableA.TexImage2D = seeTexImage2D;
    tableA.Bitmap = seeBitmap;
    tableA.GetString = stringA;
    tableA.RenderMode = renderModeA;
    tableB.GetString = stringB;

    std::string aResults[2];
    auto run = [&](SPUDispatchTable *table, std::string *result) {
        // Set inside the thread, because the key holds a separate value for each thread.
        crSetTSD(&stubDispatchKey, table);
        *result = reinterpret_cast<const char *>(stubPerThreadDispatch.GetString(GL_VENDOR));
    };
    std::thread threadA(run, &tableA, &aResults[0]), threadB(run, &tableB, &aResults[1]);
    // Each thread writes its own string, and both are joined before the strings are read, so no
    // lock is needed.
    threadA.join();
    threadB.join();
    EXPECT_EQ(aResults[0], "table A");
    EXPECT_EQ(aResults[1], "table B");

    // Nine arguments and results pass unchanged.
    crSetTSD(&stubDispatchKey, &tableA);
    static const GLubyte s_abPixels[4] = {};
    stubPerThreadDispatch.TexImage2D(GL_TEXTURE_2D, 3, GL_RGBA8, 640, 480, 1, GL_BGRA, GL_UNSIGNED_BYTE, s_abPixels);
    GLenum const aExpected[9] = {GL_TEXTURE_2D, 3, GL_RGBA8, 640, 480, 1, GL_BGRA, GL_UNSIGNED_BYTE, 0};
    EXPECT_EQ(std::memcmp(t_seen.texArgs, aExpected, sizeof(aExpected)), 0);
    EXPECT_EQ(t_seen.pixels, s_abPixels);
    stubPerThreadDispatch.Bitmap(8, 8, 0.5f, 0.5f, 1.0f, 1.0f, s_abPixels);
    EXPECT_EQ(t_seen.bitmapCalls, 1);
    EXPECT_EQ(stubPerThreadDispatch.RenderMode(GL_SELECT), GLint(GL_SELECT) + 1);

    // A new table for this thread serves its next call.
    crSetTSD(&stubDispatchKey, &tableB);
    // The table is looked up at each call; a slot that remembered tableA would still answer "table
    // A".
    EXPECT_STREQ(reinterpret_cast<const char *>(stubPerThreadDispatch.GetString(GL_VENDOR)), "table B");
    // Both tables are local to this test, so the thread must not keep a pointer to one after it
    // returns.
    crSetTSD(&stubDispatchKey, nullptr);
}

} // namespace
