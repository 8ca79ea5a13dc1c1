// The context drivers over random scripts: a difference leaves the from-context answering every
// query as the to-context does, and a switch changes neither context.
#include "state-fixture.h"
#include "state-script.h"

#include "cr_spu_dispatch.h"
#include "query-table.h"

#include <map>
#include <set>

namespace diff_property_test {

using crtest::StateTest;

/** Pnames a difference does not carry over by design, and why. */
const std::set<std::string> kNotCarried = {
    "GL_ATTRIB_STACK_DEPTH", // the attribute stack takes no part in a difference
};

/** Pixel store is client state the receiver never needs: no difference sends it. */
bool dpIsPixelStore(const std::string &name)
{
    return name.rfind("GL_PACK_", 0) == 0 || name.rfind("GL_UNPACK_", 0) == 0;
}

/** Settings a difference leaves pending while the to-context has their test or mode off. */
const std::map<std::string, GLenum> kGated = {
    { "GL_STENCIL_FUNC", GL_STENCIL_TEST },        { "GL_STENCIL_VALUE_MASK", GL_STENCIL_TEST },
    { "GL_STENCIL_REF", GL_STENCIL_TEST },         { "GL_STENCIL_FAIL", GL_STENCIL_TEST },
    { "GL_STENCIL_PASS_DEPTH_FAIL", GL_STENCIL_TEST }, { "GL_STENCIL_PASS_DEPTH_PASS", GL_STENCIL_TEST },
    { "GL_STENCIL_WRITEMASK", GL_STENCIL_TEST },   { "GL_LINE_STIPPLE_PATTERN", GL_LINE_STIPPLE },
    { "GL_LINE_STIPPLE_REPEAT", GL_LINE_STIPPLE }, { "GL_SAMPLE_COVERAGE_VALUE_ARB", GL_MULTISAMPLE_ARB },
    { "GL_SAMPLE_COVERAGE_INVERT_ARB", GL_MULTISAMPLE_ARB },
};

/** Whether the difference onto c carries the pname over. */
bool dpCarried(const std::string &name, CRContext *c)
{
    if (kNotCarried.count(name) || dpIsPixelStore(name))
        return false;
    auto const gate = kGated.find(name);
    if (gate == kGated.end())
        return true;
    crStateSetCurrent(c);
    return crStateIsEnabled(gate->second);
}

crtest::QuerySnapshot dpSnapshot(CRContext *c)
{
    crStateSetCurrent(c);
    return crtest::QuerySnapshot::take();
}

void dpExpectAnswersLike(CRContext *shadow, CRContext *c, const std::string &what)
{
    crtest::QuerySnapshot const mine = dpSnapshot(shadow), theirs = dpSnapshot(c);
    const std::vector<crtest::QueryRow> &rows = crtest::queryTable();
    for (size_t k = 0; k < rows.size(); k++)
    {
        if (!dpCarried(rows[k].name, c))
            continue;
        EXPECT_EQ(mine.lines[k], theirs.lines[k]) << what;
    }
}

// The from-context of a difference stands for what a receiver holds: a shadow that no script
// changes directly, so that every change of another context is marked for it, brought along
// after each round of the context it follows. Switches between two scripted contexts in between
// must change neither.
TEST_F(StateTest, ADifferenceMakesItsShadowAnswerLikeToAndASwitchChangesNeither)
{
    static SPUDispatchTable s_quiet = {};
    crSPUInitDispatchNops(&s_quiet);
    crStateDiffAPI(&s_quiet);
    SPUDispatchTable const tracker = crtest::scriptTrackerCalls();
    CRContext *shadow = newContext();
    CRContext *contexts[2] = { newContext(), newContext() };
    for (unsigned seed = 1; seed <= 50; seed++)
    {
        std::string what = "seed " + std::to_string(seed) + ":";
        for (int i = 0; i < 2; i++)
        {
            crtest::Script const script = crtest::Script::random(100 * (i + 1) + seed, 40);
            crStateSetCurrent(contexts[i]);
            script.run(tracker);
            ASSERT_EQ(crStateGetError(), static_cast<GLenum>(GL_NO_ERROR)) << what << " " << script.text();
            while (contexts[i]->attrib.levelCount)
                crStatePopAttrib();
            // The contexts live through every seed: the modelview pushes of all rounds would
            // overflow the stack (a refused push is not what this test is about).
            GLenum const mode = contexts[i]->transform.matrixMode;
            crStateMatrixMode(GL_MODELVIEW);
            while (contexts[i]->transform.modelViewStack.depth)
                crStatePopMatrix();
            crStateMatrixMode(mode);
            what += " " + script.text() + "|";
        }

        crtest::QuerySnapshot const before[2] = { dpSnapshot(contexts[0]), dpSnapshot(contexts[1]) };
        crStateSwitchContext(contexts[0], contexts[1]);
        crStateSwitchContext(contexts[1], contexts[0]);
        for (int i = 0; i < 2; i++)
            EXPECT_EQ(dpSnapshot(contexts[i]).lines, before[i].lines) << what;

        crStateDiffContext(shadow, contexts[0]);
        dpExpectAnswersLike(shadow, contexts[0], what);
        EXPECT_EQ(dpSnapshot(contexts[0]).lines, before[0].lines) << what;
        crStateSetCurrent(ctx);
    }
}

// Seed 27 of the run above, cut down: the only change is of the active unit, so the texture group
// has nothing else to send, and the shadow must still end on the to-context's unit, with that
// unit's enables and texture matrix answering.
TEST_F(StateTest, ADifferenceAfterOnlyAnActiveUnitChangeMovesTheReceiverToThatUnit)
{
    static SPUDispatchTable s_quiet = {};
    crSPUInitDispatchNops(&s_quiet);
    crStateDiffAPI(&s_quiet);
    CRContext *shadow = newContext();
    CRContext *c = newContext();
    crStateSetCurrent(c);
    crStateActiveTextureARB(GL_TEXTURE2_ARB);
    crStateEnable(GL_TEXTURE_2D);
    crStateMatrixMode(GL_TEXTURE);
    crStateScalef(2.0f, 3.0f, 4.0f);
    crStateDiffContext(shadow, c);

    crStateSetCurrent(c);
    crStateActiveTextureARB(GL_TEXTURE0_ARB);
    crStateDiffContext(shadow, c);
    dpExpectAnswersLike(shadow, c, "after a unit change to 0");

    crStateSetCurrent(c);
    crStateActiveTextureARB(GL_TEXTURE2_ARB);
    crStateDiffContext(shadow, c);
    dpExpectAnswersLike(shadow, c, "after a unit change back to 2");
    crStateSetCurrent(shadow);
    GLint active = 0;
    GLfloat m[16] = {};
    crStateGetIntegerv(GL_ACTIVE_TEXTURE_ARB, &active);
    crStateGetFloatv(GL_TEXTURE_MATRIX, m);
    EXPECT_EQ(active, GL_TEXTURE2_ARB);
    EXPECT_EQ(m[0], 2.0f);
    EXPECT_EQ(crStateIsEnabled(GL_TEXTURE_2D), GL_TRUE);
    crStateSetCurrent(ctx);
}

} // namespace diff_property_test
