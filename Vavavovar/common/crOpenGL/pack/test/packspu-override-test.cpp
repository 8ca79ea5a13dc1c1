// The pack unit's overrides of arrays, buffer objects, pixels, textures, framebuffer objects and
// shading-language calls, and its named-function table, over a scripted host: every message
// the unit sends is decoded with the decoder a host uses, the packets the tests look at are
// recorded, and round trips are answered at once through the unit's receive callback.
#include "packspu-fixture.h"

#include "cr_opcodes.h"
#include "cr_packfunctions.h"
#include "cr_unpack_table.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

extern "C" {
// The override test compares these entry points by address with the dispatch table, so they are
// declared here with C linkage to match the unit's definitions.
void APIENTRY packspu_Begin(GLenum mode);
void APIENTRY packspu_Vertex3f(GLfloat x, GLfloat y, GLfloat z);
void APIENTRY packspu_GetIntegerv(GLenum pname, GLint *params);
}

namespace packspu_override_test {

using Bytes = std::vector<unsigned char>;
using Calls = std::vector<std::string>;

// State of the scripted host. The decoder's callbacks are plain function pointers that capture
// nothing, so what they record and what they answer with has to live in one global that start()
// resets for each test.
struct Host
{
    // When true the connection reports swapped byte order, and hostSend only counts messages:
    // nothing is decoded, recorded or answered.
    bool fSwap = false;
    // Set again on each send, so the reply helpers hand their message to the connection that the
    // request came in on.
    CRConnection *conn = nullptr;
    Calls calls;            ///< the recorded packets, in order
    int cMessages = 0;
    // Counts writeback and readback replies. ReadPixels replies take another path and are not
    // included.
    int cRoundTrips = 0;
    Bytes answer;           ///< what the next readback carries
    GLenum status = GL_FRAMEBUFFER_COMPLETE_EXT;
    bool fReadPixelsReply = true; ///< false: as with a pack buffer bound, no reply
};
Host g_host;

// Text beyond 255 characters is cut off by the buffer. The DrawPixels entry, whose text grows with
// the image, therefore builds its own string and appends it directly.
void record(const char *format, ...)
{
    char sz[256];
    va_list args;
    va_start(args, format);
    vsnprintf(sz, sizeof(sz), format, args);
    va_end(args);
    g_host.calls.emplace_back(sz);
}

// Answers a call that returns no data. The reply reaches the unit inside its own send, so the
// writeback has already arrived when the send returns.
void hostWriteback(uint64_t writeback)
{
    g_host.cRoundTrips++;
    CRMessageWriteback msg{};
    msg.header.type = CR_MESSAGE_WRITEBACK;
    // The value is an opaque 8-byte token of the guest. It is copied back bit for bit and is not
    // interpreted here.
    memcpy(&msg.writeback_ptr, &writeback, 8);
    packspu_receive(g_host.conn, reinterpret_cast<CRMessage *>(&msg), sizeof(msg));
}

// Answers a call that returns data: the message header carries both guest tokens, target for where
// the value goes and writeback for the waiting call, and the value's bytes follow the header.
void hostReadback(uint64_t target, uint64_t writeback, const Bytes &value)
{
    g_host.cRoundTrips++;
    Bytes msg(sizeof(CRMessageReadback));
    auto *rb = reinterpret_cast<CRMessageReadback *>(msg.data());
    rb->header.type = CR_MESSAGE_READBACK;
    memcpy(&rb->writeback_ptr, &writeback, 8);
    memcpy(&rb->readback_ptr, &target, 8);
    // The insert may move the vector's storage, so rb must not be used after this line. All header
    // fields are filled in before it, and the send below asks for data() again.
    msg.insert(msg.end(), value.begin(), value.end());
    packspu_receive(g_host.conn, reinterpret_cast<CRMessage *>(msg.data()), static_cast<uint32_t>(msg.size()));
}

// Writes each value as 4 bytes in native order, so {1, 7, 5} gives a 12-byte block. This fits the
// replies because only runs without byte swapping are answered.
Bytes u32s(std::initializer_list<uint32_t> values)
{
    Bytes b(values.size() * 4);
    size_t off = 0;
    for (uint32_t v : values)
        memcpy(&b[off += 4] - 4, &v, 4);
    return b;
}

/** A reply block: a 32-bit length, then the text. */
Bytes textBlock(const std::string &text)
{
    // The length leaves out the closing zero byte: "abc" gives length 3 in a block of 4 + 3 + 1 =
    // 8 bytes.
    Bytes b = u32s({uint32_t(text.size())});
    b.insert(b.end(), text.begin(), text.end());
    b.push_back(0);
    return b;
}

/** The host's ReadPixels: one RGBA pixel row per request, 0x10 + x in every byte. */
void hostReadPixels(GLint, GLint, GLsizei width, GLsizei height, GLenum format, GLenum type, GLint, GLint alignment,
                    GLint skipRows, GLint skipPixels, GLint bytesPerRow, GLint rowLength, uint64_t pixels)
{
    // Recorded before the reply is decided, so a request that gets no answer still shows up in the
    // calls.
    record("ReadPixels %d %d", width, height);
    if (!g_host.fReadPixelsReply)
        return;
    // The reply repeats the request's layout fields next to the pixels, since the unit's receive
    // callback has only this message and the guest's pixel token to work from.
    Bytes msg(sizeof(CRMessageReadPixels), 0);
    auto *rp = reinterpret_cast<CRMessageReadPixels *>(msg.data());
    rp->header.type = CR_MESSAGE_READ_PIXELS;
    rp->width = width;
    rp->height = height;
    rp->alignment = alignment;
    rp->skipRows = skipRows;
    rp->skipPixels = skipPixels;
    rp->rowLength = rowLength;
    rp->format = format;
    rp->type = type;
    memcpy(&rp->pixels, &pixels, 8);
    // Byte x of row y is 0x10 + x + 0x40 * y, so the second row starts at 0x50 and a misplaced row
    // or column shows in the value.
    for (GLsizei y = 0; y < height; y++)
        for (GLint x = 0; x < bytesPerRow; x++)
            msg.push_back(static_cast<unsigned char>(0x10 + x + 0x40 * y));
    packspu_receive(g_host.conn, reinterpret_cast<CRMessage *>(msg.data()), static_cast<uint32_t>(msg.size()));
}

// The table is built once and shared by all tests. That works because its entries read g_host when
// they are called, not when the table is made. Entries that are not assigned stay null.
const CRUnpackTable &hostTable()
{
    static CRUnpackTable s_table = [] {
        CRUnpackTable t{};
        t.Writeback = hostWriteback;
        t.Enable = [](GLuint cap) { record("Enable %#x", cap); };
        t.Disable = [](GLuint cap) { record("Disable %#x", cap); };
        t.LightModeli = [](GLuint pname, GLint v) { record("LightModeli %#x %d", pname, v); };
        t.core.Begin = [](GLenum) { record("Begin"); };
        t.core.End = [] { record("End"); };
        t.Vertex3f = [](GLfloat x, GLfloat, GLfloat) { record("Vertex3f %g", double(x)); };
        t.Color4ub = [](GLubyte r, GLubyte, GLubyte, GLubyte) { record("Color4ub %d", r); };
        t.DrawArrays = [](GLuint, GLint first, GLint count) { record("DrawArrays %d %d", first, count); };
        t.core.VertexPointer = [](GLint, GLenum, GLsizei, const void *) { record("VertexPointer"); };
        t.ArrayElement = [](GLint i) { record("ArrayElement %d", i); };
        t.UnlockArraysEXT = [] { record("UnlockArraysEXT"); };
        // Element sizes in bytes for the arrays used here: 12 is three floats of a vertex, 4 is
        // four colour bytes, and other arrays have none.
        t.core.ClientArrayElementSize = [](GLint index) { return index == 0 ? 12 : index == 1 ? 4 : 0; };
        // Accepts the locked data without recording it, so the expected lists show a lock only as
        // its LockArraysEXT entry.
        t.core.LockedArray = [](GLint, GLint, GLsizei, const void *) {};
        t.core.LockArraysEXT = [](GLint first, GLsizei count) { record("LockArraysEXT %d %d", first, count); };
        t.core.BufferDataARB = [](GLenum, GLsizeiptrARB size, const GLvoid *, GLenum usage) {
            record("BufferDataARB %d %#x", int(size), usage);
        };
        // Offset and size are ignored: the whole of g_host.answer is returned, so a test must set
        // it to exactly as many bytes as it reads.
        t.core.GetBufferSubDataARB = [](GLenum, GLintptrARB, GLsizeiptrARB, uint64_t data, uint64_t wb) {
            hostReadback(data, wb, g_host.answer);
        };
        // Records just the internal format, format and type, the three values the guest may
        // replace before sending.
        t.core.TexImage2D = [](GLenum, GLint, GLint ifmt, GLsizei, GLsizei, GLint, GLenum format, GLenum type,
                               const void *) { record("TexImage2D %x %x %x", ifmt, format, type); };
        t.core.TexSubImage2D = [](GLenum, GLint, GLint, GLint, GLsizei, GLsizei, GLenum, GLenum, const void *) {
            record("TexSubImage2D");
        };
        t.core.TexSubImage3D = [](GLenum, GLint, GLint, GLint, GLint, GLsizei, GLsizei, GLsizei, GLenum, GLenum,
                                  const void *) { record("TexSubImage3D"); };
        // Reads 3 * w * h bytes in one run, which holds only for RGB byte images without row
        // padding. Padding left in by the guest would appear among the recorded numbers.
        t.core.DrawPixels = [](GLsizei w, GLsizei h, GLenum, GLenum, const void *pixels) {
            auto *pb = static_cast<const unsigned char *>(pixels);
            std::string text = "DrawPixels";
            for (GLsizei i = 0; i < 3 * w * h; i++)
                text += " " + std::to_string(pb[i]);
            g_host.calls.push_back(text);
        };
        t.core.ReadPixels = hostReadPixels;
        t.CreateProgram = [](uint64_t ret, uint64_t wb) { hostReadback(ret, wb, u32s({5})); };
        t.LinkProgram = [](GLuint program) { record("LinkProgram %u", program); };
        // The status is looked up at the time of the call, so a test can change g_host.status
        // after the unit has started.
        t.CheckFramebufferStatusEXT = [](GLuint, uint64_t ret, uint64_t wb) {
            hostReadback(ret, wb, u32s({g_host.status}));
        };
        t.core.GetUniformsLocations = [](GLuint, GLsizei, uint64_t answer, uint64_t wb) {
            hostReadback(answer, wb, g_host.answer);
        };
        t.core.CreateContext = [](const char *, GLint, GLint, uint64_t ret, uint64_t wb) {
            hostReadback(ret, wb, u32s({1}));
        };
        // A text never runs past the block the guest sized, whatever length it names.
        t.core.GetShaderSource = [](GLuint, GLsizei bufSize, uint64_t answer, uint64_t wb) {
            Bytes block = g_host.answer;
            block.resize(std::min(block.size(), size_t(bufSize) + 4));
            hostReadback(answer, wb, block);
        };
        // Copies the entry assigned just above, so this line must stay after it. Both queries then
        // get the same block, and any difference in the result comes from the guest side.
        t.core.GetProgramInfoLog = t.core.GetShaderSource;
        t.core.GetActiveUniform = [](GLuint, GLuint, GLsizei, uint64_t answer, uint64_t wb) {
            hostReadback(answer, wb, g_host.answer);
        };
        return t;
    }();
    return s_table;
}

// Decodes the message before returning, so any reply is delivered through packspu_receive while
// the unit is still inside its send. That is why waiting calls finish without a second thread.
void hostSend(CRConnection *conn, void **bufp, const void *start, uint32_t len)
{
    g_host.conn = conn;
    g_host.cMessages++;
    if (!g_host.fSwap)
    {
        EXPECT_EQ(CR_UNPACK_OK, crUnpack(start, len, &hostTable()));
    }
    if (bufp)
    {
        // A non-null bufp hands the buffer over to the connection. It is released only after
        // decoding, since start may point into it, and the caller's pointer is cleared so that it
        // is not used again.
        conn->Free(conn, *bufp);
        *bufp = nullptr;
    }
}

// The connection hook. It reads g_host.fSwap, so the flag must be set before the unit starts and
// opens its connection.
void hostConnection(CRConnection *conn)
{
    conn->actual_network = 1;
    conn->swap = g_host.fSwap;
    conn->Send = hostSend;
    conn->Barf = nullptr;
}

// Each test calls start() first. A test that never starts the unit in its own process is still
// torn down correctly, because the base class then returns at once.
class PackOverride : public PackspuFixture
{
protected:
    /** The unit with one current context. */
    void start(bool fSwap = false)
    {
        // The reset and the swap flag come before startUnit, whose connection hook already reads
        // them.
        g_host = Host{};
        g_host.fSwap = fSwap;
        startUnit(hostConnection);
        // Creating a context needs an answer from the host, and a swapping host gives none, so
        // such a run goes on without a context.
        if (!fSwap)
            m_gl.MakeCurrent(1, 0, m_gl.CreateContext("", 0, 0));
        // Pushes out the packets of the setup before the record and the counters are cleared;
        // otherwise they would turn up in the test's first look.
        flush();
        g_host.calls.clear();
        g_host.cMessages = g_host.cRoundTrips = 0;
    }

