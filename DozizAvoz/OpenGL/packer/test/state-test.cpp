// The fixed-function state encoders (value counts by parameter name, matrices, clip planes,
// stipple, list markers) and the array encoders (maps, pixel maps, CallLists).
#include "cr_opcodes.h"
#include "cr_pack.h"

#include "pack-fixture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace state_test {

using crtest::cat;
using crtest::doubleWords;
using crtest::hex;
using crtest::words;

// The caller passes no count, so the encoder has to derive it from the parameter name. Too low a
// count would truncate the parameter, and too high a count would read past the caller's array.
TEST(PackState, ValueCountsFollowTheParameterName)
{
    // Both arrays hold four different values even where fewer are read, so the length word and the
    // values together show how many were taken. GL_SHININESS takes one: 12 + 4 = 16.
    GLfloat const v[4] = { 1, 2, 3, 4 };
    GLint const iv[4] = { 5, 6, 7, 8 };
    auto const f = crtest::bitsOf;
    crtest::expectPackets({
        { "Materialfv(GL_SHININESS) reads one value", [&] { crPackMaterialfv(GL_FRONT, GL_SHININESS, v); }, false,
          CR_MATERIALFV_OPCODE, words({ 16, GL_FRONT, GL_SHININESS, f(1) }) },
        { "Materialiv(GL_COLOR_INDEXES) three", [&] { crPackMaterialiv(GL_BACK, GL_COLOR_INDEXES, iv); }, false,
          CR_MATERIALIV_OPCODE, words({ 24, GL_BACK, GL_COLOR_INDEXES, 5, 6, 7 }) },
        { "Lightfv(GL_SPOT_DIRECTION) three", [&] { crPackLightfv(GL_LIGHT1, GL_SPOT_DIRECTION, v); }, false,
          CR_LIGHTFV_OPCODE, words({ 24, GL_LIGHT1, GL_SPOT_DIRECTION, f(1), f(2), f(3) }) },
        { "LightModelfv(GL_LIGHT_MODEL_AMBIENT) four", [&] { crPackLightModelfv(GL_LIGHT_MODEL_AMBIENT, v); },
          false, CR_LIGHTMODELFV_OPCODE, words({ 24, GL_LIGHT_MODEL_AMBIENT, f(1), f(2), f(3), f(4) }) },
        { "Fogfv(GL_FOG_DISTANCE_MODE_NV) one", [&] { crPackFogfv(GL_FOG_DISTANCE_MODE_NV, v); }, false,
          CR_FOGFV_OPCODE, words({ 12, GL_FOG_DISTANCE_MODE_NV, f(1) }) },
        { "Fogiv(GL_FOG_COLOR) four", [&] { crPackFogiv(GL_FOG_COLOR, iv); }, false, CR_FOGIV_OPCODE,
          words({ 24, GL_FOG_COLOR, 5, 6, 7, 8 }) },
        { "PointParameterfvARB(GL_POINT_DISTANCE_ATTENUATION) three", [&] {
              // Packets under the extended opcode carry a subopcode as their second word, so the
              // values start 4 bytes later: 12 + 3 x 4 = 24.
              crPackPointParameterfvARB(GL_POINT_DISTANCE_ATTENUATION, v); },
          false, CR_EXTENDED_OPCODE,
          words({ 24, CR_POINTPARAMETERFVARB_SUBOPCODE, GL_POINT_DISTANCE_ATTENUATION, f(1), f(2), f(3) }) },
        { "CombinerParameterivNV(GL_NUM_GENERAL_COMBINERS_NV) one", [&] {
              crPackCombinerParameterivNV(GL_NUM_GENERAL_COMBINERS_NV, iv); },
          false, CR_EXTENDED_OPCODE,
          words({ 16, CR_COMBINERPARAMETERIVNV_SUBOPCODE, GL_NUM_GENERAL_COMBINERS_NV, 5 }) },
        { "CombinerStageParameterfvNV always four", [&] {
              // Here the count does not depend on the name: 16 + 4 x 4 = 32.
              crPackCombinerStageParameterfvNV(0x8530, GL_CONSTANT_COLOR0_NV, v); },
          false, CR_EXTENDED_OPCODE,
          words({ 32, CR_COMBINERSTAGEPARAMETERFVNV_SUBOPCODE, 0x8530, GL_CONSTANT_COLOR0_NV, f(1), f(2), f(3),
                  f(4) }) },
        { "LightfvSWAP(GL_POSITION)", [&] { crPackLightfvSWAP(GL_LIGHT0, GL_POSITION, v); }, true,
          CR_LIGHTFV_OPCODE, words({ 28, GL_LIGHT0, GL_POSITION, f(1), f(2), f(3), f(4) }, true) },
        { "PointParameterivSWAP", [&] { crPackPointParameterivSWAP(GL_POINT_SIZE_MAX, iv); }, true,
          CR_EXTENDED_OPCODE, words({ 16, CR_POINTPARAMETERIV_SUBOPCODE, GL_POINT_SIZE_MAX, 5 }, true) },
    });
    // The literal checks the swapped length of 28, 0x1C, without the words() helper, so a mistake
    // shared by the helper and the encoder can't hide. Eleven characters are four bytes in hex
    // with their spaces.
    EXPECT_EQ(crtest::packet([&] { crPackLightfvSWAP(GL_LIGHT0, GL_POSITION, v); }, true).substr(0, 11),
              "00 00 00 1C");
}

