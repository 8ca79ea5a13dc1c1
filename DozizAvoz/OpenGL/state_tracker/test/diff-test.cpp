// The context drivers and the group difference and switch functions against the recording
// table: which calls go out, in which order, what a difference copies and what a switch marks.
// Group functions run on bit records of the test's own, so that exactly the vectors a case
// names are marked.
#include "state-fixture.h"

#include "cr_mem.h"

#include <cmath>
#include <memory>

namespace diff_test {

using crtest::format;
using Calls = std::vector<std::string>;

// Signature shared by the difference and switch functions of a group. The vector argument is the
// bit ID of the context whose marks the call consumes: a's for a difference, b's for a switch.
template <class Bits>
using GroupFn = void (*)(Bits *, const CRBitVector &, CRContext *, CRContext *);

/** A bit record with the group's vector and the named vectors marked for every context. */
template <class Bits>
Bits marked(std::initializer_list<CRBitVector Bits::*> vectors)
{
    // Value initialisation clears every vector and nulls every pointer, so items a case does not
    // name stay unmarked. A record that refers to further records needs them attached afterwards,
    // as lightBits() does.
    Bits bits{};
    crBitFill(bits.dirty);
    for (CRBitVector Bits::*v : vectors)
        crBitFill(bits.*v);
    return bits;
}

// Fixture with two fresh contexts. In its helpers a is the from-context and b the to-context; a
// test changes fields of b and checks which calls would bring a receiver from a's state to b's.
class DiffTest : public crtest::StateTest
{
protected:
    void SetUp() override
    {
        StateTest::SetUp();
        installRecorder();
        a = newContext();
        b = newContext();
        // Drops whatever has been recorded so far, so that a test's first list holds its own calls
        // alone.
        crtest::takeRecorded();
    }

    /** The calls of a difference from a to b. */
    template <class Bits>
    Calls diff(GroupFn<Bits> fn, Bits &bits)
    {
        crtest::takeRecorded();
        // A difference looks at a's bit and clears it, because a is the context being brought up
        // to date.
        fn(&bits, a->bitID, a, b);
        return crtest::takeRecorded();
    }

    /** The calls of a switch from a to b. */
    template <class Bits>
    Calls sw(GroupFn<Bits> fn, Bits &bits)
    {
        crtest::takeRecorded();
        // A switch looks at b's bit instead. The same record can therefore serve diff() first and
        // sw() afterwards without being filled again: the difference has not touched b's bit.
        fn(&bits, b->bitID, a, b);
        return crtest::takeRecorded();
    }

    /** Clears every bit of c through a difference onto a context in the default state. */
    void clearBitsOf(CRContext *c)
    {
        // c stands on the from side here, so it may also take over default values where it was
        // marked. State a test wants to see in the calls has to be set after this.
        CRContext *fresh = newContext();
        crStateDiffContext(c, fresh);
        crtest::takeRecorded();
    }

