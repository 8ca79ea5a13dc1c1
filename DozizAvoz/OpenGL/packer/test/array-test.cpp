// Client arrays: the pointer packets, the expansion of draws into immediate-mode calls, the
// element draws and the locked-array packet, byte for byte.
#include "cr_opcodes.h"
#include "cr_pack.h"

#include "client-arrays.h"
#include "pack-fixture.h"

#include <gtest/gtest.h>

#include <string>

using crtest::Bytes;
using crtest::ClientArrays;
using crtest::cat;
using crtest::hex;
using crtest::packet;
using crtest::words;

namespace arraytest {

// Stands for a number in pointer form, because GL uses the same parameter for a client address and
// for an offset into a bound buffer object. The pointer packets record only the number, and the
// buffer tests pass it as an offset, so address(0) there means the start of the object's copy and
// not a null array.
const void *address(uintptr_t v)
{
    return reinterpret_cast<const void *>(v);
}

/** Runs fn on a fresh rig with the errors of the context recorded. */
template <class Fn>
crtest::Packed packRecorded(Fn fn, bool fSwap = false)
{
    // The recorder appends, as the two-entry result of the MultiDrawArrays bad mode case shows, so
    // text left by an earlier run would end up in the next comparison.
    crtest::g_packErrors.clear();
    // The recorder is installed inside the callback because crPackGetContext has to be asked while
    // packOn has its context in place; asked earlier, it would not name the context that fn packs
    // into.
    return crtest::packOn([&] {
        crPackErrorFunction(crPackGetContext(), crtest::recordPackError);
        fn();
    }, fSwap);
}

// Returns what fn wrote to stderr. Google Test permits one stderr capture at a time, so calls must
// not be nested, and fn has to return normally or the capture stays open for whatever runs next.
std::string stderrOf(const std::function<void()> &fn)
{
    testing::internal::CaptureStderr();
    fn();
    return testing::internal::GetCapturedStderr();
}

// Pins the wire layout of the pointer packets: length in bytes, sub-opcode, then the arguments as
// 32-bit words. VertexPointer has six words, so its length is 24 (0x18), followed by sub-opcode
// 0x117, size 3, type 0x1406, stride 0 and pointer 0x10. The swapped form reverses the bytes
// within each word and keeps the order of the words.
TEST(PackArrayPointers, FixedPacketsInBothOrders)
{
    // The normalized flag fills one byte and the three after it keep the rig's CC fill, so these
    // four bytes read the same in both orders. Only the stride 0 and the pointer 0x50 behind them
    // are swapped.
    auto const attribTail = [](bool fSwap) { return cat({ "01 CC CC CC", words({ 0, 0x50 }, fSwap) }); };
    crtest::expectPackets({
        { "VertexPointer", [] { crPackVertexPointer(3, GL_FLOAT, 0, address(0x10)); }, false, CR_EXTENDED_OPCODE,
          "18 00 00 00 17 01 00 00 03 00 00 00 06 14 00 00 00 00 00 00 10 00 00 00" },
        { "VertexPointerSWAP", [] { crPackVertexPointerSWAP(3, GL_FLOAT, 0, address(0x10)); }, true,
          CR_EXTENDED_OPCODE, "00 00 00 18 00 00 01 17 00 00 00 03 00 00 14 06 00 00 00 00 00 00 00 10" },
        { "a pointer above 4 GiB keeps its low 32 bits",
          [] { crPackColorPointer(4, GL_UNSIGNED_BYTE, 8, address(0x123456789ull)); }, false, CR_EXTENDED_OPCODE,
          words({ 24, 33, 4, GL_UNSIGNED_BYTE, 8, 0x23456789 }) },
        { "EdgeFlagPointer", [] { crPackEdgeFlagPointer(4, address(0x20)); }, false, CR_EXTENDED_OPCODE,
          words({ 16, 68, 4, 0x20 }) },
        { "NormalPointerSWAP", [] { crPackNormalPointerSWAP(GL_BYTE, 0, address(0x30)); }, true, CR_EXTENDED_OPCODE,
          words({ 20, 201, GL_BYTE, 0, 0x30 }, true) },
        { "TexCoordPointer", [] { crPackTexCoordPointer(2, GL_FLOAT, 0, address(0x70)); }, false,
          CR_EXTENDED_OPCODE, words({ 24, 246, 2, GL_FLOAT, 0, 0x70 }) },
        { "FogCoordPointerEXT", [] { crPackFogCoordPointerEXT(GL_DOUBLE, 8, address(0)); }, false,
          CR_EXTENDED_OPCODE, words({ 20, 76, GL_DOUBLE, 8, 0 }) },
        { "InterleavedArrays", [] { crPackInterleavedArrays(0x2A27, 0, address(4)); }, false, CR_EXTENDED_OPCODE,
          words({ 20, 178, 0x2A27, 0, 4 }) },
        { "VertexAttribPointerNV", [] { crPackVertexAttribPointerNV(5, 4, GL_FLOAT, 16, address(0x40)); }, false,
          CR_EXTENDED_OPCODE, words({ 28, 278, 5, 4, GL_FLOAT, 16, 0x40 }) },
        { "VertexAttribPointerARB: one flag byte, three untouched",
          [] { crPackVertexAttribPointerARB(1, 4, GL_UNSIGNED_BYTE, GL_TRUE, 0, address(0x50)); }, false,
          CR_EXTENDED_OPCODE, cat({ words({ 32, 277, 1, 4, GL_UNSIGNED_BYTE }), attribTail(false) }) },
        { "VertexAttribPointerARBSWAP",
          [] { crPackVertexAttribPointerARBSWAP(1, 4, GL_UNSIGNED_BYTE, GL_TRUE, 0, address(0x50)); }, true,
          CR_EXTENDED_OPCODE, cat({ words({ 32, 277, 1, 4, GL_UNSIGNED_BYTE }, true), attribTail(true) }) },
    });
}

// The call must leave both streams empty in either byte order; an opcode without data, or data
// without an opcode, would put the packets that follow out of step.
TEST(PackArrayPointers, VertexArrayRangeOnlyWarns)
{
    for (bool fSwap : { false, true })
    {
        // Declared outside the capture because stderrOf returns only the text; the packed result
        // has to come out through the reference.
        crtest::Packed p;
        std::string const err = stderrOf([&] {
            p = crtest::packOn([&] { (fSwap ? crPackVertexArrayRangeNVSWAP : crPackVertexArrayRangeNV)(64, address(0x1000)); },
                               fSwap);
        });
        EXPECT_NE(err.find(fSwap ? "Unimplemented crPackVertexArrayRangeNVSWAP" : "Unimplemented crPackVertexArrayRangeNV"),
                  std::string::npos);
        EXPECT_TRUE(p.opcodes.empty());
        EXPECT_TRUE(p.data.empty());
    }
}

// ---- expansion -------------------------------------------------------------------------------

float const g_vertices[] = { 0, 0, 0, 1, 0, 0, 0, 1, 0 };
// Four bytes per element, tightly packed, so element k starts at g_colors + 4 * k.
unsigned char const g_colors[] = { 255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255 };

// Expected payload of the vertex packet for element k of g_vertices, with k from 0 to 2: k = 1
// takes floats 3 to 5, which are 1, 0, 0. The words are in native order, so the result fits only
// unswapped streams.
std::string vertexHex(int k)
{
    return words({ crtest::bitsOf(g_vertices[3 * k]), crtest::bitsOf(g_vertices[3 * k + 1]),
                   crtest::bitsOf(g_vertices[3 * k + 2]) });
}

// Fixes the order within an element. In immediate mode the vertex call completes a vertex with the
// current colour, so a colour sent after its vertex would apply to the next one.
TEST(PackExpansion, DrawArraysSendsColourThenVertexPerElement)
{
    ClientArrays state;
    // Stride 0 is GL's notation for tightly packed elements, here 12 bytes apart, and 4 bytes
    // apart for the colours below.
    ClientArrays::set(state.arrays().v, 3, GL_FLOAT, 0, g_vertices);
    ClientArrays::set(state.arrays().c, 4, GL_UNSIGNED_BYTE, 0, g_colors);
    for (bool fSwap : { false, true })
    {
        crtest::Packed const p = crtest::packOn([&] {
            (fSwap ? crPackExpandDrawArraysSWAP : crPackExpandDrawArrays)(GL_TRIANGLES, 0, 3, state.client());
        }, fSwap);
        EXPECT_EQ(p.opcodes, (Bytes{ CR_BEGIN_OPCODE, CR_COLOR4UB_OPCODE, CR_VERTEX3F_OPCODE, CR_COLOR4UB_OPCODE,
                                     CR_VERTEX3F_OPCODE, CR_COLOR4UB_OPCODE, CR_VERTEX3F_OPCODE, CR_END_OPCODE }));
        // Unswapped, the whole stream is compared: 4 bytes of mode, three times 4 colour bytes
        // plus 12 vertex bytes, and 4 bytes for the End, 56 in total. The swapped run compares all
        // opcodes but, of the data, only the mode word.
        if (!fSwap)
            EXPECT_EQ(hex(p.data), cat({ words({ GL_TRIANGLES }), hex(g_colors, 4), vertexHex(0), hex(g_colors + 4, 4),
                                         vertexHex(1), hex(g_colors + 8, 4), vertexHex(2), "EF BE AD DE" }));
        else
            EXPECT_EQ(hex(p.data, 0, 4), words({ GL_TRIANGLES }, true));
    }
}

// Follows one element through three states of the same arrays: vertex program off, vertex program
// on, and attribute 0 enabled as well. Each step builds on the state left by the one before, so
// the order of the blocks matters.
TEST(PackExpansion, GenericAttributesAliasAndReplaceTheFixedArrays)
{
    ClientArrays state;
    float const attrib3[] = { 0.5f, 0.25f, 0, 1 };
    float const attrib0[] = { 7, 8 };
    ClientArrays::set(state.arrays().v, 3, GL_FLOAT, 0, g_vertices);
    ClientArrays::set(state.arrays().c, 4, GL_UNSIGNED_BYTE, 0, g_colors);
    ClientArrays::set(state.arrays().a[3], 4, GL_FLOAT, 0, attrib3);

    // Without a vertex program the colour array still goes out, before the attribute.
    crtest::Packed p = crtest::packOn([&] { crPackExpandArrayElement(0, state.client()); });
    EXPECT_EQ(p.opcodes, (Bytes{ CR_COLOR4UB_OPCODE, CR_VERTEXATTRIB4FARB_OPCODE, CR_VERTEX3F_OPCODE }));

    // With a vertex program enabled, attribute 3 takes the place of the colour array, so the
    // colour packet disappears. The vertex array still goes out because attribute 0 is not enabled
    // yet.
    state.ctx().program.vpEnabled = GL_TRUE;
    p = crtest::packOn([&] { crPackExpandArrayElement(0, state.client()); });
    EXPECT_EQ(p.opcodes, (Bytes{ CR_VERTEXATTRIB4FARB_OPCODE, CR_VERTEX3F_OPCODE }));

    // Attribute 0 is the vertex: it ends the element and the vertex array stays out.
    ClientArrays::set(state.arrays().a[0], 2, GL_FLOAT, 0, attrib0);
    // Attribute 0 has to come last although its index is the lowest: it is what emits the vertex,
    // and attribute 3 sent after it would miss this element.
    p = crtest::packOn([&] { crPackExpandArrayElement(0, state.client()); });
    EXPECT_EQ(p.opcodes, (Bytes{ CR_VERTEXATTRIB4FARB_OPCODE, CR_VERTEXATTRIB2FARB_OPCODE }));
    // The first packet takes 20 bytes, an index word and four floats, so offset 20 is where
    // attribute 0 starts: index 0, then 7 and 8.
    EXPECT_EQ(hex(p.data, 20), words({ 0, crtest::bitsOf(7), crtest::bitsOf(8) }));
}

// Table of draws that are refused, empty or partly skipped. Each row gives the exact error text
// and the number of opcodes left in the stream. Error codes are printed in decimal: 1280 is
// GL_INVALID_ENUM, 1281 is GL_INVALID_VALUE and 1282 is GL_INVALID_OPERATION. A zero count is not
// an error and still sends Begin and End, hence its 2 opcodes.
TEST(PackExpansion, RefusedDrawsSendNothing)
{
    ClientArrays state;
    ClientArrays::set(state.arrays().v, 3, GL_FLOAT, 0, g_vertices);
    // Three bytes only. Read as GL_INT, three indices would need 12 bytes, so the bad type rows
    // depend on the type being rejected before the list is read.
    unsigned char const idx[] = { 0, 1, 2 };
    struct
    {
        const char *what;
        // The callables capture state and idx by reference and run later, in the loop below, so
        // both must outlive the table.
        std::function<void()> fn;
        bool fSwap;
        // Expected recorder text, entries joined as "code:message;". An empty string demands that
        // no error was reported.
        std::string errors;
        // Expected number of opcodes, with Begin and End counted. Mode 999 gives 3 because the
        // three vertices go out without that pair.
        size_t cOpcodes;
    } const cases[] = {
        { "count 0", [&] { crPackExpandDrawArrays(GL_TRIANGLES, 0, 0, state.client()); }, false, "", 2 },
        { "count -1", [&] { crPackExpandDrawArrays(GL_TRIANGLES, 0, -1, state.client()); }, false,
          "1281:crPackDrawArrays(negative count);", 0 },
        { "count -1 swapped", [&] { crPackExpandDrawArraysSWAP(GL_TRIANGLES, 0, -1, state.client()); }, true,
          "1281:crPackDrawArraysSWAP(negative count);", 0 },
        { "mode 10", [&] { crPackExpandDrawArrays(10, 0, 3, state.client()); }, false,
          "1280:crPackDrawArrays(bad mode);", 0 },
        { "DrawElements mode 999 has no Begin/End",
          [&] { crPackExpandDrawElements(999, 3, GL_UNSIGNED_BYTE, idx, state.client()); }, false, "", 3 },
        { "DrawElements mode 10", [&] { crPackExpandDrawElements(10, 3, GL_UNSIGNED_BYTE, idx, state.client()); },
          false, "1280:crPackDrawElements(bad mode);", 0 },
        { "DrawElements GL_INT", [&] { crPackExpandDrawElements(GL_TRIANGLES, 3, GL_INT, idx, state.client()); },
          false, "1280:crPackDrawElements(bad type);", 0 },
        { "DrawElements GL_INT swapped",
          [&] { crPackExpandDrawElementsSWAP(GL_TRIANGLES, 3, GL_INT, idx, state.client()); }, true,
          "1280:crPackDrawElementsSWAP(bad type);", 0 },
        { "DrawElements count -1",
          [&] { crPackExpandDrawElements(GL_TRIANGLES, -1, GL_UNSIGNED_BYTE, idx, state.client()); }, false,
          "1281:crPackDrawElements(negative count);", 0 },
        { "MultiDrawArrays skips empty primitives",
          [&] {
              // The expected 9 opcodes are Begin, three vertices and End for the first primitive,
              // nothing for the empty one, and Begin, two vertices and End for the last: 5 + 0 +
              // 4.
              GLint const first[] = { 0, 0, 0 };
              GLsizei const count[] = { 3, 0, 2 };
              crPackExpandMultiDrawArraysEXT(GL_LINES, first, count, 3, state.client());
          },
          false, "", 9 },
        { "MultiDrawArrays reports a bad mode per primitive",
          [&] {
              // Two errors for three primitives: the empty one is skipped before its mode is
              // looked at, and the first failure does not stop the loop.
              GLint const first[] = { 0, 0, 0 };
              GLsizei const count[] = { 3, 0, 2 };
              crPackExpandMultiDrawArraysEXT(10, first, count, 3, state.client());
          },
          false, "1280:crPackDrawArrays(bad mode);1280:crPackDrawArrays(bad mode);", 0 },
        { "Unroll GL_FLOAT", [&] { crPackUnrollDrawElements(3, GL_FLOAT, idx); }, false,
          "1280:crPackUnrollDrawElements(bad type);", 0 },
    };
    for (auto const &c : cases)
    {
        crtest::Packed const p = packRecorded(c.fn, c.fSwap);
        EXPECT_EQ(crtest::g_packErrors, c.errors) << c.what;
        EXPECT_EQ(p.opcodes.size(), c.cOpcodes) << c.what;
    }
}

// Covers where indices are read from: the copy held by a bound element buffer, with its bounds,
// and then plain client memory once that buffer is unbound.
TEST(PackExpansion, IndicesFromTheRetainedElementBufferAndRanges)
{
    ClientArrays state;
    ClientArrays::set(state.arrays().v, 3, GL_FLOAT, 0, g_vertices);
    // Out of order on purpose: the expected vertices 2, 0, 1 differ from what a plain walk through
    // the array would send.
    uint16_t indices[] = { 2, 0, 1 };
    CRBufferObject elements = crtest::bufferObject(9, indices, sizeof(indices));
    state.bindElements(&elements);
    crtest::Packed p = crtest::packOn([&] {
        crPackExpandDrawElements(GL_TRIANGLES, 3, GL_UNSIGNED_SHORT, address(0), state.client());
    });
    EXPECT_EQ(hex(p.data), cat({ words({ GL_TRIANGLES }), vertexHex(2), vertexHex(0), vertexHex(1), "EF BE AD DE" }));

    // Past the copy: two indices from offset 2 fit, three do not.
    p = packRecorded([&] { crPackExpandDrawElements(GL_TRIANGLES, 2, GL_UNSIGNED_SHORT, address(2), state.client()); });
    // The copy is 6 bytes. Two 16-bit indices from offset 2 end at 2 + 4 = 6 and fit, giving
    // Begin, two vertices and End; three would end at 8, so that draw is refused whole, without
    // even a Begin.
    EXPECT_EQ(p.opcodes.size(), 4u);
    p = packRecorded([&] { crPackExpandDrawElements(GL_TRIANGLES, 3, GL_UNSIGNED_SHORT, address(2), state.client()); });
    EXPECT_EQ(crtest::g_packErrors, "1282:crPackDrawElements(indices beyond the element buffer's data);");
    EXPECT_TRUE(p.opcodes.empty());
    // Has to come before the draws below: while an element buffer is bound, the index argument
    // counts as an offset into its copy, and they pass the real address of seven.
    state.bindElements(nullptr);

    // DrawRangeElements: start above end only warns; the range does not filter the indices.
    unsigned char const seven[] = { 7 };
    // Eight elements, since index 7 lies beyond the three of g_vertices. Element 7 starts at float
    // 7 * 3 = 21, the one set to 42.
    float big[8 * 3] = {};
    big[21] = 42;
    ClientArrays::set(state.arrays().v, 3, GL_FLOAT, 0, big);
    std::string const err = stderrOf([&] {
        p = crtest::packOn([&] { crPackExpandDrawRangeElements(GL_POINTS, 5, 4, 1, GL_UNSIGNED_BYTE, seven, state.client()); });
    });
    EXPECT_NE(err.find("crPackExpandDrawRangeElements start>end (5>4)"), std::string::npos);
    EXPECT_TRUE(p.opcodes.empty());
    // The range 0 to 0 does not contain index 7, yet element 7 is sent: its 12 bytes follow the
    // 4-byte mode word of Begin.
    p = crtest::packOn([&] { crPackExpandDrawRangeElements(GL_POINTS, 0, 0, 1, GL_UNSIGNED_BYTE, seven, state.client()); });
    EXPECT_EQ(hex(p.data, 4, 12), words({ crtest::bitsOf(42), 0, 0 }));
}

// For an array tied to a buffer object the pointer is an offset into the object's copy, and an
// element must end within that copy. Elements here are 12 bytes and the copy is 24, so exactly two
// fit from offset 0.
TEST(PackExpansion, ArraysInBufferObjectsAreReadFromTheirCopyAndBounded)
{
    ClientArrays state;
    float copy[6] = { 1, 2, 3, 4, 5, 6 };
    CRBufferObject vbo = crtest::bufferObject(3, copy, sizeof(copy));
    ClientArrays::set(state.arrays().v, 3, GL_FLOAT, 0, address(0), &vbo);
    crtest::Packed p = packRecorded([&] { crPackExpandDrawArrays(GL_LINES, 0, 2, state.client()); });
    EXPECT_EQ(hex(p.data, 4, 24), words({ crtest::bitsOf(1), crtest::bitsOf(2), crtest::bitsOf(3), crtest::bitsOf(4),
                                          crtest::bitsOf(5), crtest::bitsOf(6) }));
    // A third element would read past the 24 bytes: the whole draw is refused.
    p = packRecorded([&] { crPackExpandDrawArrays(GL_TRIANGLES, 0, 3, state.client()); });
    // Element 2 would end at byte 36 of 24. The check covers the draw as a whole before anything
    // is packed, so the two elements that fit are not sent either.
    EXPECT_EQ(crtest::g_packErrors, "1282:crPackDrawArrays(element beyond a buffer's data);");
    EXPECT_TRUE(p.opcodes.empty());
    // An offset that starts inside the copy but ends beyond it.
    ClientArrays::set(state.arrays().v, 3, GL_FLOAT, 0, address(16), &vbo);
    p = packRecorded([&] { crPackExpandArrayElement(0, state.client()); });
    EXPECT_EQ(crtest::g_packErrors, "1282:crPackExpandArrayElement(element beyond a buffer's data);");
    // An object without a copy, or a null client pointer, is never read through.
    CRBufferObject empty = crtest::bufferObject(4, nullptr, 0);
    ClientArrays::set(state.arrays().v, 3, GL_FLOAT, 0, address(16), &empty);
    ClientArrays::set(state.arrays().c, 4, GL_UNSIGNED_BYTE, 0, nullptr);
    p = packRecorded([&] { crPackExpandDrawArrays(GL_POINTS, 0, 2, state.client()); });
    // Neither array gives a packet, but the draw is not refused: Begin and End still go out as an
    // empty primitive.
    EXPECT_EQ(p.opcodes, (Bytes{ CR_BEGIN_OPCODE, CR_END_OPCODE }));
}

// Generic attributes are converted by type: normalized shorts become floats, three unsigned bytes
// travel as a four-byte packet, and a type without a conversion is left out with a warning.
TEST(PackExpansion, GenericAttributeConversions)
{
    ClientArrays state;
    short const shorts[] = { -32768, 32767 };
    unsigned char const bytes[] = { 1, 2, 3 };
    uint16_t const halves[] = { 0x3C00, 0x3C00 };
    ClientArrays::set(state.arrays().a[1], 2, GL_SHORT, 0, shorts, nullptr, true);
    crtest::Packed p = crtest::packOn([&] { crPackExpandArrayElement(0, state.client()); });
    ASSERT_EQ(p.opcodes, (Bytes{ CR_VERTEXATTRIB2FARB_OPCODE }));
    // The two extremes must come out as exactly -1 and 1. Plain division by 32768 would pass the
    // first and fail the second, as 32767 / 32768 stays below 1.
    EXPECT_EQ(hex(p.data), words({ 1, crtest::bitsOf(-1.0f), crtest::bitsOf(1.0f) }));

    ClientArrays::set(state.arrays().a[1], 3, GL_UNSIGNED_BYTE, 0, bytes);
    p = crtest::packOn([&] { crPackExpandArrayElement(0, state.client()); });
    ASSERT_EQ(p.opcodes, (Bytes{ CR_VERTEXATTRIB4UBVARB_OPCODE }));
    // An index word and then the bytes. The array supplies three components and the fourth is
    // filled with 1.
    EXPECT_EQ(hex(p.data), "01 00 00 00 01 02 03 01");

    ClientArrays::set(state.arrays().a[1], 2, GL_HALF_FLOAT, 0, halves);
    std::string const err = stderrOf([&] {
        p = crtest::packOn([&] { crPackExpandDrawArrays(GL_POINTS, 0, 1, state.client()); });
    });
    EXPECT_NE(err.find("Bad datatype for vertex attribute [1] array: 0x140b\n"), std::string::npos);
    // The unsupported attribute is dropped on its own; the draw around it still sends its Begin
    // and End.
    EXPECT_EQ(p.opcodes, (Bytes{ CR_BEGIN_OPCODE, CR_END_OPCODE }));
}

TEST(PackExpansion, FogDoublesTravelAsTheirFirstFourBytesAndBadTypesWarn)
{
    ClientArrays state;
    double const fog[] = { 2.5 };
    ClientArrays::set(state.arrays().f, 1, GL_DOUBLE, 0, fog);
    crtest::Packed p = crtest::packOn([&] { crPackExpandArrayElement(0, state.client()); });
    ASSERT_EQ(p.opcodes, (Bytes{ CR_FOGCOORDFEXT_OPCODE }));
    // Compares with the raw memory of the double, not with a converted value. The low half of 2.5
    // as a double is zero, so four zero bytes are expected here, whereas 2.5f would be 00 00 20
    // 40.
    EXPECT_EQ(hex(p.data), hex(reinterpret_cast<const unsigned char *>(fog), 4));

    // With the fog array still enabled, the next element would send a fog packet and the check for
    // an empty stream would fail.
    state.arrays().f.enabled = GL_FALSE;
    unsigned char const tex[] = { 1, 2, 3, 4 };
    ClientArrays::set(state.arrays().t[2], 2, GL_UNSIGNED_BYTE, 0, tex);
    std::string const err = stderrOf([&] { p = crtest::packOn([&] { crPackExpandArrayElementSWAP(1, state.client()); }, true); });
    EXPECT_NE(err.find("Unhandled: crPackExpandArrayElement,SWAP array->t[2].type 0x1401"), std::string::npos);
    EXPECT_TRUE(p.opcodes.empty());
}

// Unrolling passes the indices on instead of fetching elements, which is why it takes no client
// state. The byte indices are widened to 32-bit words, so 4 becomes 04 00 00 00.
TEST(PackExpansion, UnrollSendsArrayElementsWithoutBeginEnd)
{
    unsigned char const idx[] = { 4, 5, 6 };
    crtest::Packed const p = crtest::packOn([&] { crPackUnrollDrawElements(3, GL_UNSIGNED_BYTE, idx); });
    EXPECT_EQ(p.opcodes, (Bytes{ CR_ARRAYELEMENT_OPCODE, CR_ARRAYELEMENT_OPCODE, CR_ARRAYELEMENT_OPCODE }));
    EXPECT_EQ(hex(p.data), words({ 4, 5, 6 }));
}

// ---- element draws and locked arrays ----------------------------------------------------------

TEST(PackElementDraws, IndicesInThePacketOrOnTheHost)
{
    ClientArrays state;
    uint16_t const idx[] = { 0, 1, 2 };
    uint32_t const word = crtest::pointerWord(idx);
    // The last header word tells whether the indices are in the packet. Here it is 1: seven words
    // make 28 bytes, and 6 index bytes rounded up to 8 bring the length to 36. The two padding
    // bytes keep the CC fill.
    EXPECT_EQ(packet([&] { crPackDrawElements(GL_TRIANGLES, 3, GL_UNSIGNED_SHORT, idx); }),
              cat({ words({ 36, 66, GL_TRIANGLES, 3, GL_UNSIGNED_SHORT, word, 1 }), "00 00 01 00 02 00 CC CC" }));
    // Only the header words are swapped; the index bytes are copied in native order. Nine words
    // and 8 bytes of padded indices give 44.
    EXPECT_EQ(packet([&] { crPackDrawRangeElementsSWAP(GL_TRIANGLES, 0, 2, 3, GL_UNSIGNED_SHORT, idx); }, true),
              cat({ words({ 44, 67, GL_TRIANGLES, 0, 2, 3, GL_UNSIGNED_SHORT, word, 1 }, true),
                    "00 00 01 00 02 00 CC CC" }));

    uint16_t copy[] = { 0, 1, 2 };
    CRBufferObject elements = crtest::bufferObject(2, copy, sizeof(copy));
    state.bindElements(&elements);
    // With a filled element buffer bound, the packet carries the offset and a 0 flag and ends
    // after its seven words, 28 bytes. The offset goes out as given: 6 is already the end of the
    // 6-byte copy.
    EXPECT_EQ(packet([&] { crPackDrawElements(GL_TRIANGLES, 3, GL_UNSIGNED_SHORT, address(6)); }),
              words({ 28, 66, GL_TRIANGLES, 3, GL_UNSIGNED_SHORT, 6, 0 }));

    CRBufferObject empty = crtest::bufferObject(2, nullptr, 0);
    state.bindElements(&empty);
    std::string p;
    std::string err = stderrOf([&] { p = packet([&] { crPackDrawElements(GL_TRIANGLES, 3, GL_UNSIGNED_SHORT, address(6)); }); });
    EXPECT_NE(err.find("crPackDrawElements: trying to use bound but empty elements buffer, ignoring."), std::string::npos);
    EXPECT_EQ(p, "");
    // The cases below pass idx as a real address, which would be taken for an offset if a buffer
    // were still bound.
    state.bindElements(nullptr);

    err = stderrOf([&] { p = packet([&] { crPackDrawElements(GL_TRIANGLES, 3, GL_INT, idx); }); });
    EXPECT_NE(err.find("Unknown type 0x1404 in crPackElementsIndexSize"), std::string::npos);
    EXPECT_EQ(p, "");

    crtest::Packed const neg = packRecorded([&] { crPackDrawElementsSWAP(GL_TRIANGLES, -1, GL_UNSIGNED_BYTE, idx); }, true);
    EXPECT_EQ(crtest::g_packErrors, "1281:crPackDrawElementsSWAP(negative count);");
    EXPECT_TRUE(neg.opcodes.empty());

    // Counts the 32-bit length cannot cover are refused before anything is read.
    crtest::Packed const huge = packRecorded([&] { crPackDrawElements(GL_TRIANGLES, 0x7FFFFFFF, GL_UNSIGNED_INT, idx); });
    EXPECT_EQ(crtest::g_packErrors, "1281:crPackDrawElements(count too large);");
    EXPECT_TRUE(huge.opcodes.empty());
}

// In a multi-draw, a primitive with count 0 leaves no packet at all, whether it comes first, as in
// the element lists, or last, as in the arrays.
TEST(PackElementDraws, MultiDrawsSkipEmptyPrimitives)
{
    ClientArrays state;
    unsigned char const idx[] = { 0, 1, 2 };
    const GLvoid *lists[] = { idx, idx };
    GLsizei const counts[] = { 0, 3 };
    crtest::Packed p = crtest::packOn([&] { crPackMultiDrawElementsEXT(GL_TRIANGLES, counts, GL_UNSIGNED_BYTE, lists, 2); });
    EXPECT_EQ(p.opcodes.size(), 1u);
    GLint firsts[] = { 0, 5 };
    GLsizei arrays[] = { 4, 0 };
    p = crtest::packOn([&] { crPackMultiDrawArraysEXTSWAP(GL_LINES, firsts, arrays, 2); }, true);
    EXPECT_EQ(p.opcodes, (Bytes{ CR_DRAWARRAYS_OPCODE }));
    // Only the pair (0, 4) remains. DrawArrays has an opcode of its own, so its data is mode,
    // first and count, without a length or sub-opcode word.
    EXPECT_EQ(hex(p.data), words({ GL_LINES, 0, 4 }, true));
}

// Pins the locked-array packet: a header of length, sub-opcode, first, count and number of arrays,
// then a block per enabled array made of an identifying word and the elements of the range.
TEST(PackLockArrays, ShipsTheLockedRangeOfEveryEnabledArray)
{
    ClientArrays state;
    float vertices[5 * 3];
    // Colours lie 16 bytes apart with only 4 bytes in use, so the test shows that the gaps are
    // removed.
    unsigned char colors[5 * 16];
    for (int i = 0; i < 15; i++)
        vertices[i] = static_cast<float>(i);
    // Each byte holds its own offset, so a wrong start or stride shows up directly in the compared
    // bytes.
    for (int i = 0; i < 80; i++)
        colors[i] = static_cast<unsigned char>(i);
    ClientArrays::set(state.arrays().v, 3, GL_FLOAT, 0, vertices);
    ClientArrays::set(state.arrays().c, 4, GL_UNSIGNED_BYTE, 16, colors);
    auto const *pv = reinterpret_cast<const unsigned char *>(vertices);
    // For first 2 and count 3, the vertices start at 2 * 12 = 24 and run for 36 bytes, while the
    // colours are picked at 32, 48 and 64. With the 20-byte header the length is 20 + (4 + 36) +
    // (4 + 12) = 76.
    std::string const blocks = cat({ words({ 0 }), hex(pv + 24, 36), words({ 1 }), hex(colors + 32, 4),
                                     hex(colors + 48, 4), hex(colors + 64, 4) });
    EXPECT_EQ(packet([] { crPackLockArraysEXT(2, 3); }), cat({ words({ 76, 195, 2, 3, 2 }), blocks }));
    // Header and identifying words are swapped, but the array contents, floats included, keep
    // their native byte order.
    EXPECT_EQ(packet([] { crPackLockArraysEXTSWAP(2, 3); }, true),
              cat({ words({ 76, 195, 2, 3, 2 }, true), words({ 0 }, true), hex(pv + 24, 36), words({ 1 }, true),
                    hex(colors + 32, 4), hex(colors + 48, 4), hex(colors + 64, 4) }));

    // An array in a buffer object is taken from its copy, bounded by it.
    float copy[3 * 3] = { 9, 9, 9, 9, 9, 9, 1, 2, 3 };
    CRBufferObject vbo = crtest::bufferObject(8, copy, sizeof(copy));
    // Leaves the vertex array as the only block, so the length below is 20 + 4 + 12 = 36 and the
    // array count is 1.
    state.arrays().c.enabled = GL_FALSE;
    ClientArrays::set(state.arrays().v, 3, GL_FLOAT, 0, address(0), &vbo);
    std::string p;
    std::string const err = stderrOf([&] { p = packet([] { crPackLockArraysEXT(2, 1); }); });
    // The buffer object brings a warning and not a refusal: the packet is still built, with
    // element 2 taken from the copy.
    EXPECT_NE(err.find("crPackLockClientPointer called when there's VBO enabled!"), std::string::npos);
    EXPECT_EQ(p, cat({ words({ 36, 195, 2, 1, 1, 0 }),
                       words({ crtest::bitsOf(1), crtest::bitsOf(2), crtest::bitsOf(3) }) }));
    // Elements 2 and 3 would end at byte 48 of a 36-byte copy, so the entire packet is withheld.
    crtest::Packed const beyond = packRecorded([] { crPackLockArraysEXT(2, 2); });
    EXPECT_EQ(crtest::g_packErrors, "1282:crPackLockArraysEXT(range beyond a buffer's data);");
    EXPECT_TRUE(beyond.opcodes.empty());

    state.arrays().v.enabled = GL_FALSE;
    // With no array enabled only the 20-byte header remains. The count of 10 is still recorded,
    // though there is nothing to read for it.
    EXPECT_EQ(packet([] { crPackLockArraysEXT(0, 10); }), words({ 20, 195, 0, 10, 0 }));
}

} // namespace arraytest