// Rows with null arrays show that the name is checked before any value is read. The messages must
// match exactly: some print the name in decimal, so 0x0B67 appears as 2919, and some SWAP calls
// report the plain call's text.
TEST(PackState, RefusedNamesTouchNeitherBufferNorLock)
{
    GLint const iv[4] = {};
    struct
    {
        std::function<void()> fn;
        const char *message;
    } const cases[] = {
        { [&] { crPackFogiv(GL_FOG, iv); }, "Invalid pname in Fog: 2912" },
        { [&] { crPackFogivSWAP(0x0B67, iv); }, "Invalid pname in Fog: 2919" },
        { [&] { crPackLightModeliv(GL_LIGHT_MODEL_COLOR_CONTROL, iv); }, "crPackLightModel(bad pname)" },
        { [&] { crPackLightModelivSWAP(GL_LIGHT_MODEL_COLOR_CONTROL, iv); }, "crPackLightModelSWAP(bad pname)" },
        { [&] { crPackLightiv(GL_LIGHT0, GL_SHININESS, iv); }, "crPackLight(bad pname)" },
        { [&] { crPackLightivSWAP(GL_LIGHT0, GL_SHININESS, iv); }, "crPackLightSWAP(bad pname)" },
        { [&] { crPackMaterialivSWAP(GL_FRONT, GL_POSITION, iv); }, "glMaterial(pname)" },
        { [&] { crPackPointParameteriv(GL_POINT_SIZE, iv); }, "Invalid pname in PointParameter: 2833" },
        { [&] { crPackCombinerParameterivNV(GL_FOG, iv); }, "crPackCombinerParameter(bad pname)" },
        { [&] { crPackCombinerParameterfvNVSWAP(GL_FOG, nullptr); }, "crPackCombinerParameterSWAP(bad pname)" },
        { [&] { crPackMap1f(GL_MAP2_VERTEX_3, 0, 1, 3, 1, nullptr); }, "crPackMap1f(bad target)" },
        { [&] { crPackMap1dSWAP(0x8660, 0, 1, 4, 1, nullptr); }, "crPackMap1d(bad target)" },
        { [&] { crPackMap2fSWAP(0x8665, 0, 1, 4, 1, 0, 1, 4, 1, nullptr); }, "crPackMap2f(bad target)" },
        { [&] { crPackCallLists(2, 0x1234, iv); }, "crPackCallLists(bad type)" },
        { [&] { crPackCallListsSWAP(-1, GL_INT, iv); }, "crPackCallLists(bad type)" },
    };
    // The refused calls share one rig that already holds a good packet, so a stray write or a
    // discarded buffer would show in the comparison after the loop.
    crtest::PackRig rig;
    crPackErrorFunction(rig.pc, crtest::recordPackError);
    crPackFogiv(GL_FOG_MODE, iv);
    crtest::Bytes const before = rig.data();
    for (auto const &c : cases)
    {
        crtest::g_packErrors.clear();
        EXPECT_TRUE(crtest::returnsWithoutLocking(rig.pc, c.fn)) << c.message;
        // 1280 is GL_INVALID_ENUM. The negative count in the CallListsSWAP row is reported under
        // this error too, as a bad type.
        EXPECT_EQ(crtest::g_packErrors, std::string("1280:") + c.message + ";");
    }
    // Data and opcodes are checked separately because they are stored apart; an opcode without
    // data would otherwise pass unnoticed.
    EXPECT_EQ(rig.data(), before);
    EXPECT_EQ(rig.opcodes().size(), 1u);

    // With CR_DEBUG set the report is a warning naming the error.
    setenv("CR_DEBUG", "1", 1);
    testing::internal::CaptureStderr();
    crPackLightfv(GL_LIGHT0, 0x1234, nullptr);
    std::string const warning = testing::internal::GetCapturedStderr();
    // Cleared before the checks, so that later tests in this process do not run with debug reports
    // on.
    unsetenv("CR_DEBUG");
    // Two fragments are searched for instead of the whole line, which leaves whatever the warning
    // prints between them open.
    EXPECT_NE(warning.find("GL error in packer: "), std::string::npos) << warning;
    EXPECT_NE(warning.find(": GL_INVALID_ENUM: crPackLight(bad pname)"), std::string::npos) << warning;
}