    CRContext *a = nullptr;
    CRContext *b = nullptr;
};

bool has(const Calls &calls, const std::string &call)
{
    // Matches the whole recorded text, arguments included; hasPrefix() is for calls whose tail is
    // left open.
    return std::find(calls.begin(), calls.end(), call) != calls.end();
}

bool hasPrefix(const Calls &calls, const std::string &prefix)
{
    // rfind with start position 0 can match at position 0 alone, which makes it a starts-with test
    // that does not search the rest of the string.
    return std::any_of(calls.begin(), calls.end(), [&](const std::string &c) { return c.rfind(prefix, 0) == 0; });
}

// The drivers.

TEST_F(DiffTest, WithoutBitsADifferenceSendsNothingAndASwitchOnlyTheUnbittedGroups)
{
    b->viewport.viewportW = 33;
    crBitFill(bits().viewport.dirty);
    crBitFill(bits().viewport.v_dims);
    crStateDiffContext(a, b);
    // The height was not set by the test and depends on the context's initial size, so the
    // comparison stops after the width.
    EXPECT_TRUE(hasPrefix(crtest::takeRecorded(), "Viewport(0, 0, 33, "));
    EXPECT_EQ(a->viewport.viewportW, 33);
    // The first run cleared a's bits, so the second has nothing to look at and stays silent.
    crStateDiffContext(a, b);
    EXPECT_EQ(crtest::takeRecorded(), Calls{});

    // The two differences above consumed a's bits, while a switch asks for b's, which are still
    // set from the fill. They have to go before the switch can be expected to send nothing.
    clearBitsOf(b);
    crStateSwitchContext(a, b);
    EXPECT_EQ(crtest::takeRecorded(), Calls{});
    // The framebuffer-object switch compares the contexts without bits.
    crStateSetCurrent(b);
    // State calls act on the current context, so b is made current for the bind and ctx is put
    // back afterwards.
    crStateBindFramebufferEXT(GL_FRAMEBUFFER_EXT, 3);
    crStateSetCurrent(ctx);
    // The calls carry the host name, not the name the object was bound under: the object is 3 in
    // b, and 30 is what gets recorded.
    b->framebufferobject.drawFB->hwid = 30;
    crStateSwitchContext(a, b);
    EXPECT_EQ(crtest::takeRecorded(), (Calls{ format("BindFramebufferEXT(0x%x, 30)", GL_FRAMEBUFFER_EXT),
                                              format("DrawBuffer(0x%x)", GL_COLOR_ATTACHMENT0_EXT),
                                              format("ReadBuffer(0x%x)", GL_COLOR_ATTACHMENT0_EXT) }));
}

TEST_F(DiffTest, ExtensionConditionsOfTheTwoDrivers)
{
    // Register combiners need the to-context's extension in both modes; skipped, they keep their bits.
    crBitFill(bits().regcombiner.dirty);
    // Filled for every context, so that a's bit is there for the difference and b's for the
    // switch.
    crBitFill(bits().regcombiner.regCombinerVars);
    b->regcombiner.numGeneralCombiners = 3;
    b->extensions.NV_register_combiners = GL_FALSE;
    std::string const combiners = format("CombinerParameteriNV(0x%x, 3)", GL_NUM_GENERAL_COMBINERS_NV);
    crStateDiffContext(a, b);
    crStateSwitchContext(a, b);
    // One list covers both drivers, since nothing was taken between the two calls.
    EXPECT_FALSE(has(crtest::takeRecorded(), combiners));
    // Keeping the bits matters: the change stays pending and goes out once the extension is there,
    // as the difference further down shows.
    EXPECT_TRUE(crBitTest(bits().regcombiner.dirty, a->bitID));
    EXPECT_TRUE(crBitTest(bits().regcombiner.dirty, b->bitID));
    b->extensions.NV_register_combiners = GL_TRUE;
    crStateDiffContext(a, b);
    EXPECT_TRUE(has(crtest::takeRecorded(), combiners));

    // Multisampling: the difference asks the from-context's extension, the switch nothing.
    crBitFill(bits().multisample.dirty);
    crBitFill(bits().multisample.sampleCoverageValue);
    a->extensions.ARB_multisample = GL_FALSE;
    // Enabled so that the silence of the difference can be put down to the extension. With
    // multisampling off in b the difference would hold the coverage back anyway.
    b->multisample.enabled = GL_TRUE;
    b->multisample.sampleCoverageValue = 0.5f;
    std::string const coverage = "SampleCoverageARB(0.5, 0)";
    crStateDiffContext(a, b);
    EXPECT_FALSE(has(crtest::takeRecorded(), coverage));
    EXPECT_TRUE(crBitTest(bits().multisample.dirty, a->bitID));
    // The same change goes out here although a still lacks the extension.
    crStateSwitchContext(a, b);
    EXPECT_TRUE(has(crtest::takeRecorded(), coverage));
}

TEST_F(DiffTest, AStoredBackImageIsDrawnOnceAtTheEndOfASwitch)
{
    clearBitsOf(b);
    b->buffer.storedWidth = 2;
    b->buffer.storedHeight = 3;
    // Two by three pixels at four bytes each. The switch takes the image over and leaves the
    // pointer null, so the test has nothing to free.
    b->buffer.pBackImg = crCalloc(2 * 3 * 4);
    // Blending, an alignment of 8 and a raster position of (3, 4) are all disturbed by drawing the
    // image. Giving them values other than those used for the drawing makes their restoration
    // visible in the calls.
    b->buffer.blend = GL_TRUE;
    b->client.unpack.alignment = 8;
    b->current.rasterPosAttrib[0][0] = 3;
    b->current.rasterPosAttrib[0][1] = 4;
    crStateSwitchContext(a, b);

    const GLenum names[8] = { GL_UNPACK_SKIP_ROWS,  GL_UNPACK_SKIP_PIXELS, GL_UNPACK_ALIGNMENT,  GL_UNPACK_ROW_LENGTH,
                              GL_UNPACK_IMAGE_HEIGHT, GL_UNPACK_SKIP_IMAGES, GL_UNPACK_SWAP_BYTES, GL_UNPACK_LSB_FIRST };
    Calls expected;
    // The comparison itself is the value: 1 for the alignment and 0 for the other seven, which
    // describes tightly packed rows.
    for (int i = 0; i < 8; i++)
        expected.push_back(format("PixelStorei(0x%x, %d)", names[i], names[i] == GL_UNPACK_ALIGNMENT));
    for (GLenum cap : { GL_ALPHA_TEST, GL_SCISSOR_TEST, GL_BLEND, GL_COLOR_LOGIC_OP })
        expected.push_back(format("Disable(0x%x)", cap));
    // The image is drawn at window position (0, 0) into the back buffer, then the raster position
    // and draw buffer of b return. Of the four capabilities switched off, blending alone comes
    // back on, because the other three are off in b.
    expected.insert(expected.end(), { format("DrawBuffer(0x%x)", GL_BACK), "WindowPos2iARB(0, 0)",
                                      format("DrawPixels(2, 3, 0x%x, 0x%x)", GL_RGBA, GL_UNSIGNED_BYTE),
                                      "WindowPos3fvARB(3, 4, 0)", format("DrawBuffer(0x%x)", b->buffer.drawBuffer),
                                      format("Enable(0x%x)", GL_BLEND) });
    // The second round restores b's own unpack state, where the alignment of 8 is the one value
    // that differs from zero.
    for (int i = 0; i < 8; i++)
        expected.push_back(format("PixelStorei(0x%x, %d)", names[i], names[i] == GL_UNPACK_ALIGNMENT ? 8 : 0));
    expected.push_back("Finish()");
    EXPECT_EQ(crtest::takeRecorded(), expected);
    EXPECT_EQ(b->buffer.pBackImg, nullptr);

    // Consumed: a second switch draws nothing.
    crStateSwitchContext(a, b);
    // The bits were cleared at the start and the image is gone, so no call is left to make.
    EXPECT_EQ(crtest::takeRecorded(), Calls{});
}

TEST_F(DiffTest, APixelUnpackBufferIsUnboundAroundTheImagesOnlyWithAHostName)
{
    clearBitsOf(b);
    crStateSetCurrent(b);
    // Name 5 is what b knows the buffer by. The loop below sets the host name separately, and it
    // is the host name that the restoring bind has to carry.
    crStateBindBufferARB(GL_PIXEL_UNPACK_BUFFER_ARB, 5);
    crStateSetCurrent(ctx);
    crtest::takeRecorded();
    // Zero stands for a buffer that has no host name yet; 77 for one that has.
    for (GLuint hwid : { 0u, 77u })
    {
        b->bufferobject.unpackBuffer->hwid = hwid;
        b->buffer.storedWidth = b->buffer.storedHeight = 1;
        // Each round gets an image of its own, one pixel of four bytes, because a stored image is
        // drawn once and then dropped.
        b->buffer.pFrontImg = crCalloc(4);
        crStateSwitchContext(a, b);
        Calls const calls = crtest::takeRecorded();
        auto const draw = std::find(calls.begin(), calls.end(), format("DrawPixels(1, 1, 0x%x, 0x%x)", GL_RGBA, GL_UNSIGNED_BYTE));
        ASSERT_NE(draw, calls.end());
        // Splitting the list at the draw checks the order as well as the count: the unbind has to
        // come before DrawPixels, since with a buffer bound GL would read the client pointer as an
        // offset into that buffer.
        EXPECT_EQ(std::count(calls.begin(), draw, format("BindBufferARB(0x%x, 0)", GL_PIXEL_UNPACK_BUFFER_ARB)), hwid ? 1 : 0);
        EXPECT_EQ(std::count(draw, calls.end(), format("BindBufferARB(0x%x, 77)", GL_PIXEL_UNPACK_BUFFER_ARB)), hwid ? 1 : 0);
        // With host name 0 there must be no bind on any target, neither before nor after the draw.
        EXPECT_EQ(hasPrefix(calls, "BindBufferARB"), hwid != 0);
        EXPECT_TRUE(has(calls, format("DrawBuffer(0x%x)", GL_FRONT)));
    }
}

// The attribute-group pattern.

TEST_F(DiffTest, GatedBlocksOfTheDifferenceAreSentByTheSwitch)
{
    // Stencil: a changed write mask with the test off in to.
    b->stencil.writeMask = 7;
    CRStencilBits stencil = marked<CRStencilBits>({ &CRStencilBits::writeMask });
    EXPECT_EQ(diff(crStateStencilDiff, stencil), Calls{});
    // The item keeps a's bit while the group vector loses it. The new mask is thus neither sent
    // nor forgotten: it still counts as pending for a.
    EXPECT_TRUE(crBitTest(stencil.writeMask, a->bitID));
    EXPECT_FALSE(crBitTest(stencil.dirty, a->bitID));
    // The switch has no such gate and sends the mask although the stencil test is off in b.
    EXPECT_EQ(sw(crStateStencilSwitch, stencil), Calls{ "StencilMask(7)" });
    EXPECT_NE(a->stencil.writeMask, 7u); // a switch leaves from alone...
    EXPECT_FALSE(crBitTest(stencil.writeMask, b->bitID)); // ...and marks every context but b
    EXPECT_TRUE(crBitTest(stencil.writeMask, a->bitID));

    // Line stipple with stippling off in to.
    b->line.repeat = 3;
    b->line.pattern = 0xF0F0;
    CRLineBits line = marked<CRLineBits>({ &CRLineBits::stipple });
    EXPECT_EQ(diff(crStateLineDiff, line), Calls{});
    EXPECT_EQ(sw(crStateLineSwitch, line), Calls{ "LineStipple(3, 0xf0f0)" });

    // Sample coverage with multisampling off in to.
    b->multisample.sampleCoverageValue = 0.25f;
    CRMultisampleBits ms = marked<CRMultisampleBits>({ &CRMultisampleBits::sampleCoverageValue });
    EXPECT_EQ(diff(crStateMultisampleDiff, ms), Calls{});
    EXPECT_EQ(sw(crStateMultisampleSwitch, ms), Calls{ "SampleCoverageARB(0.25, 0)" });
    // The enable vector is not marked, so the flag opens the gate for the coverage value without
    // an Enable call of its own.
    b->multisample.enabled = GL_TRUE;
    crBitFill(ms.sampleCoverageValue);
    EXPECT_EQ(diff(crStateMultisampleDiff, ms), Calls{ "SampleCoverageARB(0.25, 0)" });
    // Once the block runs, the difference also copies the value into a, which the gated run before
    // it did not.
    EXPECT_EQ(a->multisample.sampleCoverageValue, 0.25f);
}

TEST_F(DiffTest, TheComparisonRule)
{
    // Equal enables: nothing, and the vector loses the context's bit all the same.
    CRPolygonBits polygon = marked<CRPolygonBits>({ &CRPolygonBits::enable, &CRPolygonBits::stipple });
    // The recorder prints the stipple as a decimal number, and 0x55 is 5 * 16 + 5 = 85.
    b->polygon.stipple[0] = 0x55;
    Calls const stipple = { "PolygonStipple(85)" };
    EXPECT_EQ(diff(crStatePolygonDiff, polygon), stipple);
    // A cleared bit means the item was looked at, not that something was sent.
    EXPECT_FALSE(crBitTest(polygon.enable, a->bitID));
    // The stipple goes out every time its block runs, equal or not.
    crBitFill(polygon.stipple);
    EXPECT_EQ(diff(crStatePolygonDiff, polygon), stipple);

    // +0.0 equals -0.0; a NaN differs even from itself; a changed item goes out whole.
    CRFogBits fog = marked<CRFogBits>({ &CRFogBits::density, &CRFogBits::color });
    // The densities differ in their sign bit alone. A comparison by bytes would send a density
    // call, while a comparison by value does not, and the expected list holds the colour alone.
    a->fog.density = 0.0f;
    b->fog.density = -0.0f;
    a->fog.color[3] = b->fog.color[3] = std::nanf("");
    b->fog.color[0] = 0.5f;
    Calls const nanColour = { format("Fogfv(0x%x, 0.5, 0, 0, nan)", GL_FOG_COLOR) };
    EXPECT_EQ(diff(crStateFogDiff, fog), nanColour);
    // The first difference has already copied 0.5 into a, so the one thing that still makes the
    // colours unequal is the NaN in the last component.
    crBitFill(fog.color);
    EXPECT_EQ(diff(crStateFogDiff, fog), nanColour);
    EXPECT_EQ(sw(crStateFogSwitch, fog), nanColour);
}

TEST_F(DiffTest, PointCoordinateReplacementSelectsItsUnits)
{
    b->texture.curTextureUnit = 3;
    // With no unit marked, the switch still selects b's active unit: 3 gives 0x84c0 + 3 = 0x84c3.
    CRPointBits none = marked<CRPointBits>({});
    EXPECT_EQ(sw(crStatePointSwitch, none), Calls{ "ActiveTextureARB(0x84c3)" });

    // Unit 5 is b's active unit and also the last one marked. After its replacement call the right
    // unit is already selected, so the list ends without a further ActiveTextureARB.
    b->texture.curTextureUnit = 5;
    b->point.coordReplacement[2] = GL_TRUE;
    CRPointBits two = marked<CRPointBits>({});
    crBitFill(two.coordReplacement[2]);
    // The test changes unit 2 alone; unit 5 keeps its initial value in both contexts and is sent
    // all the same, as the call with 0 shows.
    crBitFill(two.coordReplacement[5]);
    std::string const replace = format("TexEnviv(0x%x, 0x%x, ", GL_POINT_SPRITE_ARB, GL_COORD_REPLACE_ARB);
    Calls const expected = { "ActiveTextureARB(0x84c2)", replace + "1)", "ActiveTextureARB(0x84c5)", replace + "0)" };
    EXPECT_EQ(sw(crStatePointSwitch, two), expected);
    // A switch does not write to a, so the difference below starts from the same values and can
    // expect the same calls.
    EXPECT_FALSE(a->point.coordReplacement[2]);
    crBitFill(two.coordReplacement[2]);
    crBitFill(two.coordReplacement[5]);
    EXPECT_EQ(diff(crStatePointDiff, two), expected);
    EXPECT_TRUE(a->point.coordReplacement[2]);
}

// Lighting and register combiners.

class LightingDiffTest : public DiffTest
{
protected:
    CRLightingBits lightBits(std::initializer_list<CRBitVector CRLightingBits::*> vectors)
    {
        CRLightingBits bits = marked<CRLightingBits>(vectors);
        // The lighting record reaches its per-light records through a pointer, which marked()
        // leaves null. The array belongs to the fixture, so it outlives the returned copy and
        // tests can mark single lights in it directly.
        bits.light = m_lights;
        return bits;
    }

