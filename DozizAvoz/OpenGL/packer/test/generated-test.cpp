// The generated encoders: documented packets byte for byte, the two frames, the room test's
// fatal end, NULL arrays and the current-value record.
#include "cr_opcodes.h"
#include "cr_pack.h"
#include "cr_packfunctions.h"

#include "pack-fixture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <array>
#include <thread>

using crtest::Bytes;
using crtest::hex;
using crtest::PackRig;

namespace {

int *const kFlag = reinterpret_cast<int *>(0x1122334455667788);
GLint *const kResult = reinterpret_cast<GLint *>(0x0000000100002000);

TEST(PackGenerated, ColourAndVertexMakeTheDocumentedMessage)
{
    PackRig rig;
    crPackColor3f(1, 0, 0);
    crPackVertex2f(0, 0);
    Bytes const m = rig.send();
    ASSERT_EQ(m.size(), 36u);
    EXPECT_EQ(hex(m, 0, 12), "01 4C 47 77 00 00 00 00 02 00 00 00");
    EXPECT_EQ(m[14], 211);
    EXPECT_EQ(m[15], 13);
    EXPECT_EQ(hex(m, 16), "00 00 80 3F 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00");

    PackRig swapped(65536, true);
    crPackColor3fSWAP(1, 0, 0);
    EXPECT_EQ(hex(swapped.send(), 0, 12), "77 47 4C 01 00 00 00 00 00 00 00 01");
}

TEST(PackGenerated, DocumentedPacketsInBothOrders)
{
    struct
    {
        const char *what;
        std::function<void()> normal, swapped;
        const char *normalHex, *swappedHex;
    } const cases[] = {
        { "Accum", [] { crPackAccum(0x0100, 0.5f); }, [] { crPackAccumSWAP(0x0100, 0.5f); },
          "10 00 00 00 00 00 00 00 00 01 00 00 00 00 00 3F", "00 00 00 10 00 00 00 00 00 00 01 00 3F 00 00 00" },
        { "AlphaFunc", [] { crPackAlphaFunc(0x0204, 0.5f); }, [] { crPackAlphaFuncSWAP(0x0204, 0.5f); },
          "04 02 00 00 00 00 00 3F", "00 00 02 04 3F 00 00 00" },
        { "BlendFunc", [] { crPackBlendFunc(0x0302, 0x0303); }, [] { crPackBlendFuncSWAP(0x0302, 0x0303); },
          "02 03 00 00 03 03 00 00", "00 00 03 02 00 00 03 03" },
        { "ClearDepth", [] { crPackClearDepth(1.0); }, [] { crPackClearDepthSWAP(1.0); },
          "10 00 00 00 1D 00 00 00 00 00 00 00 00 00 F0 3F", "00 00 00 10 00 00 00 1D 3F F0 00 00 00 00 00 00" },
        { "CheckFramebufferStatusEXT", [] { crPackCheckFramebufferStatusEXT(0x8D40, reinterpret_cast<GLenum *>(kResult), kFlag); },
          [] { crPackCheckFramebufferStatusEXTSWAP(0x8D40, reinterpret_cast<GLenum *>(kResult), kFlag); },
          "1C 00 00 00 17 00 00 00 40 8D 00 00 00 20 00 00 01 00 00 00 88 77 66 55 44 33 22 11",
          "00 00 00 1C 00 00 00 17 00 00 8D 40 00 20 00 00 01 00 00 00 88 77 66 55 44 33 22 11" },
        { "Hint", [] { crPackHint(0x0C50, 0x1102); }, [] { crPackHintSWAP(0x0C50, 0x1102); },
          "10 00 00 00 B0 00 00 00 50 0C 00 00 02 11 00 00", "00 00 00 10 00 00 00 B0 00 00 0C 50 00 00 11 02" },
        { "GetTexLevelParameteriv", [] { crPackGetTexLevelParameteriv(0x0DE1, -1, 0x1000, kResult, kFlag); },
          [] { crPackGetTexLevelParameterivSWAP(0x0DE1, -1, 0x1000, kResult, kFlag); },
          "24 00 00 00 A0 00 00 00 E1 0D 00 00 FF FF FF FF 00 10 00 00 00 20 00 00 01 00 00 00 88 77 66 55 44 33 22 11",
          "00 00 00 24 00 00 00 A0 00 00 0D E1 FF FF FF FF 00 00 10 00 00 20 00 00 01 00 00 00 88 77 66 55 44 33 22 11" },
        { "Writeback", [] { crPackWriteback(kFlag); }, [] { crPackWritebackSWAP(kFlag); },
          "10 00 00 00 2E 01 00 00 88 77 66 55 44 33 22 11", "00 00 00 10 00 00 01 2E 88 77 66 55 44 33 22 11" },
        { "PopMatrix keeps its filler", [] { crPackPopMatrix(); }, [] { crPackPopMatrixSWAP(); },
          "EF BE AD DE", "EF BE AD DE" },
        { "Color4s", [] { crPackColor4s(0x0102, 0x0304, 0x0506, 0x0708); },
          [] { crPackColor4sSWAP(0x0102, 0x0304, 0x0506, 0x0708); },
          "02 01 04 03 06 05 08 07", "01 02 03 04 05 06 07 08" },
        { "Rectsv is Rects", [] { GLshort const a[2] = { 1, -2 }, b[2] = { 3, 4 }; crPackRectsv(a, b); },
          [] { crPackRectsSWAP(1, -2, 3, 4); }, "01 00 FE FF 03 00 04 00", "00 01 FF FE 00 03 00 04" },
        { "Vertex3s leaves its padding", [] { crPackVertex3s(1, 2, 3); }, [] { crPackVertex3sSWAP(1, 2, 3); },
          "01 00 02 00 03 00 CC CC", "00 01 00 02 00 03 CC CC" },
        { "PopAttrib is a bare header", [] { crPackPopAttrib(); }, [] { crPackPopAttribSWAP(); },
          "08 00 00 00 CE 00 00 00", "00 00 00 08 00 00 00 CE" },
    };
    for (auto const &c : cases)
    {
        PackRig normal;
        c.normal();
        EXPECT_EQ(hex(normal.data()), c.normalHex) << c.what;
        EXPECT_EQ(normal.opcodes().size(), 1u) << c.what;
        PackRig swapped(65536, true);
        c.swapped();
        EXPECT_EQ(hex(swapped.data()), c.swappedHex) << c.what << " SWAP";
    }
}

TEST(PackGenerated, StandardFrameSplitsSectionsAndTheContextFrameDoesNot)
{
    PackRig rig;
    rig.pc->buffer.barf_ok = 1;
    crPackBegin(4);
    crPackVertex2f(1, 2);    // inside the section: no split
    crPackEnd();
    EXPECT_EQ(rig.flushes, 1);
    crPackColor3f(1, 1, 1);  // context-checked frame: joins the section's buffer
    crPackTranslatef(1, 2, 3);
    EXPECT_EQ(rig.flushes, 1);
    EXPECT_EQ(rig.pc->buffer.has_primitive, 1);
    crPackCullFace(0x0405); // standard frame: the sections go first
    EXPECT_EQ(rig.flushes, 2);
    EXPECT_EQ(rig.pc->buffer.has_primitive, 0);
    EXPECT_EQ(rig.opcodes(), Bytes({ CR_CULLFACE_OPCODE }));
    EXPECT_EQ(rig.messages.back()[8], 5) << "Begin, Vertex2f, End, Color3f, Translatef";
    EXPECT_EQ(rig.messages.back()[19], CR_BEGIN_OPCODE) << "the first packed opcode sits just below the data";
}

TEST(PackGenerated, PacketsThatNeverFitAndMissingContextsAreFatal)
{
    EXPECT_EXIT({
        PackRig rig(64, false, 24);
        crPackAccum(0x0100, 1);
    }, testing::ExitedWithCode(1), "Assertion failed: crPackCanHoldOpcode\\( pc, 1, \\(16\\) \\)");
    EXPECT_EXIT({
        crPackSetContext(nullptr);
        crPackColor3f(1, 1, 1);
    }, testing::ExitedWithCode(1), "Are you trying to run a threaded app \\?\nBuild with 'make threadsafe'\n"
                                   "Assertion failed: pc, file");
    EXPECT_EXIT({
        PackRig rig;
        crPackReleaseBuffer(rig.pc);
        crPackCullFace(1);
    }, testing::ExitedWithCode(1), "Assertion failed: pc->currentBuffer");
}

TEST(PackGenerated, NullArraysPrintTheirMessageAndLockNothing)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe"); // the debug setting is read once per process
    GLfloat const v1[2] = { 1, 2 };
    struct { std::function<void()> fn; const char *message; } const cases[] = {
        { [] { crPackColor3fv(nullptr); }, "App passed NULL as v for Color3fv" },
        { [&] { crPackRectfv(v1, nullptr); }, "App passed NULL as v2 for Rectfv" },
        { [] { crPackEvalCoord1fvSWAP(nullptr); }, "App passed NULL as u for EvalCoord1fv" },
        { [] { crPackFogCoordfvEXT(nullptr); }, "App passed NULL as coord for FogCoordfvEXT" },
        { [] { crPackMultiTexCoord3ivARB(0x84C0, nullptr); }, "App passed NULL as t for MultiTexCoord3ivARB" },
    };
    for (auto const &c : cases)
        EXPECT_EXIT({
            setenv("CR_DEBUG", "1", 1);
            PackRig rig;
            c.fn();
            bool fLocked = false;
            std::thread([&] { fLocked = pthread_mutex_trylock(&rig.pc->mutex) != 0; }).join();
            if (fLocked || !rig.data().empty() || rig.pc->last_values.color.f3)
                _exit(2);
            _exit(0);
        }, testing::ExitedWithCode(0), c.message);
}