    /** What the host saw of the calls since the last look. */
    Calls sent()
    {
        // Calls collect in the pack buffer until a flush, so the record is complete only after
        // this. The swap also empties it, and tests call sent() without using the result to
        // discard setup packets.
        flush();
        Calls calls;
        calls.swap(g_host.calls);
        return calls;
    }

    // The guest's own tracked state, which tests read, or change to switch an extension off,
    // without any packet.
    CRContext *ctx() { return crStateGetCurrent(); }
};

// Named-function table.

TEST_F(PackOverride, TableHoldsEverySlotInOrderWithTheEncodersOfTheByteOrder)
{
    start(false);
    std::vector<SPUSlotFunction> plain;
    for (int i = 0; i < SPU_SLOT_COUNT; i++)
    {
        ASSERT_STREQ(g_apszSPUSlotNames[i], packspuNamedFunctions[i].name) << i;
        plain.push_back(packspuNamedFunctions[i].fn);
    }
    // One entry past the last slot is null in both fields and ends the table.
    EXPECT_EQ(nullptr, packspuNamedFunctions[SPU_SLOT_COUNT].name);
    EXPECT_EQ(nullptr, packspuNamedFunctions[SPU_SLOT_COUNT].fn);
    EXPECT_EQ(reinterpret_cast<SPUSlotFunction>(crPackAccum), packspuNamedFunctions[0].fn);

    // Rebuilds the same global table for the other byte order. The pointers were copied to plain
    // first because the rebuild overwrites them.
    pack_spu.needs_swap = 1;
    packspuBuildNamedFunctions();
    int cSame = 0;
    for (int i = 0; i < SPU_SLOT_COUNT; i++)
        cSame += plain[i] == packspuNamedFunctions[i].fn;
    // Slots that keep their pointer are those that do not depend on byte order. Turning an encoder
    // slot into an override raises this number by one.
    EXPECT_EQ(219, cSame) << "the overrides; every encoder slot changes to its byte-swapping form";
    EXPECT_EQ(reinterpret_cast<SPUSlotFunction>(crPackAccumSWAP), packspuNamedFunctions[0].fn);
    // The flag and the table are global, so both are put back before the remaining checks and the
    // teardown.
    pack_spu.needs_swap = 0;
    packspuBuildNamedFunctions();

    EXPECT_EQ(reinterpret_cast<SPUSlotFunction>(packspu_Begin), reinterpret_cast<SPUSlotFunction>(m_gl.Begin));
    EXPECT_EQ(reinterpret_cast<SPUSlotFunction>(packspu_Vertex3f), reinterpret_cast<SPUSlotFunction>(m_gl.Vertex3f));
    EXPECT_EQ(reinterpret_cast<SPUSlotFunction>(packspu_GetIntegerv),
              reinterpret_cast<SPUSlotFunction>(m_gl.GetIntegerv));
    // A call without an override goes straight to its encoder.
    EXPECT_EQ(reinterpret_cast<SPUSlotFunction>(crPackUniform4fv), reinterpret_cast<SPUSlotFunction>(m_gl.Uniform4fv));
}

using PackOverrideDeathTest = PackOverride;

// The unit is started inside each EXPECT_EXIT statement and therefore in the child process alone.
// The parent keeps m_fStarted false, and its teardown has nothing to release.
TEST_F(PackOverrideDeathTest, SwappingConnectionEndsWhereNoSwappedPacketExists)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            start(true);
            GLfloat const v[4] = {};
            m_gl.Uniform4fv(0, 1, v);
        },
        testing::ExitedWithCode(1), "No swap version");
    EXPECT_EXIT(
        {
            start(true);
            GLubyte img[4];
            m_gl.GetCompressedTexImageARB(GL_TEXTURE_2D, 0, img);
        },
        testing::ExitedWithCode(1), "GetCompressedTexImageARB needs to be special cased!");
}

