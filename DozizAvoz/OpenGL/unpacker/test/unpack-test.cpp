// The walker and the hand-written decoders: both byte orders, huge messages, and the
// messages it refuses.
#include "cr_pack.h"
#include "cr_unpack_table.h"

#include "pack-fixture.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

// The handlers are captureless lambdas stored as plain function pointers, so they have no object
// to write into and share this log. Tests that compare it must clear it first.
std::string g_log;

// Ends every entry with a semicolon, so one string comparison checks which handlers ran, in what
// order and with which values.
void add(const std::string &s)
{
    g_log += s + ";";
}

// Builds a table in which just the handlers below are set. The walker skips a null slot but still
// steps over its packet, so a test that needs to see another call must add a handler here.
CRUnpackTable coreRecorder()
{
    CRUnpackTable t = {};
    t.core.Begin = [](GLenum mode) { add("Begin " + std::to_string(mode)); };
    t.core.End = [] { add("End"); };
    // Logs the last bound, the payload length and the count. The length shows whether the padding
    // in front of the payload was taken off.
    t.core.BoundsInfoCR = [](const GLint *b, const GLbyte *, GLint len, GLint n) {
        add("Bounds " + std::to_string(b[3]) + " " + std::to_string(len) + " " + std::to_string(n));
    };
    // Logs the last coordinate of the last rectangle, which proves that the whole array arrived.
    // It needs a count of at least one, as zero would index before the array.
    t.core.WindowVisibleRegion = [](GLint w, GLint count, const GLint *r) {
        add("Region " + std::to_string(w) + " " + std::to_string(count) + " " + std::to_string(r[count * 4 - 1]));
    };
    // Logs the last data byte, at size - 1, so a packet with data must have a size above zero. A
    // packet without data logs "null".
    t.core.BufferDataARB = [](GLenum target, GLsizeiptrARB size, const GLvoid *data, GLenum usage) {
        add("Data " + std::to_string(target) + " " + std::to_string(size) + " " +
            (data ? std::to_string(static_cast<const unsigned char *>(data)[size - 1]) : "null") + " " +
            std::to_string(usage));
    };
    // Reads the second name, so packets sent to this recorder must carry at least two.
    t.core.DeleteFencesNV = [](GLsizei n, const GLuint *f) { add("Fences " + std::to_string(n) + " " + std::to_string(f[1])); };
    t.core.CreateContext = [](const char *name, GLint vis, GLint share, uint64_t result, uint64_t wb) {
        add(std::string("Context ") + name + " " + std::to_string(vis) + " " + std::to_string(share) + " " +
            std::to_string(result) + " " + std::to_string(wb));
    };
    // Reads the values as 16-bit numbers whatever type the packet names, so it suits packets of
    // shorts only.
    t.core.VonnetParametervCR = [](GLenum, GLenum, GLsizei count, const GLvoid *v) {
        add("Parameters " + std::to_string(count) + " " + std::to_string(static_cast<const GLshort *>(v)[1]));
    };
    return t;
}

// Packs the same calls with the normal and the swapping encoders and expects one log for both, so
// a field that is read in the wrong order shows up as a different number.
TEST(Unpack, HandWrittenPacketsDecodeInBothOrders)
{
    CRUnpackTable const table = coreRecorder();
    for (bool fSwap : { false, true })
    {
        g_log.clear();
        crtest::PackRig rig(4096, fSwap);
        unsigned char const bytes[5] = { 1, 2, 3, 4, 5 };
        GLuint const fences[2] = { 8, 9 };
        // The second value, 300, has two different bytes, so a missed swap would change it. It is
        // also the one the recorder logs.
        GLshort const shorts[2] = { -1, 300 };
        auto *pfnData = fSwap ? crPackBufferDataARBSWAP : crPackBufferDataARB;
        (fSwap ? crPackBeginSWAP : crPackBegin)(4);
        (fSwap ? crPackEndSWAP : crPackEnd)();
        // The payload is five raw bytes that must not be swapped. The log then holds 34962 for
        // 0x8892, size 5, last byte 5 and 35044 for 0x88E4.
        pfnData(0x8892, 5, bytes, 0x88E4);
        (fSwap ? crPackDeleteFencesNVSWAP : crPackDeleteFencesNV)(2, fences);
        (fSwap ? crPackCreateContextSWAP : crPackCreateContext)("disp", 3, 2, reinterpret_cast<GLint *>(16),
                                                               reinterpret_cast<int *>(32));
        (fSwap ? crPackVonnetParametervCRSWAP : crPackVonnetParametervCR)(1, 0x1402, 2, shorts);
        GLint const bounds[4] = { 0, 0, 5, -6 };
        (fSwap ? crPackBoundsInfoCRSWAP : crPackBoundsInfoCR)(bounds, reinterpret_cast<const GLbyte *>(bytes), 5, 1);
        crtest::Bytes const m = rig.send();
        ASSERT_EQ(crUnpack(m.data(), m.size(), &table), CR_UNPACK_OK) << fSwap;
        // The context's two addresses, 16 and 32, come out the same in both orders. The bounds
        // packet reports 5 payload bytes, without the padding that fills it to a multiple of four.
        EXPECT_EQ(g_log, "Begin 4;End;Data 34962 5 5 35044;Fences 2 9;Context disp 3 2 16 32;Parameters 2 300;"
                         "Bounds -6 5 1;") << fSwap;
    }

    // A huge message is an opcode message of one packet.
    g_log.clear();
    // The region packet takes 16 + 100 * 16 = 1616 bytes, more than the 1024 given to this rig. It
    // therefore leaves as a message of its own, which is why one is recorded before any send().
    crtest::PackRig rig(1024);
    std::vector<GLint> rects(4 * 100, 7);
    crPackWindowVisibleRegion(2, 100, rects.data());
    ASSERT_EQ(rig.messages.size(), 1u);
    EXPECT_EQ(crUnpack(rig.messages[0].data(), rig.messages[0].size(), &table), CR_UNPACK_OK);
    EXPECT_EQ(g_log, "Region 2 100 7;");
}

