// Current values: defaults, Begin/End, the colour setters, recovery from the packer's
// last-value record, and the group's Diff and Switch.
#include "state-fixture.h"

#include "cr_pack.h"
#include "cr_packfunctions.h"

#include "pack-fixture.h"

#include <cmath>

using crtest::StateTest;
using Calls = std::vector<std::string>;

namespace {

// Exercises the current vertex values on three paths: setters that write them and mark the other
// contexts, recovery that copies the packer's last values into a context, and Switch and Diff,
// which send differences to a recording table. Values exist in a current and a previous copy, and
// several tests set the two apart to show which one is sent, compared or taken over. The dirty
// vectors gate what is sent, and a handled bit is cleared, so tests refill a vector before they
// use it again. Switch leaves both contexts' values alone, while Diff brings from up to to.
void expectAttrib(const GLfloat *v, GLfloat x, GLfloat y, GLfloat z, GLfloat w, const char *what)
{
    EXPECT_FLOAT_EQ(v[0], x) << what;
    EXPECT_FLOAT_EQ(v[1], y) << what;
    EXPECT_FLOAT_EQ(v[2], z) << what;
    EXPECT_FLOAT_EQ(v[3], w) << what;
}

TEST_F(StateTest, ANewContextHasTheDefaultCurrentValues)
{
    const CRCurrentState &c = ctx->current;
    expectAttrib(c.vertexAttrib[CR_ATTRIB_COLOR0], 1, 1, 1, 1, "colour");
    expectAttrib(c.vertexAttrib[CR_ATTRIB_NORMAL], 0, 0, 1, 1, "normal");
    expectAttrib(c.vertexAttrib[CR_ATTRIB_COLOR1], 0, 0, 0, 1, "secondary colour");
    expectAttrib(c.vertexAttrib[CR_ATTRIB_TEX0 + 7], 0, 0, 0, 1, "texture unit 7");
    expectAttrib(c.rasterPosAttrib[0], 0, 0, 0, 1, "raster position");
    // Both copies start equal, so a fresh context has no difference between its previous and
    // current values.
    EXPECT_EQ(memcmp(c.vertexAttribPrevious, c.vertexAttrib, sizeof(c.vertexAttrib)), 0);
    EXPECT_EQ(c.colorIndex, 1.0f);
    EXPECT_TRUE(c.edgeFlag);
    EXPECT_TRUE(c.rasterPosValid);
    EXPECT_EQ(c.rasterPosIndex, 1.0);
    EXPECT_FALSE(c.insideBeginEnd);
    EXPECT_EQ(c.beginMode, 0x10u);
    // There is no packer record until crStateSetCurrentPointers installs one, and recovery without
    // it changes nothing but warns.
    EXPECT_EQ(c.pointers, nullptr);
}

TEST_F(StateTest, BeginAndEndPairUp)
{
    const CRCurrentState &c = ctx->current;
    // GL_POLYGON is 9, so 10 is the first value past the classic primitive modes. The refused call
    // must leave both the flag and the count alone.
    crStateBegin(10);
    EXPECT_EQ(crStateGetError(), static_cast<GLenum>(GL_INVALID_ENUM));
    EXPECT_FALSE(c.insideBeginEnd);
    EXPECT_EQ(c.beginCount, 0u);

    // Stale bits 1 and 2, there to show that a successful Begin empties the mask.
    ctx->current.usedAttribMask = 0x6;
    crStateBegin(GL_POLYGON);
    EXPECT_TRUE(c.insideBeginEnd);
    EXPECT_EQ(c.beginMode, static_cast<GLenum>(GL_POLYGON));
    EXPECT_EQ(c.usedAttribMask, 0u);
    crStateColor4f(0.5f, 0.5f, 0.5f, 0.5f); // allowed in Begin/End
    crStateColor3f(0.2f, 0.4f, 0.6f);
    EXPECT_EQ(crStateGetError(), static_cast<GLenum>(GL_NO_ERROR));
    // The alpha of 0.5 from the four-component call is replaced by 1, not kept.
    expectAttrib(c.vertexAttrib[CR_ATTRIB_COLOR0], 0.2f, 0.4f, 0.6f, 1.0f, "three-component colour");

    crStateBegin(GL_LINES);
    // Read from the field, because crStateGetError answers GL_NO_ERROR inside Begin/End.
    EXPECT_EQ(ctx->error, static_cast<GLenum>(GL_INVALID_OPERATION));
    EXPECT_EQ(c.beginMode, static_cast<GLenum>(GL_POLYGON));
    crStateEnd();
    EXPECT_FALSE(c.insideBeginEnd);
    // One pair counts once: neither the refused mode 10 nor the nested Begin adds to it.
    EXPECT_EQ(c.beginCount, 1u);
    EXPECT_EQ(crStateGetError(), static_cast<GLenum>(GL_INVALID_OPERATION)); // the second Begin's

    crStateEnd();
    EXPECT_EQ(crStateGetError(), static_cast<GLenum>(GL_INVALID_OPERATION));
    const GLfloat blue[3] = { 0, 0, 1 };
    crStateColor3fv(blue);
    expectAttrib(c.vertexAttrib[CR_ATTRIB_COLOR0], 0, 0, 1, 1, "colour from a vector");
    EXPECT_EQ(memcmp(&bits().current.vertexAttrib[CR_ATTRIB_COLOR0], &ctx->negBitID, sizeof(CRBitVector)), 0);
}

TEST(StateRecovery, WithoutARecordRecoveryWarnsOncePerProcess)
{
    // The warning is given once in the life of a process, so an earlier recovery in this one could
    // have used it up.
    crtest::useFreshProcesses();
    CR_EXPECT_FRESH({
        crStateInit();
        CRContext *g = crStateGetCurrent();
        GLfloat const before = g->current.vertexAttrib[CR_ATTRIB_COLOR0][0];
        std::string const text = crtest::captureStderr([] {
            crStateCurrentRecover();
            crStateCurrentRecover();
        });
        crtest::check(text == "OpenGL Warning: No pincher, please call crStateSetCurrentPointers() in your SPU\n",
                      "one warning: " + text);
        crtest::check(g->current.vertexAttrib[CR_ATTRIB_COLOR0][0] == before, "nothing changed");
    });
}

class StateRecoveryTest : public StateTest
{
protected:
    /** Recovers from what the packer recorded for the calls in pack. */
    template <typename Pack>
    void recoverAfter(Pack pack)
    {
        // The context points into the rig's last_values during recovery, so the rig must outlive
        // crStateCurrentRecover. The rig is also built before pack runs, so that the calls are
        // recorded in it.
        crtest::PackRig rig;
        pack();
        crStateSetCurrentPointers(ctx, &rig.pc->last_values);
        crStateCurrentRecover();
        // Detached before the rig goes out of scope, or the context would keep a dangling pointer.
        crStateSetCurrentPointers(ctx, nullptr);
    }
};

TEST_F(StateRecoveryTest, TheValuePackedLastOfEachAttributeWins)
{
    CRCurrentState &c = ctx->current;
    // Recovery of a fog coordinate writes element 0 only, and these odd values must survive in the
    // other three.
    c.vertexAttrib[CR_ATTRIB_FOG][1] = 8;
    c.vertexAttrib[CR_ATTRIB_FOG][2] = 7;
    c.vertexAttrib[CR_ATTRIB_FOG][3] = 6;
    // Attribute 1 is not packed below, so its value must stay and its vector must stay unmarked.
    c.vertexAttrib[1][0] = 42;
    // Takes away the marks for the other contexts, so that any found afterwards come from the
    // recovery.
    crBitClear(bits().current.vertexAttrib[CR_ATTRIB_COLOR0], ctx->negBitID);
    crBitClear(bits().current.vertexAttrib[1], ctx->negBitID);

    recoverAfter([] {
        crPackColor4ub(10, 20, 30, 40); // lower address
        // Byte and float colours are recorded separately, and the one packed at the higher address
        // wins. This call therefore beats the byte colour before it, and its missing alpha becomes
        // 1.
        crPackColor3f(0.25f, 0.5f, 0.75f);
        crPackSecondaryColor3fEXT(0.1f, 0.2f, 0.3f);
        crPackFogCoordfEXT(2.5f);
        crPackVertexAttrib4fARB(0, 1, 2, 3, 4);
        crPackNormal3s(-32768, 0, 32767);
        crPackMultiTexCoord2fARB(GL_TEXTURE0_ARB + 2, 5, 6);
        crPackIndexi(9);
        crPackEdgeFlag(0);
    });
    expectAttrib(c.vertexAttrib[CR_ATTRIB_COLOR0], 0.25f, 0.5f, 0.75f, 1.0f, "colour from f3 over ub4");
    // Recovery leaves the value from before it, here the default white, in the previous copy.
    expectAttrib(c.vertexAttribPrevious[CR_ATTRIB_COLOR0], 1, 1, 1, 1, "previous colour");
    // The fourth component becomes 0 here, unlike the primary colour's 1, although a new context
    // starts with 1.
    expectAttrib(c.vertexAttrib[CR_ATTRIB_COLOR1], 0.1f, 0.2f, 0.3f, 0.0f, "secondary colour");
    expectAttrib(c.vertexAttrib[CR_ATTRIB_FOG], 2.5f, 8, 7, 6, "fog coordinate");
    expectAttrib(c.vertexAttrib[0], 1, 2, 3, 4, "attribute 0");
    EXPECT_EQ(c.vertexAttrib[1][0], 42.0f);
    EXPECT_FALSE(crBitTest(bits().current.vertexAttrib[1], ctx->negBitID));
    // Shorts are divided by 32767 without clamping, so -32768 gives about -1.00003, just below -1.
    EXPECT_FLOAT_EQ(c.vertexAttrib[CR_ATTRIB_NORMAL][0], -32768.0f / 32767.0f);
    EXPECT_FLOAT_EQ(c.vertexAttrib[CR_ATTRIB_NORMAL][2], 1.0f);
    expectAttrib(c.vertexAttrib[CR_ATTRIB_TEX0 + 2], 5, 6, 0, 1, "texture unit 2");
    EXPECT_EQ(c.colorIndex, 9.0f);
    EXPECT_EQ(c.colorIndexPrevious, 1.0f);
    EXPECT_FALSE(c.edgeFlag);
    EXPECT_EQ(memcmp(&bits().current.vertexAttrib[CR_ATTRIB_COLOR0], &ctx->negBitID, sizeof(CRBitVector)), 0);
}

TEST_F(StateRecoveryTest, NormalisedIntegersAndAResetRecord)
{
    CRCurrentState &c = ctx->current;
    // 0x80000000 / 2^32 is exactly 0.5, and 0xFFFFFFFF / 2^32 rounds to 1 as a float.
    recoverAfter([] { crPackColor3ui(0, 0xFFFFFFFFu, 0x80000000u); });
    expectAttrib(c.vertexAttrib[CR_ATTRIB_COLOR0], 0.0f, 1.0f, 0.5f, 1.0f, "unsigned ints by 2^32");
    // 51 / 255 = 0.2, and the fourth component is again 0.
    recoverAfter([] { crPackSecondaryColor3ubEXT(255, 0, 51); });
    expectAttrib(c.vertexAttrib[CR_ATTRIB_COLOR1], 1.0f, 0.0f, 0.2f, 0.0f, "unsigned bytes by 255");

    crtest::PackRig rig;
    crPackColor3f(0.5f, 0.5f, 0.5f);
    // The reset has to fall between packing and recovery, which is why recoverAfter is not used
    // here. It makes the record forget the 0.5 grey, so the colour recovered at the start of the
    // test stays.
    crStateResetCurrentPointers(&rig.pc->last_values);
    crBitClear(bits().current.dirty, ctx->negBitID);
    crStateSetCurrentPointers(ctx, &rig.pc->last_values);
    crStateCurrentRecover();
    crStateSetCurrentPointers(ctx, nullptr);
    expectAttrib(c.vertexAttrib[CR_ATTRIB_COLOR0], 0.0f, 1.0f, 0.5f, 1.0f, "nothing recovered");
    EXPECT_FALSE(crBitTest(bits().current.dirty, ctx->negBitID));
}

TEST_F(StateTest, CurrentSwitchAndDiffOfTheRasterPosition)
{
    CRContext *from = ctx;
    CRContext *to = newContext();
    to->current.rasterPosAttrib[0][0] = 10;
    from->current.rasterPosAttrib[0][0] = 20;
    installRecorder();

    // Sets the bits of both contexts, so the send depends on the values alone: 10 in to against 20
    // in from.
    crBitFill(bits().current.rasterPos);
    crStateCurrentSwitch(&bits().current, to->bitID, from, to);
    EXPECT_EQ(crtest::takeRecorded(), Calls{ "WindowPos3fvARB(10, 0, 0)" });
    EXPECT_FALSE(crBitTest(bits().current.rasterPos, to->bitID));
    // The receiver now holds to's position, so from has to be marked for a switch back to send its
    // own again.
    EXPECT_TRUE(crBitTest(bits().current.rasterPos, from->bitID)); // re-marked
    EXPECT_EQ(from->current.rasterPosAttrib[0][0], 20.0f);

    // An invalid raster position of to is not sent; Diff still takes the flag.
    to->current.rasterPosValid = GL_FALSE;
    crBitFill(bits().current.rasterPos);
    crStateCurrentSwitch(&bits().current, to->bitID, from, to);
    EXPECT_EQ(crtest::takeRecorded(), Calls{});
    EXPECT_FALSE(crBitTest(bits().current.rasterPos, to->bitID));
    // Diff works on from's bit, which the switch left set. It sends no position but copies the
    // invalid flag into from.
    crStateCurrentDiff(&bits().current, from->bitID, from, to);
    EXPECT_EQ(crtest::takeRecorded(), Calls{});
    EXPECT_FALSE(from->current.rasterPosValid);

    to->current.rasterPosValid = GL_TRUE;
    crBitFill(bits().current.rasterPos);
    crStateCurrentDiff(&bits().current, from->bitID, from, to);
    EXPECT_EQ(crtest::takeRecorded(), Calls{ "WindowPos3fvARB(10, 0, 0)" });
    // Unlike Switch, Diff takes the value over: from goes from 20 to 10, because it stands for
    // what the receiver holds.
    EXPECT_EQ(from->current.rasterPosAttrib[0][0], 10.0f);
    EXPECT_TRUE(from->current.rasterPosValid);
}

TEST_F(StateTest, CurrentSwitchAndDiffOfValues)
{
    CRContext *from = ctx;
    CRContext *to = newContext();
    installRecorder();
    crStateSetCurrent(to);
    crStateColor4f(0.5f, NAN, 0, 1);
    // from's setter must come last: it marks every context but from, which leaves to's bit set. In
    // the opposite order to's bit would be clear and the switch would skip the colour.
    crStateSetCurrent(from);
    crStateColor4f(0.5f, NAN, 0, 1);

    // A NaN differs from itself: the colour is sent whenever its bit is set.
    crStateCurrentSwitch(&bits().current, to->bitID, from, to);
    EXPECT_EQ(crtest::takeRecorded(), Calls{ "Color4fv(0.5, nan, 0, 1)" });
    // The first switch cleared to's bit, so without this refill nothing would be compared.
    crBitFill(bits().current.vertexAttrib[CR_ATTRIB_COLOR0]);
    crStateCurrentSwitch(&bits().current, to->bitID, from, to);
    EXPECT_EQ(crtest::takeRecorded(), Calls{ "Color4fv(0.5, nan, 0, 1)" });

    // Texture coordinates are compared with to's previous values in the switch.
    to->current.vertexAttrib[CR_ATTRIB_TEX0][0] = 3;
    crBitFill(bits().current.vertexAttrib[CR_ATTRIB_TEX0]);
    crStateCurrentSwitch(&bits().current, to->bitID, from, to);
    EXPECT_EQ(crtest::takeRecorded(), Calls{});

    // Diff sends to's previous values and takes its current ones; the index is sent current.
    to->current.vertexAttribPrevious[CR_ATTRIB_NORMAL][0] = 0.5f;
    to->current.colorIndexPrevious = 4;
    to->current.colorIndex = 5;
    to->current.edgeFlagPrevious = GL_FALSE;
    for (CRBitVector *v : { &bits().current.vertexAttrib[CR_ATTRIB_NORMAL], &bits().current.colorIndex,
                            &bits().current.edgeFlag, &bits().current.dirty })
        crBitFill(*v);
    crStateCurrentDiff(&bits().current, from->bitID, from, to);
    // The colour goes out as well: from's bit is still set from the earlier fill, and to's
    // previous colour is still the default white, which differs from from's NaN colour.
    EXPECT_EQ(crtest::takeRecorded(),
              (Calls{ "EdgeFlag(0)", "Indexf(5)", "Color4fv(1, 1, 1, 1)", "Normal3fv(0.5, 0, 1)" }));
    EXPECT_EQ(from->current.colorIndex, 5.0f);
    // The receiver was sent 0, the previous flag, while from takes the current one, which is on.
    EXPECT_TRUE(from->current.edgeFlag);
    expectAttrib(from->current.vertexAttrib[CR_ATTRIB_NORMAL], 0, 0, 1, 1, "normal taken from to's current");
    EXPECT_FALSE(crBitTest(bits().current.dirty, from->bitID));
}

TEST_F(StateTest, GenericAttributesNeedVertexProgramsAndTheUsedMask)
{
    CRContext *from = ctx;
    CRContext *to = newContext();
    installRecorder();
    to->program.vpEnabled = GL_TRUE;
    to->current.vertexAttrib[6][0] = 2;
    to->current.vertexAttribPrevious[6][0] = 2; // the switch compares with to's previous values
    crBitFill(bits().current.vertexAttrib[6]);
    crBitFill(bits().current.vertexAttrib[7]);

    crStateCurrentSwitch(&bits().current, to->bitID, from, to); // empty used mask
    EXPECT_EQ(crtest::takeRecorded(), Calls{});
    // An attribute left out by the mask keeps its bit, so it stays pending and can be sent once
    // the mask names it.
    EXPECT_TRUE(crBitTest(bits().current.vertexAttrib[6], to->bitID));

    // 1 << 6 selects attribute 6 alone. Its pending bit makes it go out now without a refill,
    // while attribute 7 stays marked.
    to->current.usedAttribMask = 1u << 6;
    crStateCurrentSwitch(&bits().current, to->bitID, from, to);
    EXPECT_EQ(crtest::takeRecorded(), Calls{ "VertexAttrib4fvARB(6, 2, 0, 0, 1)" });
    EXPECT_TRUE(crBitTest(bits().current.vertexAttrib[7], to->bitID));
}

} // namespace