// Client arrays, buffer objects and enables.

TEST_F(PackOverride, TwoSidedLightingEnableBecomesLightModelWithOneWarningEachWay)
{
    start();
    testing::internal::CaptureStderr();
    m_gl.Enable(GL_LIGHT_MODEL_TWO_SIDE);
    // The repeated call must still be sent, but without a second warning. Below, find and rfind
    // returning the same position show that the text occurs exactly once.
    m_gl.Enable(GL_LIGHT_MODEL_TWO_SIDE);
    m_gl.Disable(GL_LIGHT_MODEL_TWO_SIDE);
    m_gl.Disable(GL_LIGHT_MODEL_TWO_SIDE);
    std::string const err = testing::internal::GetCapturedStderr();
    EXPECT_EQ((Calls{"LightModeli 0xb52 1", "LightModeli 0xb52 1", "LightModeli 0xb52 0", "LightModeli 0xb52 0"}),
              sent());
    std::string const on = "glEnable(GL_LIGHT_MODEL_TWO_SIDE) converted to valid glLightModeli(GL_LIGHT_MODEL_TWO_SIDE,1)";
    std::string const off = "glDisable(GL_LIGHT_MODEL_TWO_SIDE) converted to valid glLightModeli(GL_LIGHT_MODEL_TWO_SIDE,0)";
    EXPECT_NE(std::string::npos, err.find(on));
    EXPECT_EQ(err.find(on), err.rfind(on)) << err;
    EXPECT_NE(std::string::npos, err.find(off));
    EXPECT_EQ(err.find(off), err.rfind(off)) << err;
    // Other capabilities pass through as an ordinary Enable.
    m_gl.Enable(GL_BLEND);
    EXPECT_EQ((Calls{"Enable 0xbe2"}), sent());
    EXPECT_TRUE(m_gl.IsEnabled(GL_BLEND));
}