    CRLightBits m_lights[CR_MAX_LIGHTS] = {};
};

TEST_F(LightingDiffTest, PositionsAndSpotDirectionsGoOutUnderAnIdentityModelview)
{
    // GL transforms light positions and spot directions by the modelview matrix in force when they
    // are set, hence the identity around them. A matrix mode other than modelview in b shows that
    // the mode is put back afterwards.
    b->transform.matrixMode = GL_TEXTURE;
    CRLightingBits bits = lightBits({});
    crBitFill(m_lights[7].dirty);
    crBitFill(m_lights[7].position);
    crBitFill(m_lights[7].spot);
    b->lighting.light[7].spotDirection[3] = 9; // not part of the direction
    Calls const matrices = { format("MatrixMode(0x%x)", GL_MODELVIEW), "PushMatrix()", "LoadIdentity()", "PopMatrix()",
                             format("MatrixMode(0x%x)", GL_TEXTURE) };
    // One set of matrix calls for the position and one for the spot direction. Both are marked but
    // equal, so each set is empty inside: the matrix calls depend on the mark, not on a change.
    Calls twice = matrices;
    twice.insert(twice.end(), matrices.begin(), matrices.end());
    EXPECT_EQ(diff(crStateLightingDiff, bits), twice);
    EXPECT_FALSE(crBitTest(m_lights[7].dirty, a->bitID));

    // Only light 7 marked, a changed position between the matrix calls.
    b->lighting.light[7].position[0] = 2;
    // Starting from an empty record leaves the spot direction unmarked, which reduces the expected
    // calls to a single set.
    m_lights[7] = CRLightBits{};
    crBitFill(m_lights[7].dirty);
    crBitFill(m_lights[7].position);
    crBitFill(bits.dirty);
    Calls withPosition = matrices;
    // Index 3 is PopMatrix, so the insertion lands right after LoadIdentity. The initial position
    // (0, 0, 1, 0) with its first component set to 2 gives the arguments 2, 0, 1, 0.
    withPosition.insert(withPosition.begin() + 3, format("Lightfv(0x%x, 0x%x, 2, 0, 1, 0)", GL_LIGHT7, GL_POSITION));
    EXPECT_EQ(sw(crStateLightingSwitch, bits), withPosition);
    EXPECT_TRUE(crBitTest(m_lights[7].position, a->bitID));
    EXPECT_FALSE(crBitTest(m_lights[7].position, b->bitID));
}

TEST_F(LightingDiffTest, MaterialItemsAreComparedOneByOne)
{
    // Index 1 is the back face, so the call names GL_BACK. The remaining material items are marked
    // through the same vector but equal, and produce nothing.
    b->lighting.shininess[1] = 5;
    CRLightingBits bits = lightBits({ &CRLightingBits::material, &CRLightingBits::lightModel });
    b->lighting.lightModelTwoSide = GL_TRUE;
    EXPECT_EQ(diff(crStateLightingDiff, bits),
              (Calls{ format("LightModeli(0x%x, 1)", GL_LIGHT_MODEL_TWO_SIDE),
                      format("Materialf(0x%x, 0x%x, 5)", GL_BACK, GL_SHININESS) }));
    EXPECT_EQ(a->lighting.shininess[1], 5.0f);
}

TEST_F(DiffTest, RegisterCombinerStagesAlwaysCountEight)
{
    // Stage 3 lies beyond the two combiners in use, as does stage 6 further down, yet both are
    // processed. The count does not limit which stages are looked at.
    b->regcombiner.numGeneralCombiners = 2;
    b->regcombiner.alpha[3].c = GL_SPARE0_NV;
    CRRegCombinerBits bits = marked<CRRegCombinerBits>({});
    // Just one input of one portion differs, so out of all the inputs this vector covers a single
    // call is expected.
    crBitFill(bits.regCombinerInput[3]);
    const CRRegCombinerPortion &p = b->regcombiner.alpha[3];
    EXPECT_EQ(diff(crStateRegCombinerDiff, bits),
              Calls{ format("CombinerInputNV(0x%x, 0x%x, 0x%x, 0x%x, 0x%x, 0x%x)", GL_COMBINER3_NV, GL_ALPHA,
                            GL_VARIABLE_C_NV, GL_SPARE0_NV, p.cMapping, p.cPortion) });

    // An output-only mark takes the whole portion over, its changed inputs included.
    b->regcombiner.rgb[6].a = GL_SPARE1_NV;
    b->regcombiner.rgb[6].scale = GL_SCALE_BY_TWO_NV;
    crBitFill(bits.regCombinerOutput[6]);
    crBitFill(bits.dirty);
    Calls const calls = diff(crStateRegCombinerDiff, bits);
    ASSERT_EQ(calls.size(), 1u);
    // The arguments after the portion are left open; the changed scale is what makes this output
    // differ. On failure the streamed text shows the call that was recorded.
    EXPECT_EQ(calls[0].rfind(format("CombinerOutputNV(0x%x, 0x%x", GL_COMBINER6_NV, GL_RGB), 0), 0u) << calls[0];
    EXPECT_EQ(a->regcombiner.rgb[6].a, static_cast<GLenum>(GL_SPARE1_NV));

    // NaN constants go out every time.
    a->regcombiner.stageConstantColor0[1][0] = b->regcombiner.stageConstantColor0[1][0] = std::nanf("");
    for (int i = 0; i < 2; i++)
    {
        crBitFill(bits.regCombinerStageColor0[1]);
        EXPECT_EQ(diff(crStateRegCombinerDiff, bits).size(), 1u);
    }
}

// Textures.

class TextureDiffTest : public DiffTest
{
protected:
    void SetUp() override
    {
        DiffTest::SetUp();
        // A fragment program can sample a target that is not enabled, so the extension changes
        // which textures are bound. Both flags are off to begin with, and the test concerned turns
        // one on for a.
        for (CRContext *c : { a, b })
            c->extensions.ARB_fragment_program = c->extensions.NV_fragment_program = GL_FALSE;
    }