TEST(PackState, MatricesPlanesStippleAndLists)
{
    GLdouble md[16];
    GLfloat mf[16];
    for (int i = 0; i < 16; i++)
    {
        // Halves are exact in binary, so the expected bytes need no rounding, and no element is
        // zero or equal to another.
        md[i] = i + 0.5;
        mf[i] = static_cast<GLfloat>(i);
    }
    // Takes a count because a matrix needs all sixteen values and a clip plane only the first
    // four.
    auto doubles = [&](int count, bool fSwap) {
        std::string s;
        for (int i = 0; i < count; i++)
            s = cat({ s, doubleWords(md[i], fSwap) });
        return s;
    };
    auto floats = [&](bool fSwap) {
        std::string s;
        for (GLfloat v : mf)
            s = cat({ s, words({ crtest::bitsOf(v) }, fSwap) });
        return s;
    };
    // A stipple pattern is 32 x 32 bits, which makes 128 bytes.
    unsigned char mask[128];
    for (int i = 0; i < 128; i++)
        mask[i] = static_cast<unsigned char>(i);
    // With an unpack buffer bound, the pointer argument is an offset into that buffer and not an
    // address to read. The packet then holds 1 and the offset, with no mask bytes.
    auto const *maskOffset = reinterpret_cast<const GLubyte *>(0x1040);
    // The matrix calls with opcodes of their own have no length word, so LoadMatrixd is just 128
    // bytes. The transposed ones go under the extended opcode and add a length and a subopcode: 8
    // + 64 = 72 for floats and 8 + 128 = 136 for doubles.
    crtest::expectPackets({
        { "LoadMatrixd", [&] { crPackLoadMatrixd(md); }, false, CR_LOADMATRIXD_OPCODE, doubles(16, false) },
        { "LoadMatrixdSWAP reverses each double", [&] { crPackLoadMatrixdSWAP(md); }, true, CR_LOADMATRIXD_OPCODE,
          doubles(16, true) },
        { "MultMatrixf", [&] { crPackMultMatrixf(mf); }, false, CR_MULTMATRIXF_OPCODE, floats(false) },
        { "LoadTransposeMatrixfARB", [&] { crPackLoadTransposeMatrixfARB(mf); }, false, CR_EXTENDED_OPCODE,
          cat({ words({ 72, CR_LOADTRANSPOSEMATRIXFARB_SUBOPCODE }), floats(false) }) },
        { "MultTransposeMatrixdARBSWAP", [&] { crPackMultTransposeMatrixdARBSWAP(md); }, true, CR_EXTENDED_OPCODE,
          cat({ words({ 136, CR_MULTTRANSPOSEMATRIXDARB_SUBOPCODE }, true), doubles(16, true) }) },
        { "ClipPlane", [&] { crPackClipPlane(GL_CLIP_PLANE2, md); }, false, CR_CLIPPLANE_OPCODE,
          cat({ words({ GL_CLIP_PLANE2 }), doubles(4, false) }) },
        { "PolygonStipple from client memory", [&] { crPackPolygonStipple(mask); }, false,
          CR_POLYGONSTIPPLE_OPCODE, cat({ words({ 0 }), hex(mask, 128) }) },
        { "PolygonStipple from the unpack buffer", [&] {
              // The guard object has to live across the call and end with it, because the next row
              // expects the mask to come from client memory again.
              crtest::UnpackBufferBound b;
              crPackPolygonStipple(maskOffset); },
          false, CR_POLYGONSTIPPLE_OPCODE, words({ 1, 0x1040 }) },
        { "PolygonStippleSWAP keeps the mask's bytes", [&] { crPackPolygonStippleSWAP(mask); }, true,
          CR_POLYGONSTIPPLE_OPCODE, cat({ words({ 0 }), hex(mask, 128) }) },
        { "NewListSWAP", [&] { crPackNewListSWAP(5, GL_COMPILE); }, true, CR_EXTENDED_OPCODE,
          words({ 16, CR_NEWLIST_SUBOPCODE, 5, GL_COMPILE }, true) },
        { "EndList", [&] { crPackEndList(); }, false, CR_EXTENDED_OPCODE, words({ 8, CR_ENDLIST_SUBOPCODE }) },
    });

    crtest::PackRig rig;
    crPackNewList(5, GL_COMPILE);
    EXPECT_EQ(rig.pc->buffer.has_list, 1);
    EXPECT_EQ(rig.pc->buffer.in_list, 1);
    crPackEndList();
    // Ending the list clears in_list but leaves has_list set: the buffer still contains list
    // commands after the list is closed.
    EXPECT_EQ(rig.pc->buffer.has_list, 1);
    EXPECT_EQ(rig.pc->buffer.in_list, 0);
}

