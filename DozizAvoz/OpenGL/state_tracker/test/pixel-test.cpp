// Pixel transfer, zoom and pixel maps: conversions, refusals, the unpack-buffer rule, the
// raster advance of glBitmap and the group's difference.
#include "state-fixture.h"

#include <string>
#include <vector>

namespace pixel_test {

using crtest::errorOf;
using crtest::StateTest;

// Index values lose their fraction, scales are kept beyond 1, and a zoom name sent through the
// transfer call is refused without touching the zoom.
TEST_F(StateTest, PixelTransferStoresTruncatesAndRefusesZoom)
{
    // The cases also store their values, so the checks after expectErrors depend on the accepted
    // ones having run. 3350 in the message is GL_ZOOM_X in decimal.
    const crtest::ErrorCase cases[] = {
        { "zoom through transfer", [] { crStatePixelTransferf(GL_ZOOM_X, 2.0f); }, GL_INVALID_VALUE,
          "Unknown glPixelTransfer pname: 3350" },
        { "index shift -3", [] { crStatePixelTransferi(GL_INDEX_SHIFT, -3); }, GL_NO_ERROR, "" },
        { "index offset 2.7", [] { crStatePixelTransferf(GL_INDEX_OFFSET, 2.7f); }, GL_NO_ERROR, "" },
        { "red scale unclamped", [] { crStatePixelTransferf(GL_RED_SCALE, 7.5f); }, GL_NO_ERROR, "" },
    };
    crtest::expectErrors(cases);
    EXPECT_EQ(ctx->pixel.indexShift, -3);
    // 2.7 is cut to 2, not rounded to 3.
    EXPECT_EQ(ctx->pixel.indexOffset, 2);
    EXPECT_EQ(ctx->pixel.scale[0], 7.5f);
    // Still the default, so the refused call did not store its 2.0.
    EXPECT_EQ(ctx->pixel.xZoom, 1.0f);
}

TEST_F(StateTest, PixelMapsClampTruncateAndCheckTheirSize)
{
    // One value for each outcome in a colour map: -0.5 is raised to 0, 0.25 stays, 3.0 is lowered
    // to 1.
    GLfloat const values[3] = { -0.5f, 0.25f, 3.0f };
    // An index map keeps whole numbers and is not clamped to 1: 2.9 becomes 2.
    GLfloat const index[1] = { 2.9f };
    // Sizes are tested from 257, one above the 256 entries a map may have, down to -1. Size 0 is
    // accepted with a null pointer and empties the map.
    const crtest::ErrorCase cases[] = {
        { "size 257", [&] { crStatePixelMapfv(GL_PIXEL_MAP_I_TO_R, 257, values); }, GL_INVALID_VALUE, "PixelMap(mapsize)" },
        { "size -1", [&] { crStatePixelMapfv(GL_PIXEL_MAP_I_TO_R, -1, values); }, GL_INVALID_VALUE, "PixelMap(mapsize)" },
        { "unknown map", [&] { crStatePixelMapfv(GL_PIXEL_MAP_I_TO_I - 1, 1, values); }, GL_INVALID_VALUE,
          "PixelMap(map)" },
        { "size 0", [&] { crStatePixelMapfv(GL_PIXEL_MAP_A_TO_A, 0, nullptr); }, GL_NO_ERROR, "" },
        { "colour map", [&] { crStatePixelMapfv(GL_PIXEL_MAP_I_TO_R, 3, values); }, GL_NO_ERROR, "" },
        { "index map", [&] { crStatePixelMapfv(GL_PIXEL_MAP_I_TO_I, 1, index); }, GL_NO_ERROR, "" },
        { "query of an unknown map", [] {
              GLuint out[4];
              crStateGetPixelMapuiv(0x1234, out);
          },
          GL_INVALID_VALUE, "GetPixelMapuiv(map)" },
    };
    crtest::expectErrors(cases);
    EXPECT_EQ(ctx->pixel.mapAtoAsize, 0);
    EXPECT_EQ(crtest::floats(ctx->pixel.mapItoR, 3), "0, 0.25, 1");
    EXPECT_EQ(ctx->pixel.mapItoI[0], 2);

    // The largest unsigned short stands for 1.0 in a colour map, while the stencil map takes the 7
    // below as it is, without scaling.
    GLushort const full[1] = { 65535 };
    GLuint const seven[1] = { 7 };
    crStatePixelMapusv(GL_PIXEL_MAP_I_TO_G, 1, full);
    crStatePixelMapuiv(GL_PIXEL_MAP_S_TO_S, 1, seven);
    EXPECT_EQ(ctx->pixel.mapItoG[0], 1.0f);
    EXPECT_EQ(ctx->pixel.mapStoS[0], 7);
    GLuint out[3];
    crStateGetPixelMapuiv(GL_PIXEL_MAP_I_TO_R, out);
    // Colours are scaled to the full unsigned range and cut: 0.25 * 4294967295 = 1073741823.75
    // gives 1073741823, and 1 gives 4294967295.
    EXPECT_EQ(crtest::format("%u %u %u", out[0], out[1], out[2]), "0 1073741823 4294967295");

    // With an unpack buffer the pointer is an offset: the size changes, the entries stay.
    GLuint buffer;
    crStateGenBuffersARB(1, &buffer);
    crStateBindBufferARB(GL_PIXEL_UNPACK_BUFFER_ARB, buffer);
    // Clears the marks left by the maps set above; otherwise the last check would pass whether or
    // not the next call marks anything.
    memset(&bits().pixel.maps, 0, sizeof(CRBitVector));
    // 16 is a byte offset into the bound buffer. Reading it as an address would crash, so the call
    // also shows that the pointer is not followed.
    crStatePixelMapfv(GL_PIXEL_MAP_I_TO_R, 2, reinterpret_cast<const GLfloat *>(16));
    crStateBindBufferARB(GL_PIXEL_UNPACK_BUFFER_ARB, 0);
    EXPECT_EQ(ctx->pixel.mapItoRsize, 2);
    EXPECT_EQ(crtest::floats(ctx->pixel.mapItoR, 3), "0, 0.25, 1");
    EXPECT_TRUE(crBitTest(bits().pixel.maps, ctx->negBitID));
}

TEST_F(StateTest, BitmapMovesAValidRasterPositionOutsideCompileMode)
{
    ctx->current.rasterPosValid = GL_TRUE;
    // An empty bitmap with no data is valid and still advances the raster position, here by (3,
    // 4).
    crStateBitmap(0, 0, 0, 0, 3, 4, nullptr);
    EXPECT_EQ(crtest::floats(ctx->current.rasterPosAttrib[CR_ATTRIB_POS], 2), "3, 4");
    EXPECT_EQ(crtest::floats(ctx->current.rasterPosAttribPrevious[CR_ATTRIB_POS], 2), "3, 4");

    // While a list is only compiled nothing happens, even inside Begin/End.
    crStateNewList(5, GL_COMPILE);
    // The negative width and the call between Begin and End would each be a reason for an error
    // when executing. In compile mode neither is reported and the position stays.
    EXPECT_EQ(errorOf([] {
                  crStateBegin(GL_POINTS);
                  crStateBitmap(-1, 0, 0, 0, 1, 1, nullptr);
                  crStateEnd();
              }),
              static_cast<GLenum>(GL_NO_ERROR));
    crStateEndList();
    EXPECT_EQ(crtest::floats(ctx->current.rasterPosAttrib[CR_ATTRIB_POS], 2), "3, 4");

    // With an invalid position the size check still applies, but a valid bitmap no longer moves
    // anything: the last call leaves "3, 4".
    ctx->current.rasterPosValid = GL_FALSE;
    std::string message;
    EXPECT_EQ(errorOf([] { crStateBitmap(-2, 3, 0, 0, 1, 1, nullptr); }, &message),
              static_cast<GLenum>(GL_INVALID_VALUE));
    EXPECT_EQ(message, "Bitmap called with neg dims: -2x3");
    crStateBitmap(1, 1, 0, 0, 1, 1, nullptr);
    EXPECT_EQ(crtest::floats(ctx->current.rasterPosAttrib[CR_ATTRIB_POS], 2), "3, 4");
}

TEST_F(StateTest, PixelDiffSendsTransferZoomAndChangedMaps)
{
    // Records the GL calls the difference sends, so that they can be compared as text and in
    // order.
    installRecorder();
    CRContext *to = newContext();
    // The setters write to the current context, so the target is made current while it is filled
    // and the old one is restored before the difference.
    crStateSetCurrent(to);
    crStatePixelTransferi(GL_MAP_COLOR, 1);
    crStatePixelTransferf(GL_DEPTH_BIAS, 0.5f);
    crStatePixelZoom(2, 3);
    GLfloat const half[1] = { 0.5f };
    crStatePixelMapfv(GL_PIXEL_MAP_B_TO_B, 1, half);
    // A map whose entries match and only its size differs is not sent.
    GLfloat const sevenZeros[7] = {};
    crStatePixelMapfv(GL_PIXEL_MAP_G_TO_G, 7, sevenZeros);
    crStateSetCurrent(ctx);
    // Sends what takes ctx to the state of `to`, and brings ctx's own copy along, as the mapColor
    // check shows.
    crStatePixelDiff(&bits().pixel, ctx->bitID, ctx, to);
    std::vector<std::string> const expected = { "PixelTransferi(0xd10, 1)", "PixelTransferf(0xd1f, 0.5)",
                                                "PixelZoom(2, 3)", "PixelMapfv(0xc78, 1, 0.5)" };
    EXPECT_EQ(crtest::takeRecorded(), expected);
    EXPECT_TRUE(ctx->pixel.mapColor);
    // The first pass has already brought ctx into line, so a second one has nothing to send.
    crStatePixelDiff(&bits().pixel, ctx->bitID, ctx, to);
    EXPECT_EQ(crtest::takeRecorded(), std::vector<std::string>{});
}

} // namespace pixel_test