    CRTextureBits *texBits()
    {
        // Replacing the record frees the previous one, so a pointer from an earlier call must not
        // be used after this. The new record has all its vectors clear apart from the group's.
        m_bits = std::make_unique<CRTextureBits>();
        crBitFill(m_bits->dirty);
        return m_bits.get();
    }

    Calls texDiff(CRTextureBits *bits)
    {
        crtest::takeRecorded();
        crStateTextureDiff(bits, a->bitID, a, b);
        return crtest::takeRecorded();
    }

    Calls texSwitch(CRTextureBits *bits)
    {
        crtest::takeRecorded();
        crStateTextureSwitch(bits, b->bitID, a, b);
        return crtest::takeRecorded();
    }

private:
    std::unique_ptr<CRTextureBits> m_bits;
};

TEST_F(TextureDiffTest, UnitsAreSelectedBeforeTheirItemsAndTheActiveUnitRestored)
{
    CRTextureBits *bits = texBits();
    // Unit 1 alone is marked, hence the select of 0x84c0 + 1 = 0x84c1 before its item. The select
    // of 0x84c2 afterwards brings in b's active unit.
    crBitFill(bits->envBit[1]);
    b->texture.unit[1].envMode = GL_DECAL;
    b->texture.curTextureUnit = 2;
    EXPECT_EQ(texDiff(bits), (Calls{ "ActiveTextureARB(0x84c1)",
                                     format("TexEnvi(0x%x, 0x%x, 0x%x)", GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_DECAL),
                                     "ActiveTextureARB(0x84c2)" }));
    EXPECT_EQ(a->texture.curTextureUnit, 2u);
    EXPECT_FALSE(crBitTest(bits->dirty, a->bitID));

    // A switch with nothing marked: the active unit and the matrix mode only, and it keeps its group bit.
    bits = texBits();
    EXPECT_EQ(texSwitch(bits), (Calls{ "ActiveTextureARB(0x84c2)", format("MatrixMode(0x%x)", GL_MODELVIEW) }));
    EXPECT_TRUE(crBitTest(bits->dirty, b->bitID));

    // Generation flags are one item of four.
    b->texture.unit[0].textureGen[1] = GL_TRUE;
    bits = texBits();
    crBitFill(bits->enable[0]);
    EXPECT_EQ(texDiff(bits), (Calls{ "ActiveTextureARB(0x84c0)", format("Disable(0x%x)", GL_TEXTURE_GEN_S),
                                     format("Enable(0x%x)", GL_TEXTURE_GEN_T), format("Disable(0x%x)", GL_TEXTURE_GEN_R),
                                     format("Disable(0x%x)", GL_TEXTURE_GEN_Q), "ActiveTextureARB(0x84c2)" }));
}

TEST_F(TextureDiffTest, EyePlanesGoOutUnderAnIdentityModelview)
{
    CRTextureBits *bits = texBits();
    crBitFill(bits->eyeGen[0]);
    a->transform.matrixMode = b->transform.matrixMode = GL_PROJECTION;
    // The current stack has to agree with the matrix mode, and the mode was set directly rather
    // than through a state call.
    b->transform.currentStack = &b->transform.projectionStack;
    // The initial T plane is (0, 1, 0, 0), so the call carries 0, 1, 0, 2. The S, R and Q planes
    // are equal and send nothing. No unit is selected, because unit 0 is active in both contexts.
    b->texture.unit[0].eyeTCoeff[3] = 2;
    Calls const expected = { format("MatrixMode(0x%x)", GL_MODELVIEW), "PushMatrix()", "LoadIdentity()",
                             format("TexGenfv(0x%x, 0x%x, 0, 1, 0, 2)", GL_T, GL_EYE_PLANE), "PopMatrix()",
                             format("MatrixMode(0x%x)", GL_PROJECTION) };
    EXPECT_EQ(texDiff(bits), expected);
    EXPECT_EQ(a->transform.matrixMode, static_cast<GLenum>(GL_PROJECTION));
    // The stack pointer must lead to a's own projection stack. Copying b's pointer would let later
    // matrix work on a change b.
    EXPECT_EQ(a->transform.currentStack, &a->transform.projectionStack);
}

TEST_F(TextureDiffTest, DisabledTargetsAreBoundOnlyForFragmentPrograms)
{
    crStateSetCurrent(b);
    crStateBindTexture(GL_TEXTURE_2D, 4);
    crStateSetCurrent(ctx);
    CRTextureObject *obj = b->texture.unit[0].currentTexture2D;
    obj->hwid = 40;
    crtest::takeRecorded();
    // The 2D target stays disabled in b in both rounds, so the extension flag of a is what
    // decides.
    for (bool fProgram : { false, true })
    {
        a->extensions.ARB_fragment_program = fProgram;
        CRTextureBits *bits = texBits();
        crBitFill(bits->current[0]);
        // Marks the object for a by hand in each round, so that the check below can tell a skipped
        // object, which keeps the bit, from one that was sent.
        crBitOrIn(obj->dirty, a->bitID);
        Calls const calls = texDiff(bits);
        EXPECT_EQ(has(calls, format("BindTexture(0x%x, 40)", GL_TEXTURE_2D)), fProgram);
        EXPECT_EQ(crBitTest(obj->dirty, a->bitID), !fProgram);
        // For a named texture, a takes over the pointer to the very same object; until then it
        // keeps its own binding.
        EXPECT_EQ(a->texture.unit[0].currentTexture2D == obj, fProgram);
    }
    // The default object of b stands for a's own: a never points into b.
    CRTextureBits *bits = texBits();
    crBitFill(bits->current[0]);
    b->texture.unit[0].enabled2D = GL_TRUE;
    crStateSetCurrent(b);
    crStateBindTexture(GL_TEXTURE_2D, 0);
    crStateSetCurrent(ctx);
    texDiff(bits);
    EXPECT_EQ(a->texture.unit[0].currentTexture2D, &a->texture.base2D);
}

TEST_F(TextureDiffTest, ObjectLevelsAreSentWithTheirUnpackStateAndMipmapCalls)
{
    crStateSetCurrent(b);
    crStateBindTexture(GL_TEXTURE_1D, 6);
    crStateTexImage1D(GL_TEXTURE_1D, 0, GL_RGBA, 8, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    crStateBindTexture(GL_TEXTURE_2D, 7);
    // A 4 by 4 image in this format is a single block of 8 bytes, which matches the size argument
    // and the eight characters of data.
    crStateCompressedTexImage2DARB(GL_TEXTURE_2D, 0, GL_COMPRESSED_RGBA_S3TC_DXT1_EXT, 4, 4, 0, 8, "12345678");
    crStateSetCurrent(ctx);
    CRTextureObject *tex1D = b->texture.unit[0].currentTexture1D;
    CRTextureObject *tex2D = b->texture.unit[0].currentTexture2D;
    // The 1D texture alone gets a host name; the 2D one stays without, which is why it is bound as
    // 0 further down.
    tex1D->hwid = 60;
    tex1D->level[0][0].generateMipmap = GL_TRUE;
    // Taking a out of the parameter vectors for unit 0 keeps the ordinary texture parameters out
    // of the lists. The mipmap flag still appears because it belongs to the level.
    crBitClear(tex1D->paramsBit[0], a->bitID);
    crBitClear(tex2D->paramsBit[0], a->bitID);
    crtest::takeRecorded();

    CRBitVector neg;
    // This function expects the complement from its caller: combining a vector with it by AND
    // clears a's bit and leaves the others. An ID word of 1 becomes a word with bit 0 clear and
    // the rest set.
    for (int i = 0; i < CR_MAX_BITARRAY; i++)
        neg.words[i] = ~a->bitID.words[i];
    crStateTextureObjectDiff(a, a->bitID, neg, tex1D, GL_FALSE);
    std::string const mipmap = format("TexParameteri(0x%x, 0x%x, 0x1)", GL_TEXTURE_1D, GL_GENERATE_MIPMAP_SGIS);
    // The mipmap flag goes out twice, once ahead of the unpack state and once directly before the
    // image it applies to.
    EXPECT_EQ(crtest::takeRecorded(),
              (Calls{ format("BindTexture(0x%x, 60)", GL_TEXTURE_1D), mipmap, format("PixelStorei(0x%x, 0)", GL_UNPACK_ROW_LENGTH),
                      format("PixelStorei(0x%x, 0)", GL_UNPACK_SKIP_PIXELS), format("PixelStorei(0x%x, 0)", GL_UNPACK_SKIP_ROWS),
                      format("PixelStorei(0x%x, 1)", GL_UNPACK_ALIGNMENT), mipmap,
                      format("TexImage1D(0x%x, 0, 0x%x, 8, 0, 0x%x, 0x%x)", GL_TEXTURE_1D, GL_RGBA, GL_RGBA, GL_UNSIGNED_BYTE) }));
    // Sent levels and unspecified ones alike lose the context's bit.
    for (int level = 0; level <= a->texture.maxLevel; level++)
        EXPECT_FALSE(crBitTest(tex1D->level[0][level].dirty, a->bitID)) << level;
    // With nothing left to send, the bind still goes out: it does not depend on any mark.
    crStateTextureObjectDiff(a, a->bitID, neg, tex1D, GL_FALSE);
    EXPECT_EQ(crtest::takeRecorded(), Calls{ format("BindTexture(0x%x, 60)", GL_TEXTURE_1D) });

    crStateTextureObjectDiff(a, a->bitID, neg, tex2D, GL_FALSE);
    // A compressed level goes without the four unpack calls, and without mipmap calls, as the flag
    // was not set on it.
    EXPECT_EQ(crtest::takeRecorded(), (Calls{ format("BindTexture(0x%x, 0)", GL_TEXTURE_2D),
                                              format("CompressedTexImage2DARB(0x%x, 0, 0x%x, 4, 4, 0, 8)", GL_TEXTURE_2D,
                                                     GL_COMPRESSED_RGBA_S3TC_DXT1_EXT) }));
}

TEST_F(TextureDiffTest, TheAllObjectsPassRestoresUnitZerosBindingsAndTheActiveUnit)
{
    // A unit other than 0, so that the final select of 0x84c3 can be told from the 0x84c0 at the
    // start.
    a->texture.curTextureUnit = 3;
    crStateDiffAllTextureObjects(a, a->bitID, GL_FALSE);
    Calls const calls = crtest::takeRecorded();
    // Guards the iterator arithmetic below: six closing calls plus the opening select make seven.
    ASSERT_GE(calls.size(), 7u);
    EXPECT_EQ(calls.front(), "ActiveTextureARB(0x84c0)");
    Calls const tail(calls.end() - 6, calls.end());
    EXPECT_EQ(tail, (Calls{ format("BindTexture(0x%x, 0)", GL_TEXTURE_1D), format("BindTexture(0x%x, 0)", GL_TEXTURE_2D),
                            format("BindTexture(0x%x, 0)", GL_TEXTURE_3D), format("BindTexture(0x%x, 0)", GL_TEXTURE_CUBE_MAP_ARB),
                            format("BindTexture(0x%x, 0)", GL_TEXTURE_RECTANGLE_NV), "ActiveTextureARB(0x84c3)" }));
    // The default objects went out whole, their parameters included.
    EXPECT_TRUE(has(calls, format("TexParameterf(0x%x, 0x%x, 1)", GL_TEXTURE_2D, GL_TEXTURE_PRIORITY)));
}

TEST_F(TextureDiffTest, TheDirtyImageCheckLooksAtTheFacesOfTheBoundObject)
{
    CRTextureObject *cube = b->texture.unit[0].currentTextureCubeMap;
    // Takes a's bit off each level of each face, so that the single mark set below is the sole
    // reason for a result of 1.
    for (CRTextureImage *levels : cube->level)
        for (int k = 0; k < CR_MAX_MIPMAP_LEVELS; k++)
            crBitClear(levels[k].dirty, a->bitID);
    EXPECT_EQ(crStateTextureCheckDirtyImages(a, b, GL_TEXTURE_CUBE_MAP_ARB, 0), 0);
    // The last face, level 0: a check that stopped at the first face would miss it.
    crBitOrIn(cube->level[5][0].dirty, a->bitID);
    EXPECT_EQ(crStateTextureCheckDirtyImages(a, b, GL_TEXTURE_CUBE_MAP_ARB, 0), 1);
    // The extension is the calling thread's current context's.
    ctx->extensions.ARB_texture_cube_map = GL_FALSE;
    EXPECT_EQ(crStateTextureCheckDirtyImages(a, b, GL_TEXTURE_CUBE_MAP_ARB, 0), 0);
}

// Hints, buffer, fog and viewport.

TEST_F(DiffTest, FixedCallOrders)
{
    CRHintBits hints = marked<CRHintBits>({ &CRHintBits::perspectiveCorrection, &CRHintBits::pointSmooth,
                                            &CRHintBits::lineSmooth, &CRHintBits::polygonSmooth, &CRHintBits::fog,
                                            &CRHintBits::clipVolumeClipping, &CRHintBits::textureCompression,
                                            &CRHintBits::generateMipmap });
    Calls expected;
    // The order comes from the function and is unrelated to the order in which the vectors were
    // marked above.
    for (GLenum target : { GL_LINE_SMOOTH_HINT, GL_POINT_SMOOTH_HINT, GL_POLYGON_SMOOTH_HINT, GL_PERSPECTIVE_CORRECTION_HINT,
                           GL_FOG_HINT, GL_CLIP_VOLUME_CLIPPING_HINT_EXT, GL_GENERATE_MIPMAP_HINT_SGIS,
                           GL_TEXTURE_COMPRESSION_HINT_ARB })
        expected.push_back(format("Hint(0x%x, 0x%x)", target, GL_NICEST));
    CRHintState &h = b->hint;
    // The modes must differ from their initial value, or equal hints would drop out of the
    // expected list.
    for (GLenum *mode : { &h.perspectiveCorrection, &h.pointSmooth, &h.lineSmooth, &h.polygonSmooth, &h.fog,
                          &h.clipVolumeClipping, &h.textureCompression, &h.generateMipmap })
        *mode = GL_NICEST;
    EXPECT_EQ(diff(crStateHintDiff, hints), expected);

    CRViewportBits viewport = marked<CRViewportBits>(
        { &CRViewportBits::v_dims, &CRViewportBits::s_dims, &CRViewportBits::enable, &CRViewportBits::depth });
    // One field is changed per item, so that each of the four calls is due. The sizes are taken
    // from b, because they depend on the context's initial dimensions.
    b->viewport.scissorTest = GL_TRUE;
    b->viewport.scissorX = 1;
    b->viewport.viewportY = 2;
    b->viewport.farClip = 0.5;
    EXPECT_EQ(sw(crStateViewportSwitch, viewport),
              (Calls{ format("Enable(0x%x)", GL_SCISSOR_TEST), format("Scissor(1, 0, %d, %d)", b->viewport.scissorW, b->viewport.scissorH),
                      format("Viewport(0, 2, %d, %d)", b->viewport.viewportW, b->viewport.viewportH), "DepthRange(0, 0.5)" }));

    CRFogBits fog = marked<CRFogBits>({ &CRFogBits::fogCoordinateSource });
    b->fog.fogCoordinateSource = GL_FOG_COORDINATE_EXT;
    EXPECT_EQ(diff(crStateFogDiff, fog),
              Calls{ format("Fogi(0x%x, 0x%x)", GL_FOG_COORDINATE_SOURCE_EXT, GL_FOG_COORDINATE_EXT) });
}

TEST_F(DiffTest, BufferItemsThatShareFields)
{
    // One row: a change applied to the to-context of an otherwise equal pair, with the calls
    // expected from each mode.
    struct Case
    {
        const char *what;
        void (*change)(CRBufferState &);
        Calls diffCalls;
        Calls switchCalls;
    };
    // BlendFuncSeparateEXT takes RGB source, RGB destination, alpha source and alpha destination
    // in that order, whereas BlendFunc sets RGB and alpha alike.
    std::string const func = format("BlendFunc(0x%x, 0x%x)", GL_SRC_ALPHA, GL_ZERO);
    std::string const separate = format("BlendFuncSeparateEXT(0x%x, 0x%x, 0x%x, 0x%x)", GL_SRC_ALPHA, GL_ZERO, GL_ZERO, GL_ZERO);
    std::string const alphaOnly = format("BlendFuncSeparateEXT(0x%x, 0x%x, 0x%x, 0x%x)", GL_ONE, GL_ZERO, GL_SRC_ALPHA, GL_ZERO);
    std::string const xorOp = format("LogicOp(0x%x)", GL_XOR);
    std::string const blendOne = format("BlendFunc(0x%x, 0x%x)", GL_ONE, GL_ONE);
    std::string const separateOne = format("BlendFuncSeparateEXT(0x%x, 0x%x, 0x%x, 0x%x)", GL_ONE, GL_ONE, GL_ONE, GL_ZERO);
    // Two vectors share the logic op field. The difference copies it on the first, finds it equal
    // on the second and sends one call; a switch leaves from alone, so both send. Likewise with
    // both destinations at ONE: BlendFunc(ONE, ONE) settles alpha for the difference, while the
    // switch still sees the old alpha destination and adds the separate call. The depth text is
    // 0.1f widened to double.
    const Case cases[] = {
        { "alpha source only", [](CRBufferState &s) { s.blendSrcA = GL_SRC_ALPHA; }, { alphaOnly }, { alphaOnly } },
        { "RGB and alpha sources",
          [](CRBufferState &s) {
              s.blendSrcRGB = GL_SRC_ALPHA;
              s.blendSrcA = GL_ZERO;
          },
          { func, separate }, { func, separate } },
        // BlendFunc also set the receiver's alpha factors: the separate call repairs them in both modes.
        { "RGB destination", [](CRBufferState &s) { s.blendDstRGB = GL_ONE; }, { blendOne, separateOne }, { blendOne, separateOne } },
        { "RGB and alpha destination alike",
          [](CRBufferState &s) { s.blendDstRGB = s.blendDstA = GL_ONE; }, { blendOne },
          { blendOne, format("BlendFuncSeparateEXT(0x%x, 0x%x, 0x%x, 0x%x)", GL_ONE, GL_ONE, GL_ONE, GL_ONE) } },
        { "logic op", [](CRBufferState &s) { s.logicOpMode = GL_XOR; }, { xorOp }, { xorOp, xorOp } },
        { "clear depth", [](CRBufferState &s) { s.depthClearValue = 0.1f; }, { "ClearDepth(0.10000000149011612)" },
          { "ClearDepth(0.10000000149011612)" } },
        { "alpha write mask", [](CRBufferState &s) { s.colorWriteMask[3] = GL_FALSE; }, { "ColorMask(1, 1, 1, 0)" },
          { "ColorMask(1, 1, 1, 0)" } },
    };
    for (const Case &c : cases)
    {
        // A new pair for each row keeps one row's change from showing up in the next.
        CRContext *from = newContext();
        CRContext *to = newContext();
        // The blend separate test pairs a source ONE with an alpha ONE: make the defaults explicit.
        from->buffer.blendSrcA = to->buffer.blendSrcA = GL_ONE;
        c.change(to->buffer);
        // The switch has to come first. It leaves from untouched, while the difference copies the
        // change over, after which the two contexts would be equal and a switch would have nothing
        // to send.
        for (bool fSwitch : { true, false })
        {
            CRBufferBits bits = marked<CRBufferBits>({ &CRBufferBits::blendFunc, &CRBufferBits::blendFuncSeparate,
                                                       &CRBufferBits::logicOp, &CRBufferBits::indexLogicOp,
                                                       &CRBufferBits::clearDepth, &CRBufferBits::colorWriteMask });
            crtest::takeRecorded();
            if (fSwitch)
                crStateBufferSwitch(&bits, to->bitID, from, to);
            else
                crStateBufferDiff(&bits, from->bitID, from, to);
            EXPECT_EQ(crtest::takeRecorded(), fSwitch ? c.switchCalls : c.diffCalls) << c.what << (fSwitch ? " switch" : " diff");
        }
    }
}

// Programs.

class ProgramDiffTest : public DiffTest
{
protected:
    void SetUp() override
    {
        DiffTest::SetUp();
        // The group vector stays clear here as well. The program functions are called directly,
        // without the drivers, and go by the vectors of the single items.
        m_bits = std::make_unique<CRProgramBits>();
    }

    Calls run(bool fSwitch)
    {
        crtest::takeRecorded();
        if (fSwitch)
            crStateProgramSwitch(m_bits.get(), b->bitID, a, b);
        else
            crStateProgramDiff(m_bits.get(), a->bitID, a, b);
        return crtest::takeRecorded();
    }

    std::unique_ptr<CRProgramBits> m_bits;
};

TEST_F(ProgramDiffTest, DisabledVertexProgramsSendOnlyTheirEnable)
{
    a->program.vpEnabled = GL_TRUE;
    crBitFill(m_bits->vpEnable);
    crBitFill(m_bits->trackMatrix[2]);
    // The binding and the track matrix are marked to show that they are held back: b has vertex
    // programs off, so both vectors still carry a's bit afterwards.
    crBitFill(m_bits->vpBind);
    b->program.trackMatrixTransform[2] = GL_INVERSE_NV;
    EXPECT_EQ(run(false), Calls{ format("Disable(0x%x)", GL_VERTEX_PROGRAM_NV) });
    EXPECT_TRUE(crBitTest(m_bits->trackMatrix[2], a->bitID));
    EXPECT_TRUE(crBitTest(m_bits->vpBind, a->bitID));

    // Enabled, a track matrix whose transform alone changed goes out in both modes.
    b->program.vpEnabled = GL_TRUE;
    // Unmarks the enable, which would otherwise be sent along with the track matrix now that it is
    // on in b.
    m_bits->vpEnable = CRBitVector{};
    // Entry 2 covers four parameter registers beginning at 2 * 4 = 8, which is the address in the
    // call.
    std::string const track = format("TrackMatrixNV(0x%x, 8, 0x%x, 0x%x)", GL_VERTEX_PROGRAM_NV, GL_NONE, GL_INVERSE_NV);
    EXPECT_EQ(run(true), Calls{ track });
    EXPECT_FALSE(crBitTest(m_bits->trackMatrix[2], b->bitID));
    EXPECT_TRUE(crBitTest(m_bits->trackMatrix[2], a->bitID));
    EXPECT_EQ(run(false), Calls{ track });
    EXPECT_EQ(a->program.trackMatrixTransform[2], static_cast<GLenum>(GL_INVERSE_NV));
}

TEST_F(ProgramDiffTest, FragmentStateOfOneFamilyAndItsParameters)
{
    crStateSetCurrent(b);
    crStateBindProgramNV(GL_FRAGMENT_PROGRAM_NV, 9);
    GLfloat const v[4] = { 1, 2, 3, 4 };
    crStateProgramNamedParameter4fvNV(9, 3, reinterpret_cast<const GLubyte *>("abc"), v);
    crStateSetCurrent(ctx);
    CRProgram *prog = b->program.currentFragmentProgram;
    // The values are written straight into the object, so the two vectors that a state call would
    // have marked are filled by hand.
    memcpy(prog->parameters[1], v, sizeof(v));
    crBitFill(prog->dirtyParams);
    crBitFill(prog->dirtyParam[1]);
    b->program.fpEnabled = b->program.fpEnabledARB = GL_TRUE;
    crBitFill(m_bits->fpBind);

    // Both enables set: only the NV family; local parameters pending for every other context after.
    Calls const calls = run(true);
    EXPECT_EQ(calls, (Calls{ format("BindProgramNV(0x%x, 9)", GL_FRAGMENT_PROGRAM_NV),
                             format("ProgramLocalParameter4fvARB(0x%x, 1, 1, 2, 3, 4)", GL_FRAGMENT_PROGRAM_NV) }));
    EXPECT_FALSE(crBitTest(prog->dirtyParam[1], b->bitID));
    EXPECT_TRUE(crBitTest(prog->dirtyParam[1], a->bitID));
    // After a switch a still has its default program bound, which the difference below relies on
    // as its starting point.
    EXPECT_EQ(a->program.currentFragmentProgram, a->program.defaultFragmentProgram);

    // The named parameter, once its vector names a: the difference stores it on the program a had
    // bound, pending for every context; and a binds a program of its own.
    crBitOrIn(prog->dirtyNamedParams, a->bitID);
    crBitFill(m_bits->fpBind);
    // Taken before the difference, which binds another program in a; afterwards this object could
    // no longer be reached through the binding.
    CRProgram *const entry = a->program.currentFragmentProgram;
    Calls const diffCalls = run(false);
    EXPECT_TRUE(has(diffCalls, "ProgramNamedParameter4fvNV(9, 3, abc, 1, 2, 3, 4)"));
    ASSERT_NE(entry->namedParams, nullptr);
    EXPECT_EQ(std::string(entry->namedParams->name), "abc");
    EXPECT_TRUE(crBitTest(entry->namedParams->dirty, b->bitID));
    // The program in a has the same name, 9, but is a separate object, so the two contexts do not
    // share its parameters.
    EXPECT_NE(a->program.currentFragmentProgram, prog);
    EXPECT_EQ(a->program.currentFragmentProgram->id, 9u);
}

TEST_F(ProgramDiffTest, AResyncRecreatesEveryProgramOfTheTarget)
{
    crStateSetCurrent(b);
    crStateBindProgramARB(GL_VERTEX_PROGRAM_ARB, 3);
    crStateProgramStringARB(GL_VERTEX_PROGRAM_ARB, GL_PROGRAM_FORMAT_ASCII_ARB, 10, "!!ARBvp1.0");
    // Program 3 is no longer current, so its bind and string can come solely from the pass over
    // all programs, not from the current binding.
    crStateBindProgramARB(GL_VERTEX_PROGRAM_ARB, 0);
    crStateSetCurrent(ctx);
    b->program.resyncNeeded = GL_TRUE;
    Calls const calls = run(true);
    EXPECT_FALSE(b->program.resyncNeeded);
    // Guards the fixed indices below and the subtraction from the size.
    ASSERT_GE(calls.size(), 4u);
    EXPECT_EQ(calls[0], format("BindProgramARB(0x%x, 3)", GL_VERTEX_PROGRAM_ARB));
    EXPECT_EQ(calls[1], format("ProgramStringARB(0x%x, 0x%x, 10)", GL_VERTEX_PROGRAM_ARB, GL_PROGRAM_FORMAT_ASCII_ARB));
    // Every environment and local parameter below the limits, then the two current bindings.
    auto const count = static_cast<size_t>(b->limits.vertexProgramMaxEnvParams + b->limits.vertexProgramMaxLocalParams);
    // Two calls to create the program, one for each parameter, and two for the bindings.
    EXPECT_EQ(calls.size(), 2 + count + 2);
    EXPECT_EQ(calls[calls.size() - 2], format("BindProgramARB(0x%x, 0)", GL_VERTEX_PROGRAM_ARB)); // bound last through ARB
}

} // namespace diff_test