/** Three vertices (x = 1, 2, 3) and three colours (red = 10, 20, 30). */
struct Arrays
{
    GLfloat vertices[9] = {1, 0, 0, 2, 0, 0, 3, 0, 0};
    GLubyte colors[12] = {10, 0, 0, 0, 20, 0, 0, 0, 30, 0, 0, 0};
};

TEST_F(PackOverride, DrawsUseTheHostsArraysOnlyWhenNoArrayIsInClientMemory)
{
    start();
    Arrays const a;
    m_gl.BindBufferARB(GL_ARRAY_BUFFER_ARB, 1);
    m_gl.BufferDataARB(GL_ARRAY_BUFFER_ARB, sizeof(a), &a, GL_STATIC_DRAW_ARB);
    m_gl.VertexPointer(3, GL_FLOAT, 0, nullptr);
    // With a buffer bound the pointer argument is an offset into it: the colours start after nine
    // floats, at byte 36.
    m_gl.ColorPointer(4, GL_UNSIGNED_BYTE, 0, reinterpret_cast<void *>(offsetof(Arrays, colors)));
    m_gl.EnableClientState(GL_VERTEX_ARRAY);
    m_gl.EnableClientState(GL_COLOR_ARRAY);
    sent();
    m_gl.DrawArrays(GL_TRIANGLES, 0, 3);
    EXPECT_EQ((Calls{"DrawArrays 0 3"}), sent());

    // The vertices stay in buffer 1 while the colours move to client memory. One such array is
    // enough for the guest to send the whole draw vertex by vertex.
    m_gl.BindBufferARB(GL_ARRAY_BUFFER_ARB, 0);
    m_gl.ColorPointer(4, GL_UNSIGNED_BYTE, 0, a.colors);
    sent();
    // Elements 1 and 2 give red 20 with x 2 and red 30 with x 3. Each colour precedes its vertex,
    // because a vertex takes the colour current at that moment.
    m_gl.DrawArrays(GL_TRIANGLES, 1, 2);
    EXPECT_EQ((Calls{"Begin", "Color4ub 20", "Vertex3f 2", "Color4ub 30", "Vertex3f 3", "End"}), sent());
}