TEST(PackGenerated, AttributePacketsRecordWhereTheirValuesLie)
{
    PackRig rig;
    crPackColor4f(1, 2, 3, 4);
    unsigned char *const color3 = rig.pc->buffer.data_current;
    crPackColor3fv(std::array<GLfloat, 3>{ 1, 2, 3 }.data());
    EXPECT_EQ(rig.pc->last_values.color.f4, rig.pc->buffer.data_start);
    EXPECT_EQ(rig.pc->last_values.color.f3, color3);

    unsigned char *const tex = rig.pc->buffer.data_current;
    crPackMultiTexCoord2fARBSWAP(0x84C0 + 3, 1, 2);
    EXPECT_EQ(rig.pc->last_values.texCoord.f2[3], tex + 4);
    EXPECT_EQ(rig.pc->last_values.texCoord.f2[0], nullptr);
    crPackMultiTexCoord2fARB(0x84C0 + 8, 1, 2); // no slot for unit 8: packed, not recorded
    EXPECT_EQ(rig.opcodes().size(), 4u);

    unsigned char *const attrib = rig.pc->buffer.data_current;
    crPackVertexAttrib1fARB(3, 1);
    crPackVertexAttrib4NubARB(20, 1, 2, 3, 4);
    EXPECT_EQ(rig.pc->last_values.vertexAttrib.f1[3], attrib + 4);
    EXPECT_EQ(rig.pc->attribs_used, (1u << 3) | (1u << 20));
    crPackBegin(1);
    EXPECT_EQ(rig.pc->attribs_used, 0u);
}

} // namespace
