// Program and shader packets: exact lengths that leave the next packet unaligned, id lists,
// queries with their network pointers, attribute runs and vectors, and the SWAP members of the
// shading-language calls, which end the process.
#include "cr_opcodes.h"
#include "cr_pack.h"

#include "pack-fixture.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

using crtest::Bytes;
using crtest::cat;
using crtest::hex;
using crtest::PackRig;
using crtest::packet;
using crtest::words;

namespace programtest {

// The NV calls take names and program texts as unsigned characters, while string literals are
// plain char.
const unsigned char *text(const char *s)
{
    return reinterpret_cast<const unsigned char *>(s);
}

// Compares floats by their bit patterns, so the check is exact and the swapped form is the
// reversed 32-bit word.
std::string floatWords(std::initializer_list<float> values, bool fSwap = false)
{
    std::string s;
    for (float f : values)
        s = cat({ s, words({ crtest::bitsOf(f) }, fSwap) });
    return s;
}

// Gives eight bytes with the low word first, whatever the width of a host pointer: 0x2000 becomes
// 00 20 00 00 00 00 00 00. It has no swapped form because the tests use it with unswapped packets.
std::string pointerHex(const void *p)
{
    uint64_t const v = reinterpret_cast<uintptr_t>(p);
    return words({ static_cast<uint32_t>(v), static_cast<uint32_t>(v >> 32) });
}

// In these packets the length word counts the text to the byte, with no rounding up to four. Code
// that walks the buffer therefore can't assume that a packet starts on a word boundary.
TEST(PackPrograms, TextsAndNamesKeepTheirExactLength)
{
    PackRig rig;
    // Five words and five letters: 20 + 5 = 25, so the packet after it begins at offset 25.
    crPackLoadProgramNV(0x8620, 1, 5, text("abcde"));
    crPackVertexPointer(3, GL_FLOAT, 0, nullptr);
    Bytes const data = rig.data();
    ASSERT_EQ(data.size(), 25u + 24u);
    EXPECT_EQ(hex(data, 0, 25), cat({ words({ 25, 192, 0x8620, 1, 5 }), "61 62 63 64 65" }));
    EXPECT_EQ(hex(data, 25, 4), "18 00 00 00");     // the next packet starts unaligned

    // A null string is accepted when its length is 0, and the packet is then the bare 20-byte
    // header.
    EXPECT_EQ(packet([] { crPackProgramStringARB(0x8804, 0x8875, 0, nullptr); }), words({ 20, 226, 0x8804, 0x8875, 0 }));
    EXPECT_EQ(packet([] { crPackProgramStringARBSWAP(0x8804, 0x8875, 2, "!!"); }, true),
              cat({ words({ 22, 226, 0x8804, 0x8875, 2 }, true), "21 21" }));

    float const v[4] = { 1, 2, 3, 4 };
    // The name goes last, after the four values, although it comes before them in the argument
    // list: 16 + 16 + 2 = 34. The scalar and vector calls must give identical bytes, so one
    // expectation serves both.
    std::string const scalar = packet([] { crPackProgramNamedParameter4fNV(7, 2, text("pq"), 1, 2, 3, 4); });
    EXPECT_EQ(scalar, cat({ words({ 34, 218, 7, 2 }), floatWords({ 1, 2, 3, 4 }), "70 71" }));
    EXPECT_EQ(packet([&] { crPackProgramNamedParameter4fvNV(7, 2, text("pq"), v); }), scalar);
    double const dv[4] = { 1, 2, 3, 4 };
    // Each double is reversed as a whole eight-byte unit, while the name keeps its order: 16 + 32
    // + 1 = 49.
    EXPECT_EQ(packet([&] { crPackProgramNamedParameter4dvNVSWAP(7, 1, text("r"), dv); }, true),
              cat({ words({ 49, 216, 7, 1 }, true), crtest::doubleWords(1, true), crtest::doubleWords(2, true),
                    crtest::doubleWords(3, true), crtest::doubleWords(4, true), "72" }));

    float const params[8] = { 1, 2, 3, 4, 5, 6, 7, 8 };
    // The count is in vectors of four, so 2 means eight floats: 20 + 32 = 52.
    EXPECT_EQ(packet([&] { crPackProgramParameters4fvNV(0x8620, 3, 2, params); }),
              cat({ words({ 52, 225, 0x8620, 3, 2 }), floatWords({ 1, 2, 3, 4, 5, 6, 7, 8 }) }));
    EXPECT_EQ(packet([&] { crPackExecuteProgramNVSWAP(0x8620, 4, params); }, true),
              cat({ words({ 32, 72, 0x8620, 4 }, true), floatWords({ 1, 2, 3, 4 }, true) }));
}

TEST(PackPrograms, QueriesAndIdLists)
{
    GLuint const ids[3] = { 1, 2, 3 };
    auto *const residences = reinterpret_cast<GLboolean *>(0x1000);
    auto *const writeback = reinterpret_cast<int *>(0x2000);
    // The ids travel inside the packet, while the result and writeback addresses follow as
    // pointers: 12 + 3 x 4 + 16 = 40.
    std::string const resident = packet([&] { crPackAreProgramsResidentNV(3, ids, residences, nullptr, writeback); });
    EXPECT_EQ(resident, cat({ words({ 40, 3, 3, 1, 2, 3 }), pointerHex(residences), pointerHex(writeback) }));
    // Here the name sits between the fixed words and the two pointers, so the pointers start at
    // offset 18, off any word boundary.
    EXPECT_EQ(packet([&] { crPackGetProgramNamedParameterfvNV(5, 2, text("ab"), nullptr, writeback); }),
              cat({ words({ 34, 137, 5, 2 }), "61 62", pointerHex(nullptr), pointerHex(writeback) }));

    GLuint id;
    // Copying bytes fixes the id's layout in memory without depending on the host's byte order.
    // The packet must end with the same four bytes reversed.
    memcpy(&id, "\x04\x03\x02\x01", 4);
    EXPECT_EQ(packet([&] { crPackDeleteProgramsARBSWAP(1, &id); }, true), "00 00 00 10 00 00 00 39 00 00 00 01 01 02 03 04");
    // A count of 0 still sends a packet of 12 bytes, whereas a null list with a count of 2 sends
    // nothing. The resident-programs request sends nothing even for a good list.
    EXPECT_EQ(packet([&] { crPackDeleteProgramsARB(0, ids); }), words({ 12, 57, 0 }));
    EXPECT_EQ(packet([&] { crPackDeleteProgramsARB(2, nullptr); }), "");
    EXPECT_EQ(packet([&] { crPackRequestResidentProgramsNV(3, ids); }), "");

    crtest::g_packErrors.clear();
    EXPECT_EQ(packet([] {
                  crPackErrorFunction(crPackGetContext(), crtest::recordPackError);
                  crPackLoadProgramNV(0x8620, 1, -1, text("x"));
              }), "");
    EXPECT_EQ(crtest::g_packErrors, "1281:crPackLoadProgramNV(negative count);");
}

TEST(PackPrograms, AttributeRunsGoLastFirstAndVectorsRecordTheirValues)
{
    float const v[6] = { 0, 1, 2, 3, 4, 5 };
    // Three attributes starting at 5 go out as 7, 6, 5, each with its own pair of values. In
    // OpenGL, setting attribute 0 issues the vertex, so a run that starts at 0 has to send it
    // after the others.
    crtest::Packed p = crtest::packOn([&] { crPackVertexAttribs2fvNV(5, 3, v); });
    EXPECT_EQ(p.opcodes, (Bytes(3, CR_VERTEXATTRIB2FARB_OPCODE)));
    EXPECT_EQ(hex(p.data), cat({ words({ 7 }), floatWords({ 4, 5 }), words({ 6 }), floatWords({ 2, 3 }), words({ 5 }),
                                 floatWords({ 0, 1 }) }));
    short const s[3] = {};
    EXPECT_TRUE(crtest::packOn([&] { crPackVertexAttribs3svNV(1, 0, s); }).data.empty());
    unsigned char const ub[8] = { 1, 2, 3, 4, 5, 6, 7, 8 };
    // The index words are reversed but the four unsigned bytes are not, since a single byte has no
    // order to change.
    p = crtest::packOn([&] { crPackVertexAttribs4ubvNVSWAP(2, 2, ub); }, true);
    EXPECT_EQ(p.opcodes, (Bytes(2, CR_VERTEXATTRIB4UBVARB_OPCODE)));
    EXPECT_EQ(hex(p.data), cat({ words({ 3 }, true), "05 06 07 08", words({ 2 }, true), "01 02 03 04" }));

    // One rig serves the remaining calls, so offsets and the attribute mask build up from one call
    // to the next.
    PackRig rig;
    GLbyte const b[4] = { 1, -2, 3, -4 };
    crPackVertexAttrib4NbvARB(3, b);
    EXPECT_EQ(rig.opcodes(), (Bytes{ CR_VERTEXATTRIB4NBVARB_OPCODE }));
    EXPECT_EQ(hex(rig.data()), "03 00 00 00 01 FE 03 FC");
    // The table keeps an address inside the pack buffer, just past the 4-byte index, and not a
    // copy of the values.
    EXPECT_EQ(rig.pc->last_values.vertexAttrib.b4[3], rig.pc->buffer.data_start + 4);
    EXPECT_EQ(rig.pc->attribs_used, 1u << 3);

    GLushort const us[4] = { 1, 2, 3, 0xABCD };
    crPackVertexAttrib4usvARBSWAP(9, us);
    // The second packet starts at offset 8, after the first one's index and four bytes. Its own
    // index ends at 12, which is where the recorded address must point.
    EXPECT_EQ(hex(rig.data(), 8), cat({ words({ 9 }, true), "00 01 00 02 00 03 AB CD" }));
    EXPECT_EQ(rig.pc->last_values.vertexAttrib.s4[9], rig.pc->buffer.data_start + 12);
    GLint const i4[4] = { -1, 2, 3, 4 };
    crPackVertexAttrib4NivARB(20, i4);      // no table entry past 16, only the mask bit
    EXPECT_EQ(rig.pc->attribs_used, (1u << 3) | (1u << 9) | (1u << 20));
    EXPECT_EQ(rig.opcodes().back(), CR_VERTEXATTRIB4NIVARB_OPCODE);
}

TEST(PackShaders, NamesSourcesAndUniforms)
{
    // The terminating zero is part of the packet: 16 + 4 = 20.
    EXPECT_EQ(packet([] { crPackBindAttribLocation(7, 2, "pos"); }), cat({ words({ 20, 10, 7, 2 }), "70 6F 73 00" }));
    const char *strings[2] = { "ab", "cde" };
    // Without a lengths array the fifth word is 0, and the sizes 3 and 4 count the terminators: 28
    // + 3 + 4 = 35.
    EXPECT_EQ(packet([&] { crPackShaderSource(4, 2, strings, nullptr); }),
              cat({ words({ 35, 240, 4, 2, 0, 3, 4 }), "61 62 00 63 64 65 00" }));
    // With lengths the fifth word is 1, and the caller's own lengths follow the computed sizes.
    // "ab" with length 2 goes without a terminator, and -1 means the string ends at its zero, so
    // "cde" takes 4 bytes: 36 + 2 + 4 = 42.
    GLint const lengths[2] = { 2, -1 };
    EXPECT_EQ(packet([&] { crPackShaderSource(4, 2, strings, lengths); }),
              cat({ words({ 42, 240, 4, 2, 1, 2, 4, 2, 0xFFFFFFFF }), "61 62 63 64 65 00" }));
    EXPECT_EQ(packet([&] { crPackShaderSource(4, 0, strings, nullptr); }), "");
    EXPECT_EQ(packet([&] { crPackShaderSource(4, 2, nullptr, nullptr); }), "");
    // A null entry is sent as an empty string, one zero byte of size 1. That holds while no length
    // is given for it; claiming 5 characters for the null string below is an error.
    const char *withNull[2] = { "ab", nullptr };
    EXPECT_EQ(packet([&] { crPackShaderSource(4, 2, withNull, nullptr); }),
              cat({ words({ 32, 240, 4, 2, 0, 3, 1 }), "61 62 00 00" }));
    GLint const five[2] = { 2, 5 };
    crtest::g_packErrors.clear();
    EXPECT_EQ(packet([&] {
                  crPackErrorFunction(crPackGetContext(), crtest::recordPackError);
                  crPackShaderSource(4, 2, withNull, five);
              }), "");
    EXPECT_EQ(crtest::g_packErrors, "1281:crPackShaderSource(null string with a length);");

    PackRig rig;
    float m[9] = { 1, 2, 3, 4, 5, 6, 7, 8, 9 };
    // The transpose flag takes a single byte, so the packet is 16 + 1 + 36 = 53 bytes long and the
    // uniform after it starts at an odd offset.
    crPackUniformMatrix3fv(2, 1, GL_TRUE, m);
    GLint const iv[6] = { 1, 2, 3, 4, 5, 6 };
    crPackUniform2iv(6, 3, iv);
    Bytes const data = rig.data();
    ASSERT_EQ(data.size(), 53u + 40u);
    EXPECT_EQ(hex(data, 0, 53), cat({ words({ 53, 267, 2, 1 }), "01", floatWords({ 1, 2, 3, 4, 5, 6, 7, 8, 9 }) }));
    EXPECT_EQ(hex(data, 53), words({ 40, 255, 6, 3, 1, 2, 3, 4, 5, 6 }));
    // The temporary array lives until the end of the full expression, which covers the call that
    // reads it.
    EXPECT_EQ(packet([] { crPackDrawBuffers(2, std::array<GLenum, 2>{ 0x8CE0, 0x8CE1 }.data()); }),
              words({ 20, 65, 2, 0x8CE0, 0x8CE1 }));
}

TEST(PackShaders, QueriesAndDeletions)
{
    auto *const result = reinterpret_cast<GLint *>(0x1234);
    auto *const writeback = reinterpret_cast<int *>(0x5678);
    std::string const location = packet([&] { crPackGetUniformLocation(5, "m", result, writeback); });
    EXPECT_EQ(location, cat({ words({ 30, 164, 5 }), "6D 00", pointerHex(result), pointerHex(writeback) }));
    // Only the first result pointer and the writeback pointer are packed; the three null ones in
    // between leave no trace: 20 + 16 = 36.
    EXPECT_EQ(packet([&] { crPackGetActiveUniform(3, 1, 64, result, nullptr, nullptr, nullptr, writeback); }),
              cat({ words({ 36, 92, 3, 1, 64 }), pointerHex(result), pointerHex(writeback) }));
    EXPECT_EQ(packet([&] { crPackGetShaderSource(3, 100, result, nullptr, writeback); }),
              cat({ words({ 32, 150, 3, 100 }), pointerHex(result), pointerHex(writeback) }));

    GLuint const ids[1] = { 9 };
    EXPECT_EQ(packet([&] { crPackDeleteFramebuffersEXT(1, ids); }), words({ 16, 53, 1, 9 }));
    EXPECT_EQ(packet([&] { crPackDeleteRenderbuffersEXT(1, ids); }), words({ 16, 59, 1, 9 }));
    EXPECT_EQ(packet([&] { crPackDeleteRenderbuffersEXT(0, ids); }), words({ 12, 59, 0 }));
    EXPECT_EQ(packet([&] { crPackDeleteFramebuffersEXT(1, nullptr); }), "");
}

// The calls run in a child process, so the test program outlives their exit. The second case shows
// that the process ends even with a count of 0 and no list.
TEST(PackShaders, SwapMembersEndTheProcess)
{
    float const v[4] = {};
    EXPECT_EXIT({
        PackRig rig(4096, true);
        crPackUniform4fvSWAP(1, 1, v);
    }, testing::ExitedWithCode(1), "No swap version");
    EXPECT_EXIT({
        PackRig rig(4096, true);
        crPackDeleteFramebuffersEXTSWAP(0, nullptr);
    }, testing::ExitedWithCode(1), "No swap version");
}

} // namespace programtest