TEST_F(PackOverride, LockedRangeGoesOutOnceWithTheFirstDrawAndUnlockOnlyAfterIt)
{
    start();
    Arrays const a;
    m_gl.VertexPointer(3, GL_FLOAT, 0, a.vertices);
    m_gl.EnableClientState(GL_VERTEX_ARRAY);
    sent();
    m_gl.LockArraysEXT(0, 3);
    m_gl.UnlockArraysEXT();
    EXPECT_EQ((Calls{}), sent()) << "nothing without a draw in between";

    m_gl.LockArraysEXT(0, 3);
    m_gl.DrawArrays(GL_POINTS, 0, 3);
    // The second draw under the same lock relies on the data already sent, so LockArraysEXT
    // appears only once.
    m_gl.DrawArrays(GL_POINTS, 1, 2);
    m_gl.UnlockArraysEXT();
    EXPECT_EQ((Calls{"LockArraysEXT 0 3", "DrawArrays 0 3", "DrawArrays 1 2", "UnlockArraysEXT"}), sent());

    // ArrayElement counts as a first use of the lock too and sends the locked range ahead of
    // itself.
    m_gl.LockArraysEXT(0, 3);
    m_gl.ArrayElement(2);
    EXPECT_EQ((Calls{"LockArraysEXT 0 3", "ArrayElement 2"}), sent());
    m_gl.UnlockArraysEXT();
    sent();

    // An empty range and a negative start are refused: the arrays stay unlocked, and the draw
    // after the loop goes out as single vertices again.
    int const aBad[][2] = {{0, 0}, {-1, 5}};
    for (auto const &bad : aBad)
    {
        m_gl.LockArraysEXT(bad[0], bad[1]);
        EXPECT_FALSE(ctx()->client.array.locked);
    }
    m_gl.DrawArrays(GL_POINTS, 0, 1);
    EXPECT_EQ((Calls{"Begin", "Vertex3f 1", "End"}), sent()) << "still client arrays";
}

TEST_F(PackOverride, MultiDrawDecidesEachPrimitiveAndSkipsEmptyOnes)
{
    start();
    Arrays const a;
    m_gl.VertexPointer(3, GL_FLOAT, 0, a.vertices);
    m_gl.EnableClientState(GL_VERTEX_ARRAY);
    sent();
    // Entries 1 and 2 have counts 0 and -2 and produce nothing. Entry 3 starts at element 2, whose
    // x is 3.
    GLint const first[4] = {0, 0, 0, 2};
    GLsizei const count[4] = {1, 0, -2, 1};
    m_gl.MultiDrawArraysEXT(GL_POINTS, first, count, 4);
    EXPECT_EQ((Calls{"Begin", "Vertex3f 1", "End", "Begin", "Vertex3f 3", "End"}), sent());
    // Under a lock the same skipping applies, and the locked range is sent once before the first
    // primitive that is drawn.
    m_gl.LockArraysEXT(0, 3);
    GLsizei const counts[4] = {3, 0, -2, 1};
    m_gl.MultiDrawArraysEXT(GL_POINTS, first, counts, 4);
    EXPECT_EQ((Calls{"LockArraysEXT 0 3", "DrawArrays 0 3", "DrawArrays 2 1"}), sent());
}

TEST_F(PackOverride, MapHandsOutTheCopyAndUnmapResendsTheWholeBuffer)
{
    start();
    GLubyte const data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    m_gl.BindBufferARB(GL_ARRAY_BUFFER_ARB, 3);
    m_gl.BufferDataARB(GL_ARRAY_BUFFER_ARB, 8, data, GL_DYNAMIC_DRAW_ARB);
    sent();
    // An unchanged message count shows only that nothing left the guest. The empty sent() after
    // the queries shows that nothing was left waiting in the pack buffer either.
    int const cMessages = g_host.cMessages;
    auto *p = static_cast<GLubyte *>(m_gl.MapBufferARB(GL_ARRAY_BUFFER_ARB, GL_READ_WRITE_ARB));
    ASSERT_NE(nullptr, p);
    EXPECT_EQ(cMessages, g_host.cMessages) << "no host traffic";
    EXPECT_EQ(0, memcmp(p, data, 8));
    GLvoid *pointer = nullptr;
    m_gl.GetBufferPointervARB(GL_ARRAY_BUFFER_ARB, GL_BUFFER_MAP_POINTER_ARB, &pointer);
    EXPECT_EQ(p, pointer);
    GLint size = 0;
    m_gl.GetBufferParameterivARB(GL_ARRAY_BUFFER_ARB, GL_BUFFER_SIZE_ARB, &size);
    EXPECT_EQ(8, size);
    EXPECT_EQ((Calls{}), sent()) << "local queries";
    // The guest cannot tell which bytes were written through the pointer, so all 8 go out again,
    // with the usage given at creation, 0x88e8 for GL_DYNAMIC_DRAW_ARB.
    EXPECT_EQ(GL_TRUE, m_gl.UnmapBufferARB(GL_ARRAY_BUFFER_ARB));
    EXPECT_EQ((Calls{"BufferDataARB 8 0x88e8"}), sent());
    EXPECT_EQ(GL_TRUE, m_gl.UnmapBufferARB(GL_ARRAY_BUFFER_ARB)) << "not mapped";
    EXPECT_EQ((Calls{}), sent());
}

