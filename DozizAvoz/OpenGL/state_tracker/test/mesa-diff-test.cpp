// The context drivers against a real receiver: the calls a difference or a switch emits go into
// an off-screen Mesa context, which must then answer every pname of the query table as the
// tracker answers for the context it was brought to.
#include "state-fixture.h"

#include "mesa-script.h"

#include "cr_hash.h"
#include "cr_spu_dispatch.h"

namespace mesa_diff_test {

using crtest::StateTest;

/** A Mesa context of its own, current while it lives; fOk is false where Mesa is missing. */
class MdReceiver
{
public:
    MdReceiver()
    {
        m_ctx = OSMesaCreateContextExt(GL_RGBA, 24, 8, 16, nullptr);
        fOk = m_ctx && OSMesaMakeCurrent(m_ctx, m_image, GL_UNSIGNED_BYTE, kSide, kSide);
    }
    ~MdReceiver()
    {
        if (m_ctx)
            OSMesaDestroyContext(m_ctx);
    }
    MdReceiver(const MdReceiver &) = delete;
    MdReceiver &operator=(const MdReceiver &) = delete;

    static constexpr int kSide = 16;
    bool fOk = false;

private:
    OSMesaContext m_ctx = nullptr;
    unsigned char m_image[kSide * kSide * 4];
};

/** The difference table: Mesa's functions, and a no-op in every slot Mesa lacks. */
void mdInstallMesa()
{
    // Filled once: the table keeps the list of its copies.
    static SPUDispatchTable s_table = [] {
        SPUDispatchTable t = crtest::mesaTable();
        crSPUInitDispatchNops(&t);
        return t;
    }();
    crStateDiffAPI(&s_table);
}

/** The receiver names texture objects as the application does. */
void mdNameTextures(CRContext *c)
{
    crHashtableWalk(
        c->shared->textureTable,
        [](unsigned int, void *data, void *) {
            auto *obj = static_cast<CRTextureObject *>(data);
            obj->hwid = obj->id;
        },
        nullptr);
}

/** Runs a script on the tracker context c (and on Mesa when gl is given), leaving both attribute stacks empty. */
void mdRun(const crtest::Script &script, CRContext *c, const SPUDispatchTable *gl)
{
    static SPUDispatchTable const s_tracker = crtest::scriptTrackerCalls();
    crStateSetCurrent(c);
    script.run(s_tracker);
    if (gl)
        script.run(*gl);
    while (c->attrib.levelCount)
    {
        crStatePopAttrib();
        if (gl)
            gl->PopAttrib();
    }
    mdNameTextures(c);
}

/** A new context with the receiver's viewport and scissor box (the window's size). */
CRContext *mdContext(CRContext *c)
{
    crStateSetCurrent(c);
    crStateViewport(0, 0, MdReceiver::kSide, MdReceiver::kSide);
    crStateScissor(0, 0, MdReceiver::kSide, MdReceiver::kSide);
    return c;
}

/**
 * Besides the implementation's pnames: pixel store (no difference sends it); for a difference
 * also the current values and the settings it keeps pending while c has their test off.
 */
std::map<std::string, const char *> mdNotCompared(CRContext *c, bool fSwitch)
{
    std::map<std::string, const char *> skipped = {
        { "GL_STENCIL_VALUE_MASK", "the tracker answers an all-ones mask as -1, Mesa as unsigned" },
    };
    for (const crtest::QueryRow &row : crtest::queryTable())
        if (row.name.rfind("GL_PACK_", 0) == 0 || row.name.rfind("GL_UNPACK_", 0) == 0)
            skipped[row.name] = "pixel store";
    if (fSwitch)
    {
        // The script itself: after MatrixMode(GL_TEXTURE) the tracker keeps the stack of the unit
        // active at that call, where Mesa follows later ActiveTexture calls.
        skipped["GL_TEXTURE_MATRIX"] = "texture matrix of another unit";
        return skipped;
    }
    // A difference sends the values the last vertex was given.
    for (const crtest::QueryRow &row : crtest::queryTable())
        if (row.name.rfind("GL_CURRENT_", 0) == 0 && row.name.find("RASTER") == std::string::npos)
            skipped[row.name] = "the previous current values go out";
    crStateSetCurrent(c);
    struct Gate
    {
        GLenum cap;
        std::initializer_list<const char *> names;
    };
    for (const Gate &g : { Gate{ GL_STENCIL_TEST, { "GL_STENCIL_FUNC", "GL_STENCIL_VALUE_MASK", "GL_STENCIL_REF",
                                                     "GL_STENCIL_FAIL", "GL_STENCIL_PASS_DEPTH_FAIL",
                                                     "GL_STENCIL_PASS_DEPTH_PASS" } },
                           Gate{ GL_LINE_STIPPLE, { "GL_LINE_STIPPLE_PATTERN", "GL_LINE_STIPPLE_REPEAT" } },
                           Gate{ GL_MULTISAMPLE_ARB, { "GL_SAMPLE_COVERAGE_VALUE_ARB", "GL_SAMPLE_COVERAGE_INVERT_ARB" } } })
        if (!crStateIsEnabled(g.cap))
            for (const char *name : g.names)
                skipped[name] = "pending while the test is off";
    return skipped;
}

void mdExpectMesaHolds(CRContext *c, bool fSwitch, const std::string &what)
{
    std::map<std::string, const char *> const skipped = mdNotCompared(c, fSwitch);
    crStateSetCurrent(c);
    SPUDispatchTable const gl = crtest::mesaTable();
    EXPECT_GT(crtest::expectTrackerAgreesWithMesa(gl, what, skipped), 150) << what;
}

// A shadow context follows what Mesa holds; after each round of a script on c the difference
// from the shadow to c brings Mesa along.
TEST_F(StateTest, TheCallsOfADifferenceBringMesaToTheContext)
{
    MdReceiver mesa;
    if (!mesa.fOk)
        GTEST_SKIP() << "no off-screen Mesa context on this machine";
    CRContext *shadow = mdContext(newContext());
    CRContext *c = mdContext(newContext());
    mdInstallMesa();
    for (unsigned seed = 1; seed <= 8; seed++)
    {
        crtest::Script const script = crtest::Script::random(300 + seed, 50);
        mdRun(script, c, nullptr);
        ASSERT_EQ(crStateGetError(), static_cast<GLenum>(GL_NO_ERROR)) << script.text();
        crStateDiffContext(shadow, c);
        mdExpectMesaHolds(c, false, "difference, seed " + std::to_string(seed) + ": " + script.text());
    }
    crStateSetCurrent(ctx);
}

// Mesa receives the calls of the current context itself; a switch to the other context must
// undo what the current one changed.
TEST_F(StateTest, TheCallsOfASwitchBringMesaToTheOtherContext)
{
    MdReceiver mesa;
    if (!mesa.fOk)
        GTEST_SKIP() << "no off-screen Mesa context on this machine";
    SPUDispatchTable const gl = crtest::mesaTable();
    CRContext *contexts[2] = { mdContext(newContext()), mdContext(newContext()) };
    mdInstallMesa();
    for (unsigned round = 0; round < 8; round++)
    {
        CRContext *current = contexts[round % 2];
        CRContext *next = contexts[1 - round % 2];
        // Mesa's PopAttrib misses values set below a nested level: no pushes on this receiver.
        crtest::Script const script = crtest::Script::random(400 + round, 50, false);
        mdRun(script, current, &gl);
        ASSERT_EQ(crStateGetError(), static_cast<GLenum>(GL_NO_ERROR)) << script.text();
        crStateSwitchContext(current, next);
        mdExpectMesaHolds(next, true, "switch, round " + std::to_string(round) + ": " + script.text());
    }
    crStateSetCurrent(ctx);
}

} // namespace mesa_diff_test
