// Contexts, their slots and bit ids, sharing, the flush callback, errors and the current
// context.
#include "state-fixture.h"

#include <cstdlib>
#include <thread>

using crtest::StateTest;

namespace {

// Drives the context functions of the state tracker and reads the outcome from public queries,
// from context fields and from the shared dirty vectors. The slot tests run in child processes,
// because they depend on an untouched slot table or on the process ending. The others start from
// the fixture's context, which is already current, and add contexts beside it. Setters act on the
// current context, so the order of crStateMakeCurrent and crStateSetCurrent calls decides which
// context a line changes. Vectors are compared here as whole structures, so a stray bit in another
// word fails too.
bool sameBits(const CRBitVector &a, const CRBitVector &b)
{
    return memcmp(&a, &b, sizeof(a)) == 0;
}

TEST(StateSlots, ContextsFillSlotsOneTo511AndTheNextEndsTheProcess)
{
    crtest::useFreshProcesses();
    EXPECT_EXIT(
        {
            crtest::clearReportEnvironment();
            crStateInit();
            crtest::check(crStateGetCurrent()->id == 0, "the default context is slot 0");
            // Held where the leak checker looks, since the process ends with them alive.
            static CRContext *s_apContexts[CR_MAX_CONTEXTS];
            for (int i = 1; i < CR_MAX_CONTEXTS; i++)
            {
                // Slot 0 belongs to the default context, so 511 creations fill slots 1 to 511 and
                // the one after the loop finds the table of 512 full.
                s_apContexts[i] = crStateCreateContext(nullptr, CR_RGB_BIT, nullptr);
                crtest::check(s_apContexts[i]->id == i, "slots in order");
            }
            crStateCreateContext(nullptr, CR_RGB_BIT, nullptr);
            _exit(0);
        },
        testing::ExitedWithCode(1), "OpenGL Error: Out of available contexts in crStateCreateContexts \\(max 512\\)");
}

TEST(StateSlots, FreedSlotsAreReusedLowestFirstAndBitIdsFollowTheSlot)
{
    crtest::useFreshProcesses();
    // The four contexts take slots 1 to 4. c[2] (slot 3) is released before c[1] (slot 2), yet the
    // next creations get 2 and then 3: the slot number decides, not the order of release. The loop
    // further down then climbs from slot 5 to 37.
    CR_EXPECT_FRESH({
        crStateInit();
        CRContext *c[4];
        for (CRContext *&p : c)
            p = crStateCreateContext(nullptr, CR_RGB_BIT, nullptr);
        crStateDestroyContext(c[2]);
        crStateDestroyContext(c[1]);
        crtest::check(crStateCreateContext(nullptr, 0, nullptr)->id == 2, "lowest free slot first");
        crtest::check(crStateCreateContext(nullptr, 0, nullptr)->id == 3, "then the next");
        crtest::check(crStateCreateContextEx(nullptr, 0, nullptr, 400)->id == 400, "a preset slot");

        CRContext *p37 = nullptr;
        while (!p37 || p37->id < 37)
            p37 = crStateCreateContext(nullptr, 0, nullptr);
        crtest::check(p37->id == 37, "slot 37");
        for (int w = 0; w < CR_MAX_BITARRAY; w++)
        {
            // 37 = 32 * 1 + 5, so the bit lies in word 1 as 1 << 5 = 0x20, and the other words are
            // zero.
            crtest::check(p37->bitID.words[w] == (w == 1 ? 0x20u : 0u), "bit id word " + std::to_string(w));
            // The negated id spans the whole array: 0xFFFFFFDF in word 1 and all ones in the rest,
            // so as a mark it names every slot but 37.
            crtest::check(p37->negBitID.words[w] == (w == 1 ? 0xFFFFFFDFu : 0xFFFFFFFFu),
                          "negated bit id word " + std::to_string(w));
        }
    });
}

TEST_F(StateTest, APresetSlotMustBeFreeAndInTheTable)
{
    // Valid slots end at CR_MAX_CONTEXTS - 1, so this is the first value out of range.
    EXPECT_EXIT(crStateCreateContextEx(nullptr, 0, nullptr, CR_MAX_CONTEXTS), testing::ExitedWithCode(1),
                "Assertion failed: presetID < CR_MAX_CONTEXTS, file DozizAvoz/OpenGL/state_tracker/state_init, line");
    // The fixture's context still holds this slot, so the request must stop the process instead of
    // replacing a live context.
    EXPECT_EXIT(crStateCreateContextEx(nullptr, 0, nullptr, ctx->id), testing::ExitedWithCode(1),
                "Assertion failed: !g_availableContexts\\[presetID\\]");
}

TEST_F(StateTest, ASetterMarksItsVectorsWithTheNegatedIdExactly)
{
    // Starting from full vectors shows that the setter also removes the caller's own bit. From
    // empty vectors, merely adding the other contexts' bits would pass as well.
    crBitFill(bits().buffer.dirty); // the context's own bit was set before
    crBitFill(bits().buffer.alphaFunc);
    crStateAlphaFunc(GL_GREATER, 0.5f);
    EXPECT_TRUE(sameBits(bits().buffer.dirty, ctx->negBitID));
    EXPECT_TRUE(sameBits(bits().buffer.alphaFunc, ctx->negBitID));

    // A new context counts as unsynchronised in the groups that mark their vectors at creation.
    CRContext *other = newContext();
    // other has made no call of its own, so its bit in these vectors can only come from its
    // creation or from the setter above, which did not touch these groups.
    EXPECT_TRUE(crBitTest(bits().buffer.depthFunc, other->bitID));
    EXPECT_TRUE(crBitTest(bits().current.rasterPos, other->bitID));
    EXPECT_TRUE(crBitTest(bits().bufferobject.arrayBinding, other->bitID));
}

TEST_F(StateTest, VisualFlagsSetTheVisualOfTheLimits)
{
    // One row pairs creation flags with the limits they must give. The alpha flag 0x2 also decides
    // the accumulation alpha: 0x12 gives 16 bits there, while 0x1 | 0x10 gives 0. Colour index
    // bits are 8 in the rows without 0x1.
    struct Case
    {
        GLint flags;
        GLint rgb, alpha, index, depth, stencil, accumRGB, accumAlpha;
        GLboolean doubleBuffer, stereo;
        GLint samples;
    };
    const Case cases[] = {
        { 0x1 | 0x2 | 0x4 | 0x8, 8, 8, 0, 24, 8, 0, 0, GL_FALSE, GL_FALSE, 0 },
        { 0, 0, 0, 8, 0, 0, 0, 0, GL_FALSE, GL_FALSE, 0 },
        { 0x12, 0, 0, 8, 0, 0, 16, 16, GL_FALSE, GL_FALSE, 0 },
        { 0x1 | 0x10, 8, 0, 0, 0, 0, 16, 0, GL_FALSE, GL_FALSE, 0 },
        { 0x20 | 0x40 | 0x80, 0, 0, 8, 0, 0, 0, 0, GL_TRUE, GL_TRUE, 4 },
    };
    for (const Case &c : cases)
    {
        const CRLimitsState &l = newContext(c.flags)->limits;
        SCOPED_TRACE(c.flags);
        EXPECT_EQ(l.redBits, c.rgb);
        EXPECT_EQ(l.blueBits, c.rgb);
        EXPECT_EQ(l.alphaBits, c.alpha);
        EXPECT_EQ(l.indexBits, c.index);
        EXPECT_EQ(l.depthBits, c.depth);
        EXPECT_EQ(l.stencilBits, c.stencil);
        EXPECT_EQ(l.accumGreenBits, c.accumRGB);
        EXPECT_EQ(l.accumAlphaBits, c.accumAlpha);
        EXPECT_EQ(l.doubleBuffer, c.doubleBuffer);
        EXPECT_EQ(l.stereo, c.stereo);
        EXPECT_EQ(l.samples, c.samples);
        // The buffer count follows from the samples: 4 samples give 1 buffer, 0 samples give 0.
        EXPECT_EQ(l.sampleBuffers, c.samples ? 1 : 0);
        // Holds for the rows without RGB bits too, so rgbaMode cannot be used to tell an index
        // visual apart.
        EXPECT_TRUE(l.rgbaMode);
    }
}

TEST_F(StateTest, SharingMovesContextsOntoAndOffTheProcessRecord)
{
    CRContext *a = ctx;
    CRContext *b = newContext();
    // Kept because a->shared is replaced later, while the record itself lives on through b.
    CRSharedState *const aOwn = a->shared;

    crStateShareContext(GL_TRUE); // a adopts its own record as the process record
    EXPECT_TRUE(crStateContextIsShared(a));
    EXPECT_EQ(crstate::g_processSharedState, aOwn);
    // Adoption adds no reference of its own: the single count is still a's.
    EXPECT_EQ(aOwn->refCount, 1);

    crStateMakeCurrent(b);
    crStateShareContext(GL_TRUE); // b drops its own record
    EXPECT_EQ(b->shared, aOwn);
    EXPECT_EQ(aOwn->refCount, 2);
    // Binding creates name 5 in the shared record, and binding 0 afterwards leaves the name in
    // place but no longer bound here.
    crStateBindBufferARB(GL_ARRAY_BUFFER_ARB, 5);
    crStateBindBufferARB(GL_ARRAY_BUFFER_ARB, 0);

    crStateMakeCurrent(a);
    crStateShareContext(GL_FALSE); // a starts over with empty tables
    EXPECT_NE(a->shared, aOwn);
    // a gives back its reference, 2 down to 1, and b keeps the record alive.
    EXPECT_EQ(aOwn->refCount, 1);
    EXPECT_FALSE(crStateIsBufferARB(5));

    crStateMakeCurrent(b);
    EXPECT_TRUE(crStateIsBufferARB(5)); // objects made while shared stay with the process record
    crStateShareContext(GL_FALSE);      // the last user keeps the record
    EXPECT_EQ(b->shared, aOwn);
    EXPECT_EQ(aOwn->refCount, 1);
    // With no sharer left the process pointer is cleared, though b still owns the same record as a
    // private one.
    EXPECT_EQ(crstate::g_processSharedState, nullptr);
    EXPECT_FALSE(crStateContextIsShared(b));
}

TEST_F(StateTest, ContextsCreatedWithAShareContextSeeOneTable)
{
    CRContext *b = newContext(CR_RGB_BIT, ctx);
    EXPECT_EQ(b->shared, ctx->shared);
    EXPECT_EQ(ctx->shared->refCount, 2);
    // The name is created through ctx and looked up through b, which works because both contexts
    // point at one record.
    crStateBindBufferARB(GL_ARRAY_BUFFER_ARB, 9);
    crStateMakeCurrent(b);
    EXPECT_TRUE(crStateIsBufferARB(9));
}

int g_flushCalls;
void *g_flushArg;

void countFlush(void *arg)
{
    // Plain globals carry the result, since the callback is a bare function with one pointer
    // argument. The test resets the counter before use.
    g_flushCalls++;
    g_flushArg = arg;
}

TEST_F(StateTest, AFlushCallbackRunsOnceBeforeTheNextSetterValidates)
{
    g_flushCalls = 0;
    int marker;
    crStateFlushFunc(countFlush);
    crStateFlushArg(&marker);
    crStateAlphaFunc(0x208, 0.5f); // refused, yet after the callback
    EXPECT_EQ(crStateGetError(), static_cast<GLenum>(GL_INVALID_ENUM));
    EXPECT_EQ(g_flushCalls, 1);
    EXPECT_EQ(g_flushArg, &marker);
    // The callback was used up by the refused call, so a second setter must not run it again. It
    // has to be installed anew below.
    crStateDepthFunc(GL_LEQUAL);
    EXPECT_EQ(g_flushCalls, 1);

    // Calls that run none leave it pending.
    crStateFlushFunc(countFlush);
    crStateBlendColorEXT(0, 0, 0, 0);
    crStateClearIndex(1);
    crStateBlendEquationEXT(GL_MIN_EXT);
    crStateBegin(GL_POINTS);
    crStateEnd();
    EXPECT_EQ(g_flushCalls, 1);
    crStateColor3f(1, 1, 1);
    EXPECT_EQ(g_flushCalls, 2);
}

TEST_F(StateTest, TheLastErrorIsKeptAndReadingClearsIt)
{
    crStateAlphaFunc(0x208, 0.5f);
    crStateBlendFunc(GL_ONE, 0x1234);
    crStateDepthMask(GL_TRUE); // a valid call changes nothing
    EXPECT_EQ(crStateGetError(), static_cast<GLenum>(GL_INVALID_ENUM));
    crStatePixelStorei(GL_PACK_ALIGNMENT, 3);
    // The alignment 3 is refused first, with GL_INVALID_VALUE, and this later error replaces it.
    crStateAlphaFunc(0x208, 0.5f);
    EXPECT_EQ(crStateGetError(), static_cast<GLenum>(GL_INVALID_ENUM));
    EXPECT_EQ(crStateGetError(), static_cast<GLenum>(GL_NO_ERROR));

    crStateBegin(GL_TRIANGLES);
    crStateAlphaFunc(GL_LESS, 0.5f);
    EXPECT_EQ(ctx->buffer.alphaTestFunc, static_cast<GLenum>(GL_ALWAYS));
    // Inside Begin/End the query answers GL_NO_ERROR and leaves the stored error alone. That is
    // why the field is read directly and the same error comes back after crStateEnd.
    EXPECT_EQ(crStateGetError(), static_cast<GLenum>(GL_NO_ERROR));
    EXPECT_EQ(ctx->error, static_cast<GLenum>(GL_INVALID_OPERATION));
    crStateEnd();
    EXPECT_EQ(crStateGetError(), static_cast<GLenum>(GL_INVALID_OPERATION));
}

TEST_F(StateTest, ErrorsArePrintedOnlyWithCrDebug)
{
    std::string quiet = crtest::captureStderr([] { crStateAlphaFunc(0x208, 0.5f); });
    EXPECT_EQ(quiet, "");
    EXPECT_EQ(crStateGetError(), static_cast<GLenum>(GL_INVALID_ENUM));

    // Set after an error was already raised quietly, so this also shows that the variable is not
    // fixed by the first error of the process.
    setenv("CR_DEBUG", "1", 1);
    std::string loud = crtest::captureStderr([] { crStateAlphaFunc(0x208, 0.5f); });
    // Removed at once, so that later tests in this process do not print their errors.
    unsetenv("CR_DEBUG");
    // A debug line may come first: the warning goes to the debug output as well.
    EXPECT_NE(loud.find("OpenGL Warning: OpenGL error in "), std::string::npos) << loud;
    EXPECT_NE(loud.find("state_buffer.cpp, line "), std::string::npos) << loud;
    // The value is printed in decimal: 0x208 is 520.
    EXPECT_NE(loud.find(": GL_INVALID_ENUM: glAlphaFunc:  Invalid func: 520\n"), std::string::npos) << loud;
}

TEST_F(StateTest, MakeCurrentSwitchesOnlyToAnotherContextWithATableInstalled)
{
    installRecorder();
    CRContext *b = newContext();
    // Makes ctx differ from a fresh context in its colour, so a switch away from it has at least
    // that to send.
    crStateColor4f(0.5f, 0.25f, 0, 1);

    crStateMakeCurrent(ctx); // already current: nothing at all
    EXPECT_TRUE(crtest::takeRecorded().empty());

    // A context never switched to before gets every group it differs in, its colour last (the
    // current attributes end a switch when no frame image is stored).
    crStateMakeCurrent(b);
    EXPECT_EQ(crStateGetCurrent(), b);
    std::vector<std::string> const firstSwitch = crtest::takeRecorded();
    ASSERT_FALSE(firstSwitch.empty());
    EXPECT_EQ(firstSwitch.back(), "Color4fv(1, 1, 1, 1)");

    crStateSetCurrent(ctx); // never emits
    EXPECT_TRUE(crtest::takeRecorded().empty());

    crStateMakeCurrent(nullptr); // the default context, switched to like any other
    EXPECT_EQ(crStateGetCurrent(), crstate::defaultContext);
    // b and the default context hold the same values and neither had been switched to, so leaving
    // ctx for either gives the same calls. This needs the silent return to ctx above.
    EXPECT_EQ(crtest::takeRecorded(), firstSwitch);

    // A thread without a current context has nothing to switch from.
    std::thread([b] {
        // The current context belongs to the thread. This one starts with none, so b becomes
        // current without any call being sent, and the join makes the recorder readable
        // afterwards.
        crStateMakeCurrent(b);
        EXPECT_EQ(crStateGetCurrent(), b);
    }).join();
    EXPECT_TRUE(crtest::takeRecorded().empty());
}

TEST_F(StateTest, DestroyingTheCurrentContextLeavesTheDefaultCurrent)
{
    CRContext *b = crStateCreateContext(nullptr, CR_RGB_BIT, nullptr);
    crStateMakeCurrent(b);
    // b is current while it is destroyed, so the tracker has to replace its current pointer or
    // later setters would write to freed memory.
    crStateDestroyContext(b);
    EXPECT_EQ(crStateGetCurrent(), crstate::defaultContext);
}

TEST_F(StateTest, UpdateColorBitsMarksTheColourForEveryContext)
{
    crStateColor4f(1, 0, 0, 1);
    crStateUpdateColorBits();
    // The setter alone leaves ctx's own bit clear, so finding it set shows that the update marks
    // the calling context as well.
    EXPECT_TRUE(crBitTest(bits().current.vertexAttrib[CR_ATTRIB_COLOR0], ctx->bitID));
    EXPECT_TRUE(crBitTest(bits().current.dirty, ctx->bitID));
}

} // namespace