TEST_F(PackOverride, ReadsOfABufferOnceBoundForPackingAskTheHostUnlessWriteOnly)
{
    start();
    m_gl.BindBufferARB(GL_PIXEL_PACK_BUFFER_ARB, 4);
    m_gl.BufferDataARB(GL_PIXEL_PACK_BUFFER_ARB, 4, nullptr, GL_STREAM_READ_ARB);
    // Having been bound for packing stays with the buffer after it is unbound. The host may have
    // written pixels into it, so the guest's copy can be out of date for reading.
    m_gl.BindBufferARB(GL_PIXEL_PACK_BUFFER_ARB, 0);
    m_gl.BindBufferARB(GL_ARRAY_BUFFER_ARB, 4);
    // Four bytes, the size of the buffer, because mapping for reading fetches all of it.
    g_host.answer = {9, 8, 7, 6};
    int const cRoundTrips = g_host.cRoundTrips;
    auto *p = static_cast<GLubyte *>(m_gl.MapBufferARB(GL_ARRAY_BUFFER_ARB, GL_READ_ONLY_ARB));
    ASSERT_NE(nullptr, p);
    EXPECT_EQ(cRoundTrips + 1, g_host.cRoundTrips);
    EXPECT_EQ((Bytes{9, 8, 7, 6}), Bytes(p, p + 4));
    m_gl.UnmapBufferARB(GL_ARRAY_BUFFER_ARB);
    // A write-only mapping needs no current contents, which saves the round trip.
    ASSERT_NE(nullptr, m_gl.MapBufferARB(GL_ARRAY_BUFFER_ARB, GL_WRITE_ONLY_ARB));
    EXPECT_EQ(cRoundTrips + 1, g_host.cRoundTrips) << "write-only: no read";
    m_gl.UnmapBufferARB(GL_ARRAY_BUFFER_ARB);
    GLubyte out[2] = {};
    g_host.answer = {5, 4};
    m_gl.GetBufferSubDataARB(GL_ARRAY_BUFFER_ARB, 1, 2, out);
    EXPECT_EQ((Bytes{5, 4}), Bytes(out, out + 2));
}

TEST_F(PackOverride, PointersAreOnlyRecordedWithoutBufferObjects)
{
    start();
    // Changes the tracked flag directly. With it off the pointer is kept for GetPointerv but no
    // VertexPointer packet is sent.
    ctx()->extensions.ARB_vertex_buffer_object = 0;
    GLfloat v[3];
    m_gl.VertexPointer(3, GL_FLOAT, 0, v);
    GLvoid *pointer = nullptr;
    m_gl.GetPointerv(GL_VERTEX_ARRAY_POINTER, &pointer);
    EXPECT_EQ(static_cast<void *>(v), pointer);
    EXPECT_EQ((Calls{}), sent());
    ctx()->extensions.ARB_vertex_buffer_object = 1;
    m_gl.VertexPointer(3, GL_FLOAT, 0, v);
    EXPECT_EQ((Calls{"VertexPointer"}), sent());
}

// Pixels, textures, framebuffer objects and programs.

struct TexImageCase
{
    GLint internalFormat;
    GLenum format, type;
    // With an unpack buffer bound a null pointer is offset 0 into that buffer, so the call does
    // carry data although fPixels is false.
    bool fPixels, fUnpackBuffer;
    const char *sent; ///< the packet, or null when the call is dropped
};

