// Client-array, program and shader packets through their decoders: each call arrives with the
// arguments it was packed with, in both byte orders where the packet has a swapped form, and
// packets whose fields promise more than they hold are refused.
#include "cr_pack.h"
#include "cr_unpack_table.h"

#include "client-arrays.h"
#include "pack-fixture.h"

#include <gtest/gtest.h>

#include <string>

namespace apr_roundtrip {

// The table's entries are plain function pointers with no user argument, so they record into this
// shared string. The tests compare it as a whole, which checks the order and number of calls as
// well as their arguments.
std::string g_log;

// Appends one call as its name, a space before each argument, then a semicolon. Numbers go through
// std::to_string: bytes and shorts promote to int, so the character k prints as 107, and
// floating-point values print six decimals, so -2 becomes -2.000000.
template <class... A>
void log(const char *name, A... args)
{
    std::string s = name;
    ((s += " " + std::to_string(args)), ...);
    g_log += s + ";";
}

// std::to_string has no pointer overload, so addresses and offsets are logged through this integer
// form.
uint64_t word(const void *p)
{
    return reinterpret_cast<uintptr_t>(p);
}

// Formats n values as "[0 1 770]"; n of 0 gives "[]". It reads through v, so v must be a real
// array and not a buffer offset.
template <class T>
std::string list(const T *v, int n)
{
    std::string s = "[";
    for (int i = 0; i < n; i++)
        s += (i ? " " : "") + std::to_string(v[i]);
    return s + "]";
}

// Builds a table that logs the calls the tests below expect. Entries left out stay null, and the
// decoder passes over their packets without a trace in the log. The lambdas capture nothing, which
// lets them convert to function pointers.
CRUnpackTable recorder()
{
    CRUnpackTable t = {};
    CRUnpackCoreTable &c = t.core;
    c.VertexPointer = [](GLint s, GLenum ty, GLsizei st, const void *p) { log("Vertex", s, ty, st, word(p)); };
    c.ColorPointer = [](GLint s, GLenum ty, GLsizei st, const void *p) { log("Color", s, ty, st, word(p)); };
    c.NormalPointer = [](GLenum ty, GLsizei st, const void *p) { log("Normal", ty, st, word(p)); };
    c.EdgeFlagPointer = [](GLsizei st, const void *p) { log("Edge", st, word(p)); };
    c.VertexAttribPointerARB = [](GLuint i, GLint s, GLenum ty, GLboolean n, GLsizei st, const void *p) {
        log("AttribARB", i, s, ty, n, st, word(p));
    };
    c.VertexAttribPointerNV = [](GLuint i, GLint s, GLenum ty, GLsizei st, const void *p) {
        log("AttribNV", i, s, ty, st, word(p));
    };
    c.DrawElements = [](GLenum m, GLsizei n, GLenum ty, const void *idx) {
        // indices is either an address inside the message or a small buffer offset that must not
        // be dereferenced. A value above 0xFFFF with short indices is taken as an address and its
        // list printed; otherwise the number itself is printed, so offset 6 appears as "@6".
        g_log += "DrawElements " + std::to_string(m) + " " + std::to_string(n) + " "
               + (ty == GL_UNSIGNED_SHORT && word(idx) > 0xFFFF ? list(static_cast<const GLushort *>(idx), n)
                                                               : "@" + std::to_string(word(idx)))
               + ";";
    };
    // Drops the type and reads the indices as 32-bit values, so it suits only packets that carry
    // GL_UNSIGNED_INT indices themselves.
    c.DrawRangeElements = [](GLenum m, GLuint s, GLuint e, GLsizei n, GLenum, const void *idx) {
        g_log += "Range " + std::to_string(m) + " " + std::to_string(s) + " " + std::to_string(e) + " "
               + list(static_cast<const GLuint *>(idx), n) + ";";
    };
    // Sizes have to match the arrays the tests set up: 12 bytes for a vertex of three floats, 4
    // for a colour of four bytes, 0 for arrays the host does not know.
    c.ClientArrayElementSize = [](GLint index) -> GLint { return index == 0 ? 12 : index == 1 ? 4 : 0; };
    // The byte count repeats the sizes answered by ClientArrayElementSize: two vertices print 24
    // bytes, two colours 8. Change both entries together.
    c.LockedArray = [](GLint index, GLint first, GLsizei count, const void *e) {
        log("Locked", index, first, count);
        g_log += crtest::hex(static_cast<const unsigned char *>(e), static_cast<size_t>(count) * (index ? 4 : 12)) + ";";
    };
    c.LockArraysEXT = [](GLint first, GLsizei count) { log("Lock", first, count); };
    // The program text has no terminating zero, so the string is built from len.
    c.LoadProgramNV = [](GLenum tg, GLuint id, GLsizei len, const GLubyte *p) {
        log("Load", tg, id, len);
        g_log += std::string(reinterpret_cast<const char *>(p), static_cast<size_t>(len)) + ";";
    };
    // Logs the first byte of the name, and of the four values only x and w.
    c.ProgramNamedParameter4dNV = [](GLuint id, GLsizei len, const GLubyte *name, GLdouble x, GLdouble, GLdouble,
                                     GLdouble w) {
        log("Named4d", id, len, name[0], x, w);
    };
    // Index 7 is the last float of the second vector, so a caller must send at least two vectors.
    c.ProgramParameters4fvNV = [](GLenum tg, GLuint i, GLsizei n, const GLfloat *v) { log("Params", tg, i, n, v[7]); };
    // Reads the third id, so the packet must name at least three programs.
    c.AreProgramsResidentNV = [](GLsizei n, const GLuint *ids, uint64_t r, uint64_t w) { log("Resident", n, ids[2], r, w); };
    c.DeleteProgramsARB = [](GLsizei n, const GLuint *ids) { log("DeletePrograms", n, ids[0]); };
    c.VertexAttrib4NsvARB = [](GLuint i, const GLshort *v) { log("4Nsv", i, v[0], v[3]); };
    c.VertexAttrib4ubvARB = [](GLuint i, const GLubyte *v) { log("4ubv", i, v[0], v[3]); };
    c.BindAttribLocation = [](GLuint p, GLuint i, const GLchar *n) { log("Bind", p, i); g_log += std::string(n) + ";"; };
    // A negative length marks a string to be read up to its zero; otherwise exactly that many
    // bytes are taken. The length follows each text, so "ab/-1" and "ab/2" tell the two forms
    // apart.
    c.ShaderSource = [](GLuint sh, GLsizei n, const GLchar *const *s, const GLint *len) {
        log("Source", sh, n);
        for (GLsizei i = 0; i < n; i++)
            g_log += (len[i] < 0 ? std::string(s[i]) : std::string(s[i], static_cast<size_t>(len[i]))) + "/"
                   + std::to_string(len[i]) + ";";
    };
    // Element 8 is the last of the first 3x3 matrix, which shows that the whole matrix arrived.
    c.UniformMatrix3fv = [](GLint l, GLsizei n, GLboolean tr, const GLfloat *v) { log("Matrix3", l, n, tr, v[8]); };
    c.Uniform2iv = [](GLint l, GLsizei n, const GLint *v) { log("Uniform2iv", l, n, v[5]); };
    c.DrawBuffers = [](GLsizei n, const GLenum *b) { log("DrawBuffers", n, b[1]); };
    c.GetUniformLocation = [](GLuint p, const GLchar *n, uint64_t r, uint64_t w) {
        log("GetUniformLocation", p, r, w);
        g_log += std::string(n) + ";";
    };
    c.DeleteFramebuffersEXT = [](GLsizei n, const GLuint *ids) { log("DeleteFramebuffers", n, ids[0]); };
    return t;
}

// Clears the log first, so afterwards it holds only this message's calls. After a failure it may
// still hold the calls of packets decoded before the bad one.
CRUnpackStatus decode(const crtest::Bytes &message)
{
    CRUnpackTable const table = recorder();
    g_log.clear();
    return crUnpack(message.data(), message.size(), &table);
}

// Makes a pointer argument out of a plain offset; the result is only passed along, never read
// through.
const void *at(uintptr_t v)
{
    return reinterpret_cast<const void *>(v);
}

// Both byte orders must give the same log, so one expected text serves the two passes.
TEST(UnpackArrays, PointersDrawsAndLocksInBothOrders)
{
    crtest::ClientArrays state;
    float vertices[4 * 3];
    unsigned char colors[4 * 4];
    for (int i = 0; i < 12; i++)
        vertices[i] = static_cast<float>(i);
    for (int i = 0; i < 16; i++)
        colors[i] = static_cast<unsigned char>(i);
    crtest::ClientArrays::set(state.arrays().v, 3, GL_FLOAT, 0, vertices);
    crtest::ClientArrays::set(state.arrays().c, 4, GL_UNSIGNED_BYTE, 0, colors);
    // The two bytes of 0x0302 differ, so an index left in the wrong order would print 515 instead
    // of 770. 0x01020304 below does the same for 32-bit indices.
    GLushort const shorts[3] = { 0, 1, 0x0302 };
    GLuint const ints[2] = { 7, 0x01020304 };
    // The lock starts at element 1, so the expected bytes skip one 12-byte vertex and cover the
    // next two. Locked elements keep the guest's order, so this text holds for the swapped pass
    // too.
    std::string const lockedHex = crtest::hex(reinterpret_cast<unsigned char *>(vertices) + 12, 24);
    for (bool fSwap : { false, true })
    {
        crtest::Bytes message;
        {
            crtest::PackRig rig(4096, fSwap);
            (fSwap ? crPackVertexPointerSWAP : crPackVertexPointer)(3, GL_FLOAT, 12, at(0x40));
            (fSwap ? crPackColorPointerSWAP : crPackColorPointer)(4, GL_UNSIGNED_BYTE, 0, at(0x123456789ull));
            (fSwap ? crPackNormalPointerSWAP : crPackNormalPointer)(GL_SHORT, 6, at(8));
            (fSwap ? crPackEdgeFlagPointerSWAP : crPackEdgeFlagPointer)(1, at(2));
            (fSwap ? crPackVertexAttribPointerARBSWAP : crPackVertexAttribPointerARB)(2, 4, GL_SHORT, GL_TRUE, 8, at(16));
            (fSwap ? crPackVertexAttribPointerNVSWAP : crPackVertexAttribPointerNV)(3, 2, GL_FLOAT, 0, at(0));
            (fSwap ? crPackDrawElementsSWAP : crPackDrawElements)(GL_TRIANGLES, 3, GL_UNSIGNED_SHORT, shorts);
            (fSwap ? crPackDrawRangeElementsSWAP : crPackDrawRangeElements)(GL_POINTS, 7, 9, 2, GL_UNSIGNED_INT, ints);
            (fSwap ? crPackLockArraysEXTSWAP : crPackLockArraysEXT)(1, 2);
            message = rig.send();
        }
        // The streamed flag tells which byte order failed.
        ASSERT_EQ(decode(message), CR_UNPACK_OK) << fSwap;
        // The colour pointer 0x123456789 arrives as its low 32 bits, 0x23456789, which is
        // 591751049. The one lock call yields three entries: the vertex block, the colour block
        // (bytes 4 to 11, elements 1 and 2), then the lock itself.
        EXPECT_EQ(g_log, "Vertex 3 5126 12 64;Color 4 5121 0 591751049;Normal 5122 6 8;Edge 1 2;"
                         "AttribARB 2 4 5122 1 8 16;AttribNV 3 2 5126 0 0;DrawElements 4 3 [0 1 770];"
                         "Range 0 7 9 [7 16909060];Locked 0 1 2;" + lockedHex + ";Locked 1 1 2;04 05 06 07 08 09 0A 0B;"
                         "Lock 1 2;") << fSwap;
    }

    // Indices that stay in the element buffer arrive as the offset.
    GLushort copy[3] = {};
    CRBufferObject elements = crtest::bufferObject(3, copy, sizeof(copy));
    // With an element buffer bound, the pointer given to the draw call below is an offset, and no
    // index list is packed.
    state.bindElements(&elements);
    crtest::Bytes message;
    {
        crtest::PackRig rig;
        crPackDrawElements(GL_TRIANGLES, 3, GL_UNSIGNED_SHORT, at(6));
        message = rig.send();
    }
    ASSERT_EQ(decode(message), CR_UNPACK_OK);
    EXPECT_EQ(g_log, "DrawElements 4 3 @6;");
}

// Each case starts from a well-formed packet and then alters either the host's answer or one byte
// of the message.
TEST(UnpackArrays, PacketsThatPromiseMoreThanTheyHoldAreRefused)
{
    crtest::ClientArrays state;
    float vertices[6] = {};
    crtest::ClientArrays::set(state.arrays().v, 3, GL_FLOAT, 0, vertices);
    crtest::Bytes message;
    {
        crtest::PackRig rig;
        crPackLockArraysEXT(0, 2);
        message = rig.send();
    }
    // The host cannot size a block: without the answer the packet cannot be read.
    CRUnpackTable table = recorder();
    // Most null entries just skip their packets, but this one supplies a size needed to walk the
    // blocks, so its absence is an error.
    table.core.ClientArrayElementSize = nullptr;
    // Calls crUnpack directly because decode() would build a fresh recorder and lose the changed
    // entry.
    EXPECT_EQ(crUnpack(message.data(), message.size(), &table), CR_UNPACK_TRUNCATED);
    // An element size larger than the guest's makes the block run past the packet.
    table.core.ClientArrayElementSize = [](GLint) -> GLint { return 16; };
    // Two elements of 16 bytes would need 32 bytes, while the packet holds two vertices of 12, 24
    // bytes.
    EXPECT_EQ(crUnpack(message.data(), message.size(), &table), CR_UNPACK_TRUNCATED);

    // A count that claims more indices than the packet carries.
    GLushort const idx[3] = { 0, 1, 2 };
    // Without a bound element buffer the indices travel in the packet, which the altered count
    // below relies on.
    state.bindElements(nullptr);
    {
        crtest::PackRig rig;
        crPackDrawElements(GL_TRIANGLES, 3, GL_UNSIGNED_SHORT, idx);
        message = rig.send();
    }
    // Five short indices need 10 bytes, but only three, 6 bytes, were packed.
    message[16 + 12] = 5;       // count
    EXPECT_EQ(decode(message), CR_UNPACK_TRUNCATED);
}

TEST(UnpackPrograms, ExactLengthPacketsAndVectorsInBothOrders)
{
    GLuint const ids[3] = { 4, 5, 6 };
    float const params[8] = { 1, 2, 3, 4, 5, 6, 7, 8 };
    // The end values reveal a missed swap: -5 would read as -1025 and 32767 as -129.
    GLshort const s4[4] = { -5, 0, 0, 32767 };
    // 200 does not fit a signed byte, so it would print as -56 if the sign were wrong.
    GLubyte const ub4[4] = { 9, 0, 0, 200 };
    for (bool fSwap : { false, true })
    {
        crtest::Bytes message;
        {
            crtest::PackRig rig(4096, fSwap);
            (fSwap ? crPackLoadProgramNVSWAP : crPackLoadProgramNV)(0x8620, 2, 5, reinterpret_cast<const GLubyte *>("!!VP1"));
            (fSwap ? crPackVertexPointerSWAP : crPackVertexPointer)(2, GL_FLOAT, 0, at(4));   // starts unaligned
            (fSwap ? crPackProgramNamedParameter4dNVSWAP : crPackProgramNamedParameter4dNV)(
                3, 1, reinterpret_cast<const GLubyte *>("k"), 1.5, 0, 0, -2);
            (fSwap ? crPackProgramParameters4fvNVSWAP : crPackProgramParameters4fvNV)(0x8620, 1, 2, params);
            (fSwap ? crPackAreProgramsResidentNVSWAP : crPackAreProgramsResidentNV)(
                3, ids, reinterpret_cast<GLboolean *>(0x1000), nullptr, reinterpret_cast<int *>(0x2000));
            (fSwap ? crPackDeleteProgramsARBSWAP : crPackDeleteProgramsARB)(1, ids);
            (fSwap ? crPackVertexAttrib4NsvARBSWAP : crPackVertexAttrib4NsvARB)(6, s4);
            (fSwap ? crPackVertexAttribs4ubvNVSWAP : crPackVertexAttribs4ubvNV)(1, 1, ub4);
            message = rig.send();
        }
        ASSERT_EQ(decode(message), CR_UNPACK_OK) << fSwap;
        // The residence and writeback addresses 0x1000 and 0x2000 come back as 4096 and 8192 in
        // both orders, since network pointers are not swapped. The one-element VertexAttribs4ubvNV
        // call arrives through the VertexAttrib4ubvARB entry.
        EXPECT_EQ(g_log, "Load 34336 2 5;!!VP1;Vertex 2 5126 0 4;Named4d 3 1 107 1.500000 -2.000000;"
                         "Params 34336 1 2 8.000000;Resident 3 6 4096 8192;DeletePrograms 1 4;4Nsv 6 -5 32767;"
                         "4ubv 1 9 200;") << fSwap;
    }
}

TEST(UnpackPrograms, TextsLargerThanTheBufferLeaveAsHugePackets)
{
    std::string const text(5001, 'p');
    crtest::PackRig rig(4096);
    crPackLoadProgramNV(0x8620, 1, 5001, reinterpret_cast<const GLubyte *>(text.data()));
    // The message is there without a call to send(). The assertion also guards the access to the
    // first element below.
    ASSERT_EQ(rig.messages.size(), 1u);
    crtest::Bytes const &huge = rig.messages[0];
    // 5024 covers the 5001 text bytes plus 23 bytes of fields and padding. The decoded length must
    // still be 5001, so the padding never reaches the entry.
    EXPECT_EQ(crtest::hex(huge, 16, 8), crtest::words({ 5024, 192 }));    // rounded up to 4
    ASSERT_EQ(decode(huge), CR_UNPACK_OK);
    EXPECT_EQ(g_log, "Load 34336 1 5001;" + text + ";");
    // The large packet leaves nothing behind in the ordinary buffer.
    EXPECT_TRUE(rig.data().empty());
}

TEST(UnpackShaders, NativePacketsAndNoSwappedForm)
{
    const char *strings[2] = { "ab", "cde" };
    // Mixes an exact length with a measured string: "ab" arrives with 2, "cde" with -1. Passing
    // null lengths instead makes both arrive with -1.
    GLint const lengths[2] = { 2, -1 };
    float m[9] = { 1, 2, 3, 4, 5, 6, 7, 8, 9 };
    GLint const iv[6] = { 1, 2, 3, 4, 5, 6 };
    GLenum const bufs[2] = { 0x8CE0, 0x8CE1 };
    GLuint const fbo = 12;
    crtest::Bytes message;
    {
        crtest::PackRig rig;
        crPackBindAttribLocation(7, 2, "pos");
        crPackShaderSource(4, 2, strings, nullptr);
        crPackShaderSource(5, 2, strings, lengths);
        crPackUniformMatrix3fv(2, 1, GL_TRUE, m);
        crPackUniform2iv(6, 3, iv);
        crPackDrawBuffers(2, bufs);
        crPackGetUniformLocation(9, "m", reinterpret_cast<GLint *>(0x30), reinterpret_cast<int *>(0x40));
        crPackDeleteFramebuffersEXT(1, &fbo);
        message = rig.send();
    }
    ASSERT_EQ(decode(message), CR_UNPACK_OK);
    EXPECT_EQ(g_log, "Bind 7 2;pos;Source 4 2;ab/-1;cde/-1;Source 5 2;ab/2;cde/-1;Matrix3 2 1 1 9.000000;"
                     "Uniform2iv 6 3 6;DrawBuffers 2 36065;GetUniformLocation 9 48 64;m;DeleteFramebuffers 1 12;");

    // A measured string must end in its zero inside the packet.
    {
        crtest::PackRig rig;
        crPackShaderSource(4, 1, strings, nullptr);
        message = rig.send();
    }
    // Overwrites the final zero of "ab", so a search for the end of the string would run out of
    // the packet.
    message.back() = 'x';
    EXPECT_EQ(decode(message), CR_UNPACK_TRUNCATED);

    // A swapped message cannot carry a shading-language packet.
    {
        crtest::PackRig rig(4096, true);
        // Serves only as a carrier: a valid swapped packet whose sub-opcode is then replaced.
        crPackProgramStringARBSWAP(0x8804, 0x8875, 0, nullptr);
        message = rig.send();
    }
    // In a swapped message the low byte of a 32-bit field comes last, so the sub-opcode's low byte
    // is at offset 7 of the packet, not 4. The refusal is an unknown opcode, not a truncation,
    // because there is no swapped decoder to look at the length.
    message[16 + 7] = CR_SHADERSOURCE_SUBOPCODE;
    EXPECT_EQ(decode(message), CR_UNPACK_UNKNOWN_OPCODE);
}

} // namespace apr_roundtrip