// Strides describe the caller's memory. The encoders gather the points without the gaps and send
// the stride of the packed copy, so the receiver must not be given the original one.
TEST(PackState, ArraysAreSentDenselyPacked)
{
    std::vector<GLfloat> pf(20);
    std::vector<GLdouble> pd(16);
    // Values equal their indexes, so the expected lists below can be read as positions in the
    // source array.
    for (int i = 0; i < 20; i++)
        pf[static_cast<size_t>(i)] = static_cast<GLfloat>(i);
    for (int i = 0; i < 16; i++)
        pd[static_cast<size_t>(i)] = i;
    // Builds the expected bytes from source positions, in the order in which they must appear in
    // the packet.
    auto fwords = [&](std::initializer_list<int> at, bool fSwap = false) {
        std::string s;
        for (int i : at)
            s = cat({ s, words({ crtest::bitsOf(pf[static_cast<size_t>(i)]) }, fSwap) });
        return s;
    };
    auto dwords = [&](std::initializer_list<int> at) {
        std::string s;
        for (int i : at)
            s = cat({ s, doubleWords(pd[static_cast<size_t>(i)]) });
        return s;
    };
    auto const f = crtest::bitsOf;
    unsigned char const names[9] = { 1, 2, 3, 4, 5, 6, 7, 8, 9 };
    GLushort const shorts[3] = { 0x0102, 0x0304, 0x0506 };
    GLuint const uints[2] = { 0x01020304, 7 };
    std::vector<GLfloat> map(256, 0.5f);
    // Names are padded to whole words: three 3-byte names are 9 bytes, rounded to 12, and CC marks
    // padding that the encoder leaves unwritten. Map1f takes 3 of every 5 values: 24 + 4 x 12 =
    // 72. Map2d reads points at 0, 3, 10 and 13 and sends strides 3 and 6, the latter being two
    // points of three values; its length is 56 + 12 x 8 = 152.
    crtest::expectPackets({
        { "CallLists of three 3-byte names", [&] { crPackCallLists(3, GL_3_BYTES, names); }, false,
          CR_CALLLISTS_OPCODE, cat({ words({ 24, 3, GL_3_BYTES }), hex(names, 9), "CC CC CC" }) },
        { "CallLists of none with any type", [&] { crPackCallLists(0, 0x1234, nullptr); }, false,
          CR_CALLLISTS_OPCODE, words({ 12, 0, 0x1234 }) },
        { "CallListsSWAP reverses 2-byte names", [&] { crPackCallListsSWAP(2, GL_UNSIGNED_SHORT, shorts); }, true,
          CR_CALLLISTS_OPCODE, cat({ words({ 16, 2, GL_UNSIGNED_SHORT }, true), "01 02 03 04" }) },
        { "CallListsSWAP keeps 3-byte names", [&] { crPackCallListsSWAP(1, GL_3_BYTES, names); }, true,
          CR_CALLLISTS_OPCODE, cat({ words({ 16, 1, GL_3_BYTES }, true), "01 02 03 CC" }) },
        { "Map1f gathers points 5 values apart", [&] { crPackMap1f(GL_MAP1_VERTEX_3, 0, 1, 5, 4, pf.data()); },
          false, CR_MAP1F_OPCODE,
          cat({ words({ 72, GL_MAP1_VERTEX_3, f(0), f(1), 3, 4 }),
                fwords({ 0, 1, 2, 5, 6, 7, 10, 11, 12, 15, 16, 17 }) }) },
        { "Map2d repacks its strides", [&] { crPackMap2d(GL_MAP2_NORMAL, 0, 1, 3, 2, 2, 3, 10, 2, pd.data()); },
          false, CR_MAP2D_OPCODE,
          cat({ words({ 152, GL_MAP2_NORMAL }), doubleWords(0), doubleWords(1), words({ 3, 2 }), doubleWords(2),
                doubleWords(3), words({ 6, 2 }), dwords({ 0, 1, 2, 3, 4, 5, 10, 11, 12, 13, 14, 15 }) }) },
        { "Map2f takes the vertex-attribute targets", [&] {
              // The plain encoder accepts target 0x8665, which the table of refused names expects
              // crPackMap2fSWAP to reject. Four values per point give 40 + 16 = 56.
              crPackMap2f(0x8665, 0, 1, 4, 1, 0, 1, 4, 1, pf.data()); },
          false, CR_MAP2F_OPCODE,
          cat({ words({ 56, 0x8665, f(0), f(1), 4, 1, f(0), f(1), 4, 1 }), fwords({ 0, 1, 2, 3 }) }) },
        { "Map1fSWAP", [&] { crPackMap1fSWAP(GL_MAP1_INDEX, 2, 3, 1, 2, pf.data() + 1); }, true, CR_MAP1F_OPCODE,
          cat({ words({ 32, GL_MAP1_INDEX, f(2), f(3), 1, 2 }, true), fwords({ 1, 2 }, true) }) },
        { "PixelMapfv from the unpack buffer", [&] {
              // Bound, the map is sent as a flag of 1 and the pointer word, without its 256
              // values; null values set the flag as well. From client memory the flag is 0 and the
              // values follow: 20 + 2 x 4 = 28. The SWAP packet has neither flag nor pointer word,
              // so it can only carry values: 12 + 6, padded to 20.
              crtest::UnpackBufferBound b;
              crPackPixelMapfv(GL_PIXEL_MAP_R_TO_R, 256, map.data()); },
          false, CR_PIXELMAPFV_OPCODE,
          words({ 20, GL_PIXEL_MAP_R_TO_R, 256, 1, crtest::pointerWord(map.data()) }) },
        { "PixelMapfv without values", [&] { crPackPixelMapfv(GL_PIXEL_MAP_R_TO_R, 256, nullptr); }, false,
          CR_PIXELMAPFV_OPCODE, words({ 20, GL_PIXEL_MAP_R_TO_R, 256, 1, 0 }) },
        { "PixelMapuiv", [&] { crPackPixelMapuiv(GL_PIXEL_MAP_I_TO_I, 2, uints); }, false, CR_PIXELMAPUIV_OPCODE,
          words({ 28, GL_PIXEL_MAP_I_TO_I, 2, 0, crtest::pointerWord(uints), 0x01020304, 7 }) },
        { "PixelMapusvSWAP", [&] { crPackPixelMapusvSWAP(GL_PIXEL_MAP_I_TO_A, 3, shorts); }, true,
          CR_PIXELMAPUSV_OPCODE, cat({ words({ 20, GL_PIXEL_MAP_I_TO_A, 3 }, true), "01 02 03 04 05 06 CC CC" }) },
    });
}

