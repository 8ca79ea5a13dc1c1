// The walker and the hand-written decoders: both byte orders, huge messages, and the
// messages it refuses.
#include "cr_unpack_table.h"

#include "pack-fixture.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string g_log;

void add(const std::string &s)
{
    g_log += s + ";";
}

CRUnpackTable coreRecorder()
{
    CRUnpackTable t = {};
    t.core.Begin = [](GLenum mode) { add("Begin " + std::to_string(mode)); };
    t.core.End = [] { add("End"); };
    t.core.BoundsInfoCR = [](const GLint *b, const GLbyte *, GLint len, GLint n) {
        add("Bounds " + std::to_string(b[3]) + " " + std::to_string(len) + " " + std::to_string(n));
    };
    t.core.WindowVisibleRegion = [](GLint w, GLint count, const GLint *r) {
        add("Region " + std::to_string(w) + " " + std::to_string(count) + " " + std::to_string(r[count * 4 - 1]));
    };
    t.core.BufferDataARB = [](GLenum target, GLsizeiptrARB size, const GLvoid *data, GLenum usage) {
        add("Data " + std::to_string(target) + " " + std::to_string(size) + " " +
            (data ? std::to_string(static_cast<const unsigned char *>(data)[size - 1]) : "null") + " " +
            std::to_string(usage));
    };
    t.core.DeleteFencesNV = [](GLsizei n, const GLuint *f) { add("Fences " + std::to_string(n) + " " + std::to_string(f[1])); };
    t.core.CreateContext = [](const char *name, GLint vis, GLint share, uint64_t result, uint64_t wb) {
        add(std::string("Context ") + name + " " + std::to_string(vis) + " " + std::to_string(share) + " " +
            std::to_string(result) + " " + std::to_string(wb));
    };
    t.core.VonnetParametervCR = [](GLenum, GLenum, GLsizei count, const GLvoid *v) {
        add("Parameters " + std::to_string(count) + " " + std::to_string(static_cast<const GLshort *>(v)[1]));
    };
    return t;
}

TEST(Unpack, HandWrittenPacketsDecodeInBothOrders)
{
    CRUnpackTable const table = coreRecorder();
    for (bool fSwap : { false, true })
    {
        g_log.clear();
        crtest::PackRig rig(4096, fSwap);
        unsigned char const bytes[5] = { 1, 2, 3, 4, 5 };
        GLuint const fences[2] = { 8, 9 };
        GLshort const shorts[2] = { -1, 300 };
        auto *pfnData = fSwap ? crPackBufferDataARBSWAP : crPackBufferDataARB;
        (fSwap ? crPackBeginSWAP : crPackBegin)(4);
        (fSwap ? crPackEndSWAP : crPackEnd)();
        pfnData(0x8892, 5, bytes, 0x88E4);
        (fSwap ? crPackDeleteFencesNVSWAP : crPackDeleteFencesNV)(2, fences);
        (fSwap ? crPackCreateContextSWAP : crPackCreateContext)("disp", 3, 2, reinterpret_cast<GLint *>(16),
                                                               reinterpret_cast<int *>(32));
        (fSwap ? crPackVonnetParametervCRSWAP : crPackVonnetParametervCR)(1, 0x1402, 2, shorts);
        GLint const bounds[4] = { 0, 0, 5, -6 };
        (fSwap ? crPackBoundsInfoCRSWAP : crPackBoundsInfoCR)(bounds, reinterpret_cast<const GLbyte *>(bytes), 5, 1);
        crtest::Bytes const m = rig.send();
        ASSERT_EQ(crUnpack(m.data(), m.size(), &table), CR_UNPACK_OK) << fSwap;
        EXPECT_EQ(g_log, "Begin 4;End;Data 34962 5 5 35044;Fences 2 9;Context disp 3 2 16 32;Parameters 2 300;"
                         "Bounds -6 5 1;") << fSwap;
    }

    // A huge message is an opcode message of one packet.
    g_log.clear();
    crtest::PackRig rig(1024);
    std::vector<GLint> rects(4 * 100, 7);
    crPackWindowVisibleRegion(2, 100, rects.data());
    ASSERT_EQ(rig.messages.size(), 1u);
    EXPECT_EQ(crUnpack(rig.messages[0].data(), rig.messages[0].size(), &table), CR_UNPACK_OK);
    EXPECT_EQ(g_log, "Region 2 100 7;");
}

TEST(Unpack, RefusesUnknownOpcodesAndPacketsPastTheEnd)
{
    CRUnpackTable const table = coreRecorder();
    crtest::PackRig rig;
    crPackBufferDataARB(1, 8, "12345678", 2);
    crtest::Bytes m = rig.send();

    crtest::Bytes cut(m.begin(), m.end() - 1);
    EXPECT_EQ(crUnpack(cut.data(), cut.size(), &table), CR_UNPACK_TRUNCATED);
    crtest::Bytes lying = m;
    lying[16] = 0xF0; // a length beyond the message
    EXPECT_EQ(crUnpack(lying.data(), lying.size(), &table), CR_UNPACK_TRUNCATED);
    crtest::Bytes unknown = m;
    unknown[15] = 4;  // Bitmap: no decoder
    EXPECT_EQ(crUnpack(unknown.data(), unknown.size(), &table), CR_UNPACK_UNKNOWN_OPCODE);
    unknown[15] = 0xF7;
    unknown[20] = 0xFF; // sub-opcode 255 + 256 * ...: beyond the list
    unknown[21] = 0x7F;
    EXPECT_EQ(crUnpack(unknown.data(), unknown.size(), &table), CR_UNPACK_UNKNOWN_OPCODE);
    crtest::Bytes notOpcodes = m;
    notOpcodes[0] = 2;
    EXPECT_EQ(crUnpack(notOpcodes.data(), notOpcodes.size(), &table), CR_UNPACK_BAD_MESSAGE);
    crtest::Bytes tooMany = m;
    tooMany[11] = 0x10; // opcodes beyond the message
    EXPECT_EQ(crUnpack(tooMany.data(), tooMany.size(), &table), CR_UNPACK_BAD_MESSAGE);
}

} // namespace