TEST_F(PackOverride, TexImage2DSendsAcceptedValuesReplacesThemWithoutDataAndDropsThemWithData)
{
    // Without data there are no pixels to misread, so an unaccepted value is replaced: formats
    // become 1908 and a type becomes 1401. Each value is judged alone: the last row changes 804E
    // but keeps format 1907. With data the call is dropped.
    static const TexImageCase s_aCases[] = {
        {GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, true, false, "TexImage2D 8058 1908 1401"},
        {0x8D70, 0x8D99, GL_UNSIGNED_INT, false, false, "TexImage2D 1908 1908 1405"},
        {0x8D70, 0x8D99, GL_UNSIGNED_INT, true, false, nullptr},
        {GL_RGBA, GL_RGBA, GL_HALF_FLOAT, false, false, "TexImage2D 1908 1908 1401"},
        {GL_RGBA, GL_STENCIL_INDEX, GL_UNSIGNED_BYTE, false, false, "TexImage2D 1908 1908 1401"},
        {GL_RGBA, GL_RGBA, GL_HALF_FLOAT, false, true, nullptr},
        {0x804E, GL_RGB, GL_UNSIGNED_BYTE, false, false, "TexImage2D 1908 1907 1401"},
    };
    start();
    GLubyte pixels[4] = {};
    for (const TexImageCase &c : s_aCases)
    {
        SCOPED_TRACE(testing::Message() << std::hex << c.internalFormat << " " << c.format << " " << c.type);
        // Binding 0 in the other rows also undoes the binding left by the row before.
        m_gl.BindBufferARB(GL_PIXEL_UNPACK_BUFFER_ARB, c.fUnpackBuffer ? 6 : 0);
        testing::internal::CaptureStderr();
        m_gl.TexImage2D(GL_TEXTURE_2D, 0, c.internalFormat, 1, 1, 0, c.format, c.type, c.fPixels ? pixels : nullptr);
        std::string const err = testing::internal::GetCapturedStderr();
        char szWarning[128];
        snprintf(szWarning, sizeof(szWarning), "packspu_TexImage2D invalid internalFormat(%x)/format(%x)/type(%x)",
                 unsigned(c.internalFormat), c.format, c.type);
        EXPECT_EQ(c.sent ? Calls{c.sent} : Calls{}, sent());
        // The warning must appear exactly when the call is dropped; a replacement does not print
        // it.
        EXPECT_EQ(!c.sent, err.find(szWarning) != std::string::npos) << err;
    }
}

TEST_F(PackOverride, TexSubImage2DChecksWhatTexSubImage3DDoesNot)
{
    start();
    // Both calls pass GL_HALF_FLOAT. The 2D form is dropped, and the 3D form sends it as it is.
    m_gl.TexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 1, 1, GL_RGBA, GL_HALF_FLOAT, nullptr);
    m_gl.TexSubImage3D(GL_TEXTURE_3D, 0, 0, 0, 0, 1, 1, 1, GL_RGBA, GL_HALF_FLOAT, nullptr);
    EXPECT_EQ((Calls{"TexSubImage3D"}), sent());
}

TEST_F(PackOverride, ReadPixelsWaitsForItsReplyUnlessNoneWillCome)
{
    start();
    // Three RGB pixels take 9 bytes, and alignment 4 pads each row to 12, which gives the array
    // its row size.
    m_gl.PixelStorei(GL_PACK_ALIGNMENT, 4);
    GLubyte pixels[2][12];
    memset(pixels, 0xEE, sizeof(pixels));
    m_gl.ReadPixels(0, 0, 3, 2, GL_RGB, GL_UNSIGNED_BYTE, pixels);
    EXPECT_EQ(0, pack_spu.read_pixels_pending);
    // Looks at g_host.calls directly, since sent() would flush and so hide whether ReadPixels had
    // done it itself.
    EXPECT_EQ((Calls{"ReadPixels 3 2"}), g_host.calls) << "sent and answered before the call returns";
    EXPECT_EQ(0x10, pixels[0][0]);
    EXPECT_EQ(0x18, pixels[0][8]);
    EXPECT_EQ(0xEE, pixels[0][9]) << "the alignment's padding is left alone";
    EXPECT_EQ(0x50, pixels[1][0]);
    g_host.calls.clear();

    m_gl.ReadPixels(0, 0, 1, 1, GL_COLOR_INDEX, GL_BITMAP, pixels);
    EXPECT_EQ((Calls{}), sent()) << "no pixel size: nothing is sent";
    m_gl.BindBufferARB(GL_PIXEL_PACK_BUFFER_ARB, 2);
    g_host.fReadPixelsReply = false;
    // Null is offset 0 in the bound pack buffer. No reply will come, so the pending count must not
    // stay raised, and the packet waits in the pack buffer until the flush in sent().
    m_gl.ReadPixels(0, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    EXPECT_EQ((Calls{}), g_host.calls) << "the host writes into the buffer; nothing is awaited";
    EXPECT_EQ(0, pack_spu.read_pixels_pending);
    EXPECT_EQ((Calls{"ReadPixels 1 1"}), sent());
}

TEST_F(PackOverride, PixelStoreStaysOnTheGuestAndDrawPixelsTravelsTightlyPacked)
{
    start();
    m_gl.PixelStorei(GL_UNPACK_ALIGNMENT, 4);
    EXPECT_EQ((Calls{}), sent());
    // Two rows of three RGB pixels, each row padded to 12 bytes.
    GLubyte const image[24] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 0xAA, 0xAA, 0xAA, 11, 12, 13, 14, 15, 16, 17, 18, 19};
    // The rows travel as 2 * 9 = 18 bytes. The 0xAA bytes that pad the first row would show in the
    // recorded text if they were sent.
    m_gl.DrawPixels(3, 2, GL_RGB, GL_UNSIGNED_BYTE, image);
    EXPECT_EQ((Calls{"DrawPixels 1 2 3 4 5 6 7 8 9 11 12 13 14 15 16 17 18 19"}), sent());
}