/** Counts taken from the caller are counted in 64 bits; what the length word cannot cover,
 *  and what a byte-swapped pixel map would read from no client memory, sends nothing. */
TEST(PackState, ArraysTheLengthWordOrTheTwinCannotCarryAreRefused)
{
    // Four values are enough although some rows claim far more, because the size is checked before
    // the array is read.
    GLuint const values[4] = {};
    // 0x7FFFFFFF two-byte names take 4,294,967,294 bytes, which fits 32 bits until the 12-byte
    // header is added. In Map2d, 0x10000 x 0x10000 points would wrap to 0 in 32 bits and pass for
    // an empty map.
    struct
    {
        std::function<void()> fn;
        const char *error;
    } const cases[] = {
        { [&] { crPackCallLists(0x7FFFFFFF, GL_INT, values); }, "1281:crPackCallLists(bad n);" },
        { [&] { crPackCallListsSWAP(0x7FFFFFFF, GL_2_BYTES, values); }, "1281:crPackCallListsSWAP(bad n);" },
        { [&] { crPackMap1f(GL_MAP1_VERTEX_4, 0, 1, 4, -1, nullptr); }, "1281:crPackMap1f(bad order);" },
        { [&] { crPackMap2dSWAP(GL_MAP2_INDEX, 0, 1, 1, 0x10000, 0, 1, 1, 0x10000, nullptr); },
          "1281:crPackMap2dSWAP(bad order);" },
        { [&] { crPackPixelMapfv(GL_PIXEL_MAP_R_TO_R, -1, nullptr); }, "1281:crPackPixelMapfv(bad mapsize);" },
        { [&] { crPackPixelMapusvSWAP(GL_PIXEL_MAP_I_TO_A, 3, nullptr); }, "1282:crPackPixelMapusvSWAP(null values);" },
        { [&] {
              // 1282 is GL_INVALID_OPERATION: the arguments are fine in themselves, but the
              // swapped packet has no way to refer to a bound buffer.
              crtest::UnpackBufferBound b;
              crPackPixelMapuivSWAP(GL_PIXEL_MAP_I_TO_I, 2, values); },
          "1282:crPackPixelMapuivSWAP(unpack buffer bound);" },
    };
    for (auto const &c : cases)
    {
        crtest::g_packErrors.clear();
        // The recorder is set from inside the callback, because the context it belongs to is the
        // one packet() has made current.
        EXPECT_EQ(crtest::packet([&] { crPackErrorFunction(crPackGetContext(), crtest::recordPackError); c.fn(); }),
                  "") << c.error;
        EXPECT_EQ(crtest::g_packErrors, c.error);
    }
}

