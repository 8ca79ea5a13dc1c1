// glEnable, glDisable and glIsEnabled through the capability table: the refusals and their
// messages, the capabilities that hand over to other groups, and the marks a change leaves.
#include "state-fixture.h"

namespace enable_test {

using crtest::ErrorCase;
using crtest::StateTest;

// It adds nothing to StateTest; deriving gives these tests a suite name of their own, while ctx,
// bits() and newContext() come from the base fixture.
class EnableTest : public StateTest
{
};

TEST_F(EnableTest, RefusalsAndUnknownCaps)
{
    // The extensions are switched off by hand so that the colour sum, rectangle and combiner
    // refusals below don't depend on what a context starts with.
    ctx->extensions.EXT_secondary_color = GL_FALSE;
    ctx->extensions.NV_texture_rectangle = GL_FALSE;
    ctx->extensions.NV_register_combiners = GL_FALSE;
    // The enable path prints an unknown capability in hex, GL_LIGHT0 (0x4000) + 8 giving 0x4008,
    // while glIsEnabled prints it in decimal, GL_CLIP_PLANE0 (0x3000) + 6 giving 12294. The two
    // paths also accept different sets: clip plane 6 can be enabled but not queried, and the
    // vertex array is refused by the query.
    const ErrorCase cases[] = {
        { "light 8 of 8", [] { crStateEnable(GL_LIGHT0 + 8); }, GL_INVALID_ENUM,
          "glEnable/glDisable called with bogus cap: 0x4008" },
        { "no such cap", [] { crStateDisable(0x1234); }, GL_INVALID_ENUM,
          "glEnable/glDisable called with bogus cap: 0x1234" },
        { "colour sum", [] { crStateEnable(GL_COLOR_SUM_EXT); }, GL_INVALID_ENUM,
          "glEnable/glDisable(GL_COLOR_SUM_EXT) - No support for secondary color!" },
        { "rectangle", [] { crStateEnable(GL_TEXTURE_RECTANGLE_NV); }, GL_INVALID_ENUM,
          "glEnable/glDisable(0x84f5)" },
        { "combiners", [] { crStateDisable(GL_REGISTER_COMBINERS_NV); }, GL_INVALID_ENUM,
          "glEnable/glDisable(GL_REGISTER_COMBINERS_NV) - No support for NV_register_combiners" },
        { "clip plane 6 enables", [] { crStateEnable(GL_CLIP_PLANE0 + 6); }, GL_NO_ERROR, "" },
        { "clip plane 6 is unknown to glIsEnabled", [] { EXPECT_FALSE(crStateIsEnabled(GL_CLIP_PLANE0 + 6)); },
          GL_INVALID_ENUM, "glIsEnabled: Unknown enum: 12294" },
        { "vertex array is unknown to glIsEnabled", [] { EXPECT_FALSE(crStateIsEnabled(GL_VERTEX_ARRAY)); },
          GL_INVALID_ENUM, "glIsEnabled: Unknown enum: 32884" },
        { "point sprite is unknown to glIsEnabled", [] { crStateIsEnabled(GL_POINT_SPRITE_ARB); },
          GL_INVALID_ENUM, "glIsEnabled: Unknown enum: 34913" },
    };
    crtest::expectErrors(cases);
    // The query refuses plane 6, so the flag has to be read from the record itself to show that
    // the enable was stored.
    EXPECT_TRUE(ctx->transform.clipEnable[6]);
    EXPECT_FALSE(ctx->lighting.colorSumEXT);
    // Capabilities with an extension condition answer glIsEnabled whatever the extension.
    EXPECT_FALSE(crStateIsEnabled(GL_TEXTURE_RECTANGLE_NV));
    // NV_texture_rectangle is still off here, so the absence of an error shows that the query
    // doesn't share the condition that made the enable fail.
    EXPECT_EQ(crStateGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(EnableTest, LimitsAboveTheRecordsStorageStopAtTheStorage)
{
    // A context created with larger limits than its records hold planes and lights for.
    CRLimitsState limits;
    // The limits are filled with defaults first and only two of them are raised, so the new
    // context differs from an ordinary one just in its light and plane counts.
    crStateLimitsInit(&limits);
    limits.maxLights = 12;
    limits.maxClipPlanes = 12;
    CRContext *big = crStateCreateContext(&limits, CR_RGB_BIT, nullptr);
    crStateMakeCurrent(big);
    // Light 9 and plane 8 lie below the limit of 12, so a check against the limits alone would let
    // them through and index past the arrays. They must be refused by the size of the storage.
    // Light 7 shows that an index inside the storage still works.
    const ErrorCase cases[] = {
        { "light 9", [] { crStateEnable(GL_LIGHT0 + 9); }, GL_INVALID_ENUM,
          "glEnable/glDisable called with bogus cap: 0x4009" },
        { "clip plane 8", [] { crStateEnable(GL_CLIP_PLANE0 + 8); }, GL_INVALID_ENUM,
          "glEnable/glDisable called with bogus cap: 0x3008" },
        { "light 7", [] { crStateEnable(GL_LIGHT0 + 7); }, GL_NO_ERROR, "" },
    };
    crtest::expectErrors(cases);
    // The fixture's context becomes current again before the big one goes, so the context being
    // destroyed is not the current one. The limits it was created from are released last.
    crStateMakeCurrent(ctx);
    crStateDestroyContext(big);
    crStateLimitsDestroy(&limits);
}

TEST_F(EnableTest, OneDimensionalMapsOnlyOnUnitZero)
{
    // With unit 1 active the one-dimensional map is refused with GL_INVALID_OPERATION, while the
    // two-dimensional one below is accepted and can be queried.
    crStateActiveTextureARB(GL_TEXTURE1_ARB);
    std::string message;
    EXPECT_EQ(crtest::errorOf([] { crStateEnable(GL_MAP1_VERTEX_3); }, &message),
              static_cast<GLenum>(GL_INVALID_OPERATION));
    EXPECT_EQ(message, "Map stuff was enabled while the current texture unit was not GL_TEXTURE0_ARB!");
    // The flags are indexed by distance from the first map enum: 0x0D97 - 0x0D90 = 7 for
    // GL_MAP1_VERTEX_3. The refused call must not have set that entry.
    EXPECT_FALSE(ctx->evaluator.enable1D[GL_MAP1_VERTEX_3 - GL_MAP1_COLOR_4]);
    crStateEnable(GL_MAP2_VERTEX_3);
    EXPECT_EQ(crStateGetError(), static_cast<GLenum>(GL_NO_ERROR));
    EXPECT_TRUE(crStateIsEnabled(GL_MAP2_VERTEX_3));
    // Texture capabilities follow the active unit.
    crStateEnable(GL_TEXTURE_2D);
    // The flag lands in the unit that was active at the time of the call, and unit 0 stays
    // untouched.
    EXPECT_TRUE(ctx->texture.unit[1].enabled2D);
    EXPECT_FALSE(ctx->texture.unit[0].enabled2D);
    crStateActiveTextureARB(GL_TEXTURE0_ARB);
    // The same query now reads unit 0, so it answers false although unit 1 still has the target
    // enabled.
    EXPECT_FALSE(crStateIsEnabled(GL_TEXTURE_2D));
}

TEST_F(EnableTest, ClientArraysGoToTheClientGroup)
{
    CRContext *other = newContext();
    // The other context's bit is cleared first, so finding it set afterwards proves that the
    // enable call marked it.
    crBitClear(bits().client.enableClientState, other->bitID);
    crStateEnable(GL_VERTEX_ARRAY);
    EXPECT_TRUE(ctx->client.array.v.enabled);
    EXPECT_TRUE(crBitTest(bits().client.enableClientState, other->bitID));
    // Fog coordinate and numbered attribute arrays go through the same entry points, and unlike
    // GL_VERTEX_ARRAY they are also known to glIsEnabled.
    crStateEnable(GL_FOG_COORDINATE_ARRAY_EXT);
    EXPECT_TRUE(crStateIsEnabled(GL_FOG_COORDINATE_ARRAY_EXT));
    crStateEnable(GL_VERTEX_ATTRIB_ARRAY0_NV + 3);
    EXPECT_TRUE(crStateIsEnabled(GL_VERTEX_ATTRIB_ARRAY0_NV + 3));
    crStateDisable(GL_VERTEX_ARRAY);
    EXPECT_FALSE(ctx->client.array.v.enabled);
}

TEST_F(EnableTest, MarksTheFlagsVectorsForOtherContexts)
{
    CRContext *other = newContext();
    // Three vectors are cleared: the fog enable flag, the fog group as a whole, and the flag of
    // light 3 alone. A set bit in any of them below must then come from the two enable calls.
    crBitClear(bits().fog.enable, other->bitID);
    crBitClear(bits().fog.dirty, other->bitID);
    crBitClear(bits().lighting.light[3].enable, other->bitID);
    crStateEnable(GL_FOG);
    crStateEnable(GL_LIGHT3);
    EXPECT_TRUE(ctx->fog.enable);
    EXPECT_TRUE(crBitTest(bits().fog.enable, other->bitID));
    // The group's dirty vector has to be marked along with the single flag. A difference that
    // looks at the group first would otherwise pass over the change.
    EXPECT_TRUE(crBitTest(bits().fog.dirty, other->bitID));
    EXPECT_TRUE(crBitTest(bits().lighting.light[3].enable, other->bitID));
    // The context's own bit stays clear: it has nothing to catch up on.
    EXPECT_FALSE(crBitTest(bits().fog.enable, ctx->bitID));
    // A refused capability leaves everything as it was.
    crBitClear(bits().lighting.dirty, other->bitID);
    // The enable of light 3 was accepted earlier and the group's bit has been cleared since. If
    // the bogus light were marked before it was checked, the bit would be set again here.
    crStateEnable(GL_LIGHT0 + 8);
    EXPECT_FALSE(crBitTest(bits().lighting.dirty, other->bitID));
}

TEST_F(EnableTest, ColorMaterialOffKeepsTheTrackedColourInTheMaterial)
{
    // The order matters: tracking must be on when the colour is set, and is switched off before
    // the material is read. The material then has to hold the colour by itself, with no current
    // colour to fall back on.
    crStateEnable(GL_COLOR_MATERIAL);
    crStateColor4f(0, 1, 0, 1);
    EXPECT_TRUE(crStateIsEnabled(GL_COLOR_MATERIAL));
    crStateDisable(GL_COLOR_MATERIAL);
    EXPECT_FALSE(crStateIsEnabled(GL_COLOR_MATERIAL));
    GLfloat out[4];
    // The initial ambient material in OpenGL is 0.2, 0.2, 0.2, 1, so a result of 0, 1, 0, 1 can't
    // be a leftover default.
    crStateGetMaterialfv(GL_FRONT, GL_AMBIENT, out);
    EXPECT_EQ(crtest::floats(out, 4), "0, 1, 0, 1");
}

TEST_F(EnableTest, VertexProgramsNeedEitherExtension)
{
    // One of the two extensions is enough: with NV off and ARB on, the NV capability is accepted.
    ctx->extensions.NV_vertex_program = GL_FALSE;
    ctx->extensions.ARB_vertex_program = GL_TRUE;
    crStateEnable(GL_VERTEX_PROGRAM_NV);
    EXPECT_EQ(crStateGetError(), static_cast<GLenum>(GL_NO_ERROR));
    EXPECT_TRUE(ctx->program.vpEnabled);
    // Now both extensions are off, and the two-sided capability is refused with the short message
    // that carries just the hex value.
    ctx->extensions.ARB_vertex_program = GL_FALSE;
    std::string message;
    EXPECT_EQ(crtest::errorOf([] { crStateEnable(GL_VERTEX_PROGRAM_TWO_SIDE_NV); }, &message),
              static_cast<GLenum>(GL_INVALID_ENUM));
    EXPECT_EQ(message, "glEnable/glDisable(0x8643)");
}

TEST_F(EnableTest, IsEnabledExtras)
{
    // These names are plain state values rather than capabilities to switch with glEnable, yet
    // glIsEnabled answers for them. The depth mask answer follows glDepthMask, and the pixel
    // storage answers follow glPixelStore.
    EXPECT_TRUE(crStateIsEnabled(GL_RGBA_MODE));
    EXPECT_TRUE(crStateIsEnabled(GL_DEPTH_WRITEMASK));
    crStateDepthMask(GL_FALSE);
    EXPECT_FALSE(crStateIsEnabled(GL_DEPTH_WRITEMASK));
    crStatePixelStorei(GL_UNPACK_SWAP_BYTES, 1);
    EXPECT_TRUE(crStateIsEnabled(GL_UNPACK_SWAP_BYTES));
    EXPECT_FALSE(crStateIsEnabled(GL_PACK_LSB_FIRST));
}

// The counter lives outside the test because the flush callback is a lambda without captures and
// can't reach a local variable.
int g_enableFlushes = 0;

// Runs the call between Begin and End, and always ends the primitive again, so the error can be
// read afterwards.
void enableInBeginEnd(const std::function<void()> &call)
{
    crStateBegin(GL_POINTS);
    call();
    crStateEnd();
}

TEST_F(EnableTest, BeginEndRefusesWithoutTheFlushCallback)
{
    // The counter outlives a single run of the test, so it starts from zero each time.
    g_enableFlushes = 0;
    crStateFlushFunc([](void *) { g_enableFlushes++; });
    // glGetError itself is refused inside Begin/End: each case ends the primitive first.
    const ErrorCase cases[] = {
        { "enable", [] { enableInBeginEnd([] { crStateEnable(GL_FOG); }); }, GL_INVALID_OPERATION,
          "glEnable called in begin/end" },
        { "disable", [] { enableInBeginEnd([] { crStateDisable(GL_FOG); }); }, GL_INVALID_OPERATION,
          "glDisable called in begin/end" },
        { "is enabled", [] { enableInBeginEnd([] { EXPECT_FALSE(crStateIsEnabled(GL_RGBA_MODE)); }); },
          GL_INVALID_OPERATION, "glGet called in Begin/End" },
    };
    crtest::expectErrors(cases);
    EXPECT_FALSE(ctx->fog.enable);
    // glIsEnabled never runs the callback, also outside Begin/End.
    EXPECT_TRUE(crStateIsEnabled(GL_RGBA_MODE));
    // The three refused calls and the accepted query together must leave the counter at zero: a
    // refusal has to come before the flush, since no state is going to change.
    EXPECT_EQ(g_enableFlushes, 0);
    // The callback is taken out again so that later state changes don't keep running it.
    crStateFlushFunc(nullptr);
}

} // namespace enable_test