// Starts from one good message and damages a copy for each case, so every refusal has a single
// cause. With one opcode, the opcode sits at byte 15, the packet length at 16 and the sub-opcode
// at 20.
TEST(Unpack, RefusesUnknownOpcodesAndPacketsPastTheEnd)
{
    CRUnpackTable const table = coreRecorder();
    crtest::PackRig rig;
    crPackBufferDataARB(1, 8, "12345678", 2);
    crtest::Bytes m = rig.send();

    // The packet states 24 + 8 = 32 bytes, but only 31 are left after the cut.
    crtest::Bytes cut(m.begin(), m.end() - 1);
    EXPECT_EQ(crUnpack(cut.data(), cut.size(), &table), CR_UNPACK_TRUNCATED);
    crtest::Bytes lying = m;
    lying[16] = 0xF0; // a length beyond the message
    EXPECT_EQ(crUnpack(lying.data(), lying.size(), &table), CR_UNPACK_TRUNCATED);
    crtest::Bytes unknown = m;
    unknown[15] = 56; // FeedbackBuffer: never sent, no decoder
    EXPECT_EQ(crUnpack(unknown.data(), unknown.size(), &table), CR_UNPACK_UNKNOWN_OPCODE);
    // Puts back the extended opcode, so that the walker goes on to read the sub-opcode changed
    // next.
    unknown[15] = 0xF7;
    unknown[20] = 0xFF; // sub-opcode 255 + 256 * ...: beyond the list
    unknown[21] = 0x7F;
    EXPECT_EQ(crUnpack(unknown.data(), unknown.size(), &table), CR_UNPACK_UNKNOWN_OPCODE);
    crtest::Bytes notOpcodes = m;
    notOpcodes[0] = 2;
    EXPECT_EQ(crUnpack(notOpcodes.data(), notOpcodes.size(), &table), CR_UNPACK_BAD_MESSAGE);
    crtest::Bytes tooMany = m;
    // Sets the top byte of the little-endian count, which turns 1 into 0x10000001 opcodes.
    tooMany[11] = 0x10; // opcodes beyond the message
    EXPECT_EQ(crUnpack(tooMany.data(), tooMany.size(), &table), CR_UNPACK_BAD_MESSAGE);
}