/** A map too big for the buffer travels whole, as its own message. */
TEST(PackState, LargeMapsLeaveAsHugeMessages)
{
    // The map's 200 points of 4 doubles come to 6400 bytes, well over this 1024-byte buffer.
    crtest::PackRig rig(1024);
    std::vector<GLdouble> points(4 * 200);
    for (size_t i = 0; i < points.size(); i++)
        points[i] = static_cast<GLdouble>(i);
    crPackMap1d(GL_MAP1_VERTEX_4, 0, 1, 4, 200, points.data());
    // The message is out without a call to send(), and nothing was queued before it, so it is the
    // only one.
    ASSERT_EQ(rig.messages.size(), 1u);
    crtest::Bytes const &m = rig.messages[0];
    // A 16-byte message header, a 32-byte packet header (length, target, two doubles, stride,
    // order) and the points.
    ASSERT_EQ(m.size(), 16u + 32u + 6400u);
    EXPECT_EQ(m[15], CR_MAP1D_OPCODE);
    // The length word covers the packet alone, 32 + 6400 = 6432, and not the 16 bytes in front of
    // it.
    EXPECT_EQ(hex(m, 16, 4), words({ 6432 }));
    // The points start at 16 + 32 = 48. The source stride is already 4, so the packed copy must
    // equal the array byte for byte.
    EXPECT_EQ(memcmp(m.data() + 48, points.data(), 6400), 0);
}

} // namespace state_test