TEST_F(PackOverride, UniformLocationsAreFetchedOncePerProgramAndLink)
{
    start();
    GLuint const program = m_gl.CreateProgram();
    EXPECT_EQ(5u, program);
    // One uniform "color" at location 7.
    Bytes list = u32s({1, 7, 5});
    list.insert(list.end(), {'c', 'o', 'l', 'o', 'r'});
    // The block is a byte count followed by the list: count 1, location 7, name length 5 and the
    // name without a closing zero, 12 + 5 = 17 bytes.
    g_host.answer = u32s({uint32_t(list.size())});
    g_host.answer.insert(g_host.answer.end(), list.begin(), list.end());
    int const cRoundTrips = g_host.cRoundTrips;
    EXPECT_EQ(7, m_gl.GetUniformLocation(program, "color"));
    // A name that is not in the list is also answered from the cached list, so both lookups
    // together cost one round trip.
    EXPECT_EQ(-1, m_gl.GetUniformLocation(program, "colour"));
    EXPECT_EQ(cRoundTrips + 1, g_host.cRoundTrips);
    m_gl.LinkProgram(program);
    EXPECT_EQ(7, m_gl.GetUniformLocation(program, "color"));
    EXPECT_EQ(cRoundTrips + 2, g_host.cRoundTrips) << "a link drops the list";
    EXPECT_EQ(-1, m_gl.GetUniformLocation(99, "color")) << "unknown program";
}

TEST_F(PackOverride, UniformListIsNotReadPastItsBlock)
{
    start();
    GLuint const program = m_gl.CreateProgram();
    // A count far beyond the block, and a byte count beyond it too.
    Bytes list = u32s({0x10000, 3, 1});
    list.push_back('a');
    // The list names 0x10000 entries but holds one complete entry, "a" at location 3. The answer
    // is still -1 and not 3, because a list that runs out is discarded as a whole.
    g_host.answer = u32s({0x7FFFFFFFu});
    g_host.answer.insert(g_host.answer.end(), list.begin(), list.end());
    // The list runs out at the block's end: nothing is cached, and the answer is -1.
    EXPECT_EQ(-1, m_gl.GetUniformLocation(program, "a"));
}

TEST_F(PackOverride, FramebufferStatusIsAskedWhileNoneCanBeCached)
{
    start();
    g_host.status = GL_FRAMEBUFFER_COMPLETE_EXT;
    EXPECT_EQ(GLenum(GL_FRAMEBUFFER_COMPLETE_EXT), m_gl.CheckFramebufferStatusEXT(GL_FRAMEBUFFER_EXT));
    EXPECT_EQ(GLenum(GL_FRAMEBUFFER_COMPLETE_EXT), m_gl.CheckFramebufferStatusEXT(GL_FRAMEBUFFER_EXT));
    // start() set the counter to zero, so each of the two queries went to the host.
    EXPECT_EQ(2, g_host.cRoundTrips) << "no framebuffer bound";
    m_gl.BindFramebufferEXT(GL_FRAMEBUFFER_EXT, 1);
    m_gl.CheckFramebufferStatusEXT(GL_FRAMEBUFFER_EXT);
    // Answered from the status stored by the call before it, which brings the total to 3 and not
    // 4.
    m_gl.CheckFramebufferStatusEXT(GL_FRAMEBUFFER_EXT);
    EXPECT_EQ(3, g_host.cRoundTrips) << "cached for the bound framebuffer";
}

TEST_F(PackOverride, ShaderTextsAreCopiedAsEachQueryDefines)
{
    start();
    g_host.answer = textBlock("abc");
    char source[8];
    memset(source, 'x', sizeof(source));
    GLsizei length = -1;
    m_gl.GetShaderSource(1, sizeof(source), &length, source);
    EXPECT_EQ(3, length);
    EXPECT_STREQ("abc", source) << "terminated";

    memset(source, 'x', sizeof(source));
    // A null length pointer is accepted. The fourth character is still the x written beforehand,
    // so no closing zero was stored.
    m_gl.GetProgramInfoLog(1, sizeof(source), nullptr, source);
    EXPECT_EQ("abcx", std::string(source, 4)) << "the text alone";

    g_host.answer = textBlock("abcdefghij");
    memset(source, 'x', sizeof(source));
    // The text block is 15 bytes and the host cuts it to 4 + 4 = 8, yet its length field still
    // says 10. The guest must limit the copy to the 4 bytes of the buffer, which leaves no room
    // for a closing zero.
    m_gl.GetShaderSource(1, 4, &length, source);
    EXPECT_EQ("abcdx", std::string(source, 5)) << "never past the buffer";

    int const cRoundTrips = g_host.cRoundTrips;
    GLint size = -5;
    GLenum type = 0x1234;
    // Without a place for the name the call ends on the guest: no packet goes out, and size and
    // type keep the values set above.
    m_gl.GetActiveUniform(1, 0, 8, &length, &size, &type, nullptr);
    EXPECT_EQ(cRoundTrips, g_host.cRoundTrips);
    EXPECT_EQ(-5, size);
    EXPECT_EQ(GLenum(0x1234), type);
    EXPECT_EQ((Calls{}), sent());
}

} // namespace packspu_override_test