/** Packets whose fields promise more than they hold: a replay would read past the message. */
TEST(Unpack, HandWrittenDecodersRefusePacketsShorterThanTheirFields)
{
    // Only one handler is set. The other cases reach null slots and must be refused all the same,
    // so the checks may not depend on a handler being there.
    CRUnpackTable table = {};
    table.core.TexImage2D = [](GLenum, GLint, GLint, GLsizei, GLsizei, GLint, GLenum, GLenum, const void *) {
        add("TexImage2D");
    };
    unsigned char image[128] = {};
    char const named[] = "ab\0\x11\x11\x11\x11\x11\x11";
    GLfloat const values[4] = {};
    GLuint const names[2] = {};
    GLfloat const points[6] = {};
    struct
    {
        const char *what;
        std::function<void()> pack;
        size_t offset;      /**< in the message: the data start at 16 */
        // Written over four bytes of the packed message, be it a length, a count or content. For
        // the named image, 0x11116261 lies in memory as 'a', 'b', 0x11, 0x11 and so covers the NUL
        // in the third byte.
        uint32_t value;
    } const cases[] = {
        { "an image wider than its bytes", [&] {
              crPackTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 2, 2, 0, GL_RGBA, GL_UNSIGNED_BYTE, image, nullptr); },
          16 + 16, 3 },
        { "a named image without its NUL", [&] {
              crPackTexImage2D(GL_TEXTURE_2D, 0, GL_RGB, 2, 1, 0, GL_RGB, 1, named, nullptr); },
          16 + 44, 0x11116261 },
        { "compressed data longer than the packet", [&] {
              crPackCompressedTexImage1DARB(GL_TEXTURE_1D, 0, 0x83F0, 4, 0, 8, image); },
          16 + 28, 9 },
        { "five light values", [&] { crPackLightfv(GL_LIGHT0, GL_POSITION, values); }, 16, 32 },
        { "a light packet of an odd length", [&] { crPackLightfv(GL_LIGHT0, GL_POSITION, values); }, 16, 27 },
        { "a stipple from nowhere", [&] { crPackPolygonStipple(image); }, 16, 2 },
        { "more texture names than sent", [&] { crPackDeleteTextures(2, names); }, 16 + 4, 3 },
        { "more list names than sent", [&] { crPackCallLists(2, GL_INT, names); }, 16 + 4, 3 },
        { "a map with a longer stride than its points", [&] {
              crPackMap1f(GL_MAP1_VERTEX_3, 0, 1, 3, 2, points); },
          16 + 16, 4 },
        { "more pixel-map values than sent", [&] { crPackPixelMapfv(GL_PIXEL_MAP_R_TO_R, 4, values); }, 16 + 8, 5 },
        { "a ZPixCR length beyond the packet", [&] {
              crPackZPixCR(1, 1, GL_RGBA, GL_UNSIGNED_BYTE, 0, 0, 4, image); },
          16 + 32, 9 },
        { "a query of the wrong length", [&] {
              crPackGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, image, nullptr, nullptr); },
          16, 36 },
    };
    // Each case first decodes undamaged, which shows that the later refusal comes from the four
    // patched bytes alone. The log is cleared in between, so it must stay empty: a refused image
    // may not reach its handler.
    for (auto const &c : cases)
    {
        crtest::PackRig rig;
        c.pack();
        crPackEnd();    // something behind the packet, so that a longer length still fits the message
        crtest::Bytes m = rig.send();
        ASSERT_EQ(crUnpack(m.data(), m.size(), &table), CR_UNPACK_OK) << c.what;
        memcpy(m.data() + c.offset, &c.value, 4);
        g_log.clear();
        EXPECT_EQ(crUnpack(m.data(), m.size(), &table), CR_UNPACK_TRUNCATED) << c.what;
        EXPECT_EQ(g_log, "") << c.what;
    }
}

/** Without data in the packet, pixel data is an offset into the host's bound unpack buffer. */
TEST(Unpack, OffsetsIntoTheUnpackBufferReachTheEntryAsPointers)
{
    // The handlers print the pointer as a number and never read through it, because offsets such
    // as 4096 are not addresses of readable memory here.
    CRUnpackTable table = {};
    table.core.TexSubImage1D = [](GLenum, GLint, GLint, GLsizei, GLenum, GLenum, const void *pixels) {
        add("TexSubImage1D " + std::to_string(reinterpret_cast<uintptr_t>(pixels)));
    };
    table.core.PixelMapusv = [](GLenum, GLsizei mapsize, const GLushort *values) {
        add("PixelMapusv " + std::to_string(mapsize) + " " + std::to_string(reinterpret_cast<uintptr_t>(values)));
    };
    table.core.PolygonStipple = [](const GLubyte *mask) {
        add("PolygonStipple " + std::to_string(reinterpret_cast<uintptr_t>(mask)));
    };
    table.core.Bitmap = [](GLsizei, GLsizei, GLfloat, GLfloat, GLfloat xmove, GLfloat, const GLubyte *bitmap) {
        add("Bitmap " + std::to_string(static_cast<int>(xmove)) + " "
            + std::to_string(reinterpret_cast<uintptr_t>(bitmap)));
    };
    g_log.clear();
    crtest::PackRig rig;
    {
        // The braces limit the binding to the three calls that pass offsets. The bitmap is packed
        // after them, with a plain null pointer.
        crtest::UnpackBufferBound bound;
        crPackTexSubImage1D(GL_TEXTURE_1D, 0, 0, 64, GL_RGBA, GL_FLOAT, reinterpret_cast<const void *>(4096), nullptr);
        crPackPixelMapusv(GL_PIXEL_MAP_I_TO_I, 256, reinterpret_cast<const GLushort *>(512));
        crPackPolygonStipple(reinterpret_cast<const GLubyte *>(128));
    }
    // A bitmap without an image must still reach its handler with its move intact, hence "Bitmap 7
    // 0" in the log.
    crPackBitmap(0, 0, 0, 0, 7, 0, nullptr, nullptr);
    crtest::Bytes const m = rig.send();
    ASSERT_EQ(crUnpack(m.data(), m.size(), &table), CR_UNPACK_OK);
    EXPECT_EQ(g_log, "TexSubImage1D 4096;PixelMapusv 256 512;PolygonStipple 128;Bitmap 7 0;");
}

} // namespace
