// The pack unit's code over a scripted connection: a devnull connection whose send keeps
// every message and answers round trips at once through the unit's receive callback, as a
// host would. Tests choose whether it is an actual network, swaps bytes or has a Barf.
#include "packspu-fixture.h"

#include "cr_glstate.h"
#include "cr_opcodes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <future>
#include <thread>
#include <vector>

namespace packspu_test {

using Bytes = std::vector<unsigned char>;

struct Script
{
    bool fNetwork = true;
    bool fSwap = false;
    bool fBarf = false;
    uint32_t cbBuffer = 0;            ///< the connection's buffer size and mtu, when not 0
    std::vector<Bytes> sent;          ///< every message, in order
    std::vector<bool> barfed;         ///< whether it went through Barf
    std::deque<Bytes> answers;        ///< readback answers, in order (4 zero bytes when none)
    int cRoundTrips = 0;
};
Script g_script;

uint32_t wire(uint32_t u)
{
    return g_script.fSwap ? __builtin_bswap32(u) : u;
}

void reply(CRConnection *conn, const unsigned char *wb, const unsigned char *answerPtr)
{
    g_script.cRoundTrips++;
    if (!answerPtr)
    {
        CRMessageWriteback msg{};
        msg.header.type = CR_MESSAGE_WRITEBACK;
        memcpy(&msg.writeback_ptr, wb, 8);
        packspu_receive(conn, reinterpret_cast<CRMessage *>(&msg), sizeof(msg));
        return;
    }
    Bytes msg(sizeof(CRMessageReadback));
    auto *rb = reinterpret_cast<CRMessageReadback *>(msg.data());
    rb->header.type = CR_MESSAGE_READBACK;
    memcpy(&rb->writeback_ptr, wb, 8);
    memcpy(&rb->readback_ptr, answerPtr, 8);
    Bytes value = g_script.answers.empty() ? Bytes(4) : g_script.answers.front();
    if (!g_script.answers.empty())
        g_script.answers.pop_front();
    msg.insert(msg.end(), value.begin(), value.end());
    packspu_receive(conn, reinterpret_cast<CRMessage *>(msg.data()), static_cast<uint32_t>(msg.size()));
}

/** Walks the packets as a host would and answers the writebacks and the queries the tests use. */
void answer(CRConnection *conn, const unsigned char *pb, uint32_t len)
{
    static const uint32_t s_aQueries[] = {
        CR_CREATECONTEXT_SUBOPCODE, CR_WINDOWCREATE_SUBOPCODE, CR_GETSTRING_SUBOPCODE, CR_GETINTEGERV_SUBOPCODE,
        CR_GETFLOATV_SUBOPCODE, CR_GETDOUBLEV_SUBOPCODE, CR_GETCLIPPLANE_SUBOPCODE, CR_GENTEXTURES_SUBOPCODE,
        CR_GENBUFFERSARB_SUBOPCODE, CR_ISTEXTURE_SUBOPCODE, CR_ARETEXTURESRESIDENT_SUBOPCODE, CR_GETLIGHTFV_SUBOPCODE};
    uint32_t n;
    memcpy(&n, pb + 8, 4);
    n = wire(n);
    const unsigned char *op = pb + 12 + ((n + 3) & ~3u) - 1;
    const unsigned char *p = pb + 12 + ((n + 3) & ~3u);
    for (uint32_t i = 0; i < n && p < pb + len; i++, op--)
    {
        if (*op != CR_EXTENDED_OPCODE)
        {
            // The few main opcodes the tests pack: 4 bytes but for the vertices.
            p += *op == CR_VERTEX3F_OPCODE ? 12 : *op == CR_VERTEX2F_OPCODE ? 8 : 4;
            continue;
        }
        uint32_t cb, sub;
        memcpy(&cb, p, 4);
        memcpy(&sub, p + 4, 4);
        cb = wire(cb);
        sub = wire(sub);
        if (sub == CR_WRITEBACK_SUBOPCODE)
            reply(conn, p + 8, nullptr);
        else
            for (uint32_t q : s_aQueries)
                if (q == sub)
                    reply(conn, p + cb - 8, p + cb - 16);
        p += cb;
    }
}

void keep(CRConnection *conn, void **bufp, const void *start, uint32_t len, bool fBarf)
{
    auto *pb = static_cast<const unsigned char *>(start);
    g_script.sent.emplace_back(pb, pb + len);
    g_script.barfed.push_back(fBarf);
    if (g_script.fNetwork)
        answer(conn, pb, len);
    if (bufp)
    {
        conn->Free(conn, *bufp);
        *bufp = nullptr;
    }
}

void scriptedSend(CRConnection *conn, void **bufp, const void *start, uint32_t len)
{
    keep(conn, bufp, start, len, false);
}

void scriptedBarf(CRConnection *conn, void **bufp, const void *start, uint32_t len)
{
    keep(conn, bufp, start, len, true);
}

void scriptConnection(CRConnection *conn)
{
    conn->actual_network = g_script.fNetwork;
    conn->swap = g_script.fSwap;
    conn->Send = scriptedSend;
    conn->Barf = g_script.fBarf ? scriptedBarf : nullptr;
    if (g_script.cbBuffer)
        conn->buffer_size = conn->mtu = g_script.cbBuffer;
}

/** The opcodes of a message, first packet first. */
Bytes opcodesOf(const Bytes &msg)
{
    uint32_t n;
    memcpy(&n, msg.data() + 8, 4);
    n = wire(n);
    uint32_t const pad = ((n + 3) & ~3u) - n;
    Bytes ops(msg.begin() + 12 + pad, msg.begin() + 12 + pad + n);
    return Bytes(ops.rbegin(), ops.rend());
}

class PackUnit : public PackspuFixture
{
protected:
    void start(bool fNetwork = true, bool fSwap = false, bool fBarf = false, uint32_t cbBuffer = 0)
    {
        g_script = Script{};
        g_script.fNetwork = fNetwork;
        g_script.fSwap = fSwap;
        g_script.fBarf = fBarf;
        g_script.cbBuffer = cbBuffer;
        startUnit(scriptConnection);
    }
};

TEST_F(PackUnit, EntryPointDescribesTheUnit)
{
    const char *name, *super;
    SPUInitFuncPtr init;
    SPUSelfDispatchFuncPtr self;
    SPUCleanupFuncPtr cleanup;
    const SPUOptions *options;
    int flags;
    ASSERT_EQ(1, SPULoad(&name, &super, &init, &self, &cleanup, &options, &flags));
    EXPECT_STREQ("pack", name);
    EXPECT_EQ(nullptr, super);
    EXPECT_EQ(7, flags);
    EXPECT_STREQ("emit_GATHER_POST_SWAPBUFFERS", options[0].name);
    EXPECT_STREQ("0", options[0].defaultValue);
    EXPECT_STREQ("swapbuffer_sync", options[1].name);
    EXPECT_STREQ("1", options[1].defaultValue);
    EXPECT_EQ(nullptr, options[2].name);
    EXPECT_EQ(382u, packspuNumValuesEntries());
}

TEST_F(PackUnit, ContextsTakeTheLowestFreeSlotAndPassTheSharedHostId)
{
    start();
    g_script.answers = {Bytes{11, 0, 0, 0}, Bytes{12, 0, 0, 0}, Bytes{13, 0, 0, 0}, Bytes{14, 0, 0, 0}};
    EXPECT_EQ(3000, m_gl.CreateContext("dpy", 0, 0));
    m_gl.DestroyContext(3000);
    EXPECT_EQ(3000, m_gl.CreateContext("dpy", 0, 0));
    EXPECT_EQ(1, pack_spu.numContexts);
    EXPECT_EQ(12, pack_spu.context[0].server_ctx);

    // The share argument reaches the host as the slot's host id, a reduced id, or as it is.
    struct { GLint share; int32_t expected; } const cases[] = {{3000, 12}, {5, -2995}, {0, 0}};
    for (auto const &c : cases)
    {
        g_script.sent.clear();
        m_gl.CreateContext("dpy", 0, c.share);
        ASSERT_FALSE(g_script.sent.empty());
        const Bytes &msg = g_script.sent.back();
        int32_t share;
        memcpy(&share, msg.data() + msg.size() - 20, 4);
        EXPECT_EQ(c.expected, share) << c.share;
    }
}

TEST_F(PackUnit, RefusedContextWarnsAndUsesNoSlot)
{
    start();
    g_script.answers = {Bytes{0xFF, 0xFF, 0xFF, 0xFF}};
    testing::internal::CaptureStderr();
    EXPECT_EQ(-1, m_gl.CreateContext("dpy", 0, 0));
    EXPECT_NE(std::string::npos, testing::internal::GetCapturedStderr().find("Failure in packspu_CreateContext"));
    EXPECT_EQ(0, pack_spu.numContexts);
}

TEST_F(PackUnit, WithoutNetworkContextsAre5000AndWindowsCount)
{
    start(false);
    EXPECT_EQ(3000, m_gl.CreateContext("dpy", 0, 0));
    EXPECT_EQ(5000, pack_spu.context[0].server_ctx);
    GLint const first = m_gl.WindowCreate("dpy", 0);
    EXPECT_EQ(first + 1, m_gl.WindowCreate("dpy", 0));
    EXPECT_EQ(first + 2, m_gl.WindowCreate("dpy", 0));
}

TEST_F(PackUnit, MakeCurrentWithoutContextPacksHostContextZero)
{
    start();
    g_script.answers = {Bytes{9, 0, 0, 0}};
    GLint const ctx = m_gl.CreateContext("dpy", 0, 0);
    m_gl.MakeCurrent(1, 2, ctx);
    EXPECT_EQ(&pack_spu.context[0], packspuThread()->current_context);
    m_gl.MakeCurrent(1, 2, 0);
    EXPECT_EQ(nullptr, packspuThread()->current_context);
    g_script.sent.clear();
    flush();
    ASSERT_EQ(1u, g_script.sent.size());
    const Bytes &msg = g_script.sent[0];
    EXPECT_EQ((Bytes{CR_EXTENDED_OPCODE, CR_EXTENDED_OPCODE}), opcodesOf(msg));
    int32_t words[3];
    memcpy(words, msg.data() + msg.size() - 12, 12);
    EXPECT_EQ(1, words[0]);
    EXPECT_EQ(2, words[1]);
    EXPECT_EQ(0, words[2]);
}

TEST_F(PackUnit, FlushSendsOneOpcodeMessageAndNothingWhenEmpty)
{
    start();
    flush();
    void *block = packspuThread()->mainBuffer.pack;
    flush();
    EXPECT_TRUE(g_script.sent.empty());
    EXPECT_EQ(block, packspuThread()->mainBuffer.pack);

    m_gl.Color3ub(1, 2, 3);
    flush();
    ASSERT_EQ(1u, g_script.sent.size());
    const Bytes &msg = g_script.sent[0];
    ASSERT_EQ(20u, msg.size());
    uint32_t type, count;
    memcpy(&type, msg.data(), 4);
    memcpy(&count, msg.data() + 8, 4);
    EXPECT_EQ(uint32_t(CR_MESSAGE_OPCODES), type);
    EXPECT_EQ(1u, count);
    EXPECT_EQ(16, msg[15]);
    EXPECT_EQ((Bytes{1, 2, 3}), Bytes(msg.begin() + 16, msg.begin() + 19));
}

TEST_F(PackUnit, HugePacketLeavesAloneBeforeLaterPackets)
{
    start(false);
    m_gl.Color3ub(1, 2, 3);
    uint32_t const cbHuge = 6 * 1024 * 1024;
    auto *packet = static_cast<unsigned char *>(crPackAlloc(cbHuge));
    uint32_t len;
    memcpy(&len, packet - 4, 4);
    crHugePacket(CR_EXTENDED_OPCODE, packet);
    crPackFree(packet);
    m_gl.Color3ub(4, 5, 6);
    flush();
    // What was packed before goes first, then the huge packet alone, then what follows.
    ASSERT_EQ(3u, g_script.sent.size());
    EXPECT_EQ(20u, g_script.sent[0].size());
    EXPECT_EQ(len + 16, g_script.sent[1].size());
    EXPECT_EQ(CR_EXTENDED_OPCODE, g_script.sent[1][15]);
    EXPECT_EQ(4, g_script.sent[2][16]);
}

TEST_F(PackUnit, ReceiveAppliesWritebackReadbackAndReadPixels)
{
    start();
    int flag = 1;
    uint64_t answer = 0;
    Bytes msg(sizeof(CRMessageReadback) + 8, 0xAB);
    auto *rb = reinterpret_cast<CRMessageReadback *>(msg.data());
    rb->header.type = CR_MESSAGE_READBACK;
    crNetworkPointerWrite(&rb->writeback_ptr, &flag);
    crNetworkPointerWrite(&rb->readback_ptr, &answer);
    EXPECT_EQ(1, packspu_receive(nullptr, reinterpret_cast<CRMessage *>(msg.data()), uint32_t(msg.size())));
    EXPECT_EQ(0, flag);
    EXPECT_EQ(0xABABABABABABABABull, answer);

    unsigned char pixels[4] = {};
    Bytes rp(sizeof(CRMessageReadPixels) + 4, 0x5A);
    auto *prp = reinterpret_cast<CRMessageReadPixels *>(rp.data());
    memset(prp, 0, sizeof(*prp));
    prp->header.type = CR_MESSAGE_READ_PIXELS;
    prp->width = prp->height = 1;
    prp->alignment = 1;
    prp->format = GL_RGBA;
    prp->type = GL_UNSIGNED_BYTE;
    crNetworkPointerWrite(&prp->pixels, pixels);
    pack_spu.read_pixels_pending = 1;
    EXPECT_EQ(1, packspu_receive(nullptr, reinterpret_cast<CRMessage *>(rp.data()), uint32_t(rp.size())));
    EXPECT_EQ(0, pack_spu.read_pixels_pending);
    EXPECT_EQ(0x5A, pixels[3]);

    CRMessageHeader other{CR_MESSAGE_OPCODES, 0};
    EXPECT_EQ(0, packspu_receive(nullptr, reinterpret_cast<CRMessage *>(&other), sizeof(other)));
}

TEST_F(PackUnit, FinishWithoutNetworkLeavesThePacketInTheBuffer)
{
    start(false);
    m_gl.Finish();
    EXPECT_TRUE(g_script.sent.empty());
    flush();
    ASSERT_EQ(1u, g_script.sent.size());
    EXPECT_EQ((Bytes{CR_FINISH_OPCODE}), opcodesOf(g_script.sent[0]));
}

TEST_F(PackUnit, FinishAndFlushWaitForTheHost)
{
    start();
    m_gl.Finish();
    m_gl.Flush();
    ASSERT_EQ(2u, g_script.sent.size());
    EXPECT_EQ((Bytes{CR_FINISH_OPCODE, CR_EXTENDED_OPCODE}), opcodesOf(g_script.sent[0]));
    EXPECT_EQ((Bytes{CR_FLUSH_OPCODE, CR_EXTENDED_OPCODE}), opcodesOf(g_script.sent[1]));
    EXPECT_EQ(2, g_script.cRoundTrips);
}

TEST_F(PackUnit, SwapBufferSyncRunsOneFrameAhead)
{
    start();
    pack_spu.swapbuffer_sync = 1;
    PackThread *thread = packspuThread();
    m_gl.SwapBuffers(1, 0);   // arms a writeback that travels with the next flush
    EXPECT_EQ(1, thread->writeback);
    EXPECT_EQ(0, g_script.cRoundTrips);
    ASSERT_EQ(1u, g_script.sent.size());
    m_gl.SwapBuffers(1, 0);   // the scripted host answers it at once, so a new one is armed
    EXPECT_EQ(1, g_script.cRoundTrips);
    EXPECT_EQ(1, thread->writeback);
    EXPECT_EQ((Bytes{CR_EXTENDED_OPCODE, CR_EXTENDED_OPCODE}), opcodesOf(g_script.sent[1]));

    pack_spu.swapbuffer_sync = 0;
    pack_spu.emit_GATHER_POST_SWAPBUFFERS = 1;
    m_gl.SwapBuffers(1, 0);   // the armed writeback goes; the parameter stays in the buffer
    EXPECT_EQ(2, g_script.cRoundTrips);
    flush();
    EXPECT_EQ((Bytes{CR_EXTENDED_OPCODE}), opcodesOf(g_script.sent.back()));
}

TEST_F(PackUnit, InjectThreadFlushesEveryOtherThreadFirst)
{
    start();
    PackThread *self = packspuThread();
    // A second packing thread's record, made here and the calling thread's own given back.
    PackThread *other = packspuNewThread(4242);
    crSetTSD(&g_packspuThreadKey, self);
    crPackSetContext(self->packer);
    m_gl.Color3ub(1, 2, 3);

    // The inject client id is cleared unless a thread of the process owns that client.
    struct { uint32_t idOwned, idInject, idAfter; } const cases[] = {{0, 77, 0}, {77, 77, 77}};
    for (auto const &c : cases)
    {
        g_script.sent.clear();
        g_script.cRoundTrips = 0;
        other->netServer.conn->u32HgcmClientID = c.idOwned;
        uint32_t idAfter = 1;
        std::thread([&] {
            QuilPackSetInjectThread();
            PackThread *inject = packspuThread();
            EXPECT_TRUE(inject->bInjectThread);
            EXPECT_EQ(0x10000, inject->netServer.buffer_size);
            inject->netServer.conn->u32InjectClientID = c.idInject;
            m_gl.Flush();
            idAfter = inject->netServer.conn->u32InjectClientID;
        }).join();
        EXPECT_EQ(c.idAfter, idAfter);
        EXPECT_EQ(3, g_script.cRoundTrips);
        ASSERT_EQ(3u, g_script.sent.size());
        if (c.idOwned == 0)
        {
            EXPECT_EQ((Bytes{16, CR_EXTENDED_OPCODE}), opcodesOf(g_script.sent[0])) << "this thread's commands first";
        }
        EXPECT_EQ((Bytes{CR_EXTENDED_OPCODE}), opcodesOf(g_script.sent[1]));
        EXPECT_EQ((Bytes{CR_EXTENDED_OPCODE}), opcodesOf(g_script.sent[2]));
    }
}

TEST_F(PackUnit, LockedArraysReachTheHostBeforeTheFirstBegin)
{
    start(false);
    GLint const ctx = m_gl.CreateContext("dpy", 0, 0);
    m_gl.MakeCurrent(1, 0, ctx);
    ASSERT_TRUE(crStateGetCurrent()->extensions.ARB_vertex_buffer_object);
    crStateLockArraysEXT(2, 5);
    flush();
    g_script.sent.clear();
    for (int i = 0; i < 2; i++)
    {
        m_gl.Begin(GL_POINTS);
        m_gl.End();
    }
    flush();
    ASSERT_EQ(1u, g_script.sent.size());
    EXPECT_EQ((Bytes{CR_EXTENDED_OPCODE, CR_BEGIN_OPCODE, CR_END_OPCODE, CR_BEGIN_OPCODE, CR_END_OPCODE}),
              opcodesOf(g_script.sent[0]));
    EXPECT_TRUE(crStateGetCurrent()->client.array.synced);
}

TEST_F(PackUnit, PerContextStringsNeedACurrentContext)
{
    start();
    g_script.sent.clear();
    EXPECT_EQ(nullptr, m_gl.GetString(GL_VERSION));
    EXPECT_EQ(nullptr, m_gl.GetString(0x8B24));
    EXPECT_TRUE(g_script.sent.empty()) << "no round trip";
    EXPECT_STREQ(reinterpret_cast<const char *>(crStateGetString(GL_RENDERER)),
                 reinterpret_cast<const char *>(m_gl.GetString(GL_RENDERER)));
}

TEST_F(PackUnit, DestroyFromAThreadThatNeverPackedOnlyWarns)
{
    start();
    GLint const ctx = m_gl.CreateContext("dpy", 0, 0);
    std::string text;
    std::thread([&] {
        testing::internal::CaptureStderr();
        m_gl.DestroyContext(ctx);
        text = testing::internal::GetCapturedStderr();
    }).join();
    EXPECT_NE(std::string::npos, text.find("destroyed by a thread that never packed")) << text;
    EXPECT_NE(nullptr, pack_spu.context[0].clientState);
}

TEST_F(PackUnit, GatherParameterSendsOnlyTheGatherMessage)
{
    start(false);
    m_gl.Color3ub(1, 2, 3);
    GLint const values[2] = {1, 2};
    m_gl.VonnetParametervCR(0x8B09, GL_INT, 2, values);
    ASSERT_EQ(2u, g_script.sent.size());
    EXPECT_EQ(20u, g_script.sent[0].size());
    const Bytes &gather = g_script.sent[1];
    ASSERT_EQ(16u, gather.size());
    uint32_t words[3];
    memcpy(words, gather.data(), 12);
    EXPECT_EQ(uint32_t(CR_MESSAGE_GATHER), words[0]);
    EXPECT_EQ(69u, words[2]);
}

TEST_F(PackUnit, ResidenceIsFalseWhenAnyTextureIsNot)
{
    start();
    // The scripted host answers true into the call's result, which does not count.
    g_script.answers = {Bytes{1}};
    GLuint const ids[2] = {1, 2};
    GLboolean residences[2] = {GL_TRUE, GL_FALSE};
    EXPECT_EQ(GL_FALSE, m_gl.AreTexturesResident(2, ids, residences));
}

TEST_F(PackUnit, PixelMapQueryWithPackBufferBoundReturnsWithoutFlushing)
{
    start();
    GLint const ctx = m_gl.CreateContext("dpy", 0, 0);
    m_gl.MakeCurrent(1, 0, ctx);
    crStateBindBufferARB(GL_PIXEL_PACK_BUFFER_ARB, 5);
    g_script.sent.clear();
    GLfloat values[4];
    m_gl.GetPixelMapfv(GL_PIXEL_MAP_R_TO_R, values);
    EXPECT_TRUE(g_script.sent.empty());
}

TEST_F(PackUnit, LocalQueriesSendNothingOthersGoToTheHost)
{
    start();
    GLint const ctx = m_gl.CreateContext("dpy", 0, 0);
    m_gl.MakeCurrent(1, 0, ctx);
    flush();
    g_script.sent.clear();
    GLint value = -1;
    m_gl.GetIntegerv(GL_UNPACK_ALIGNMENT, &value);
    EXPECT_EQ(4, value);
    m_gl.GetIntegerv(GL_PACK_IMAGE_HEIGHT, &value);
    EXPECT_TRUE(g_script.sent.empty());

    g_script.answers = {Bytes{0, 0, 0, 0, 0, 0, 0, 0, 64, 0, 0, 0, 32, 0, 0, 0}};
    GLint viewport[4] = {};
    m_gl.GetIntegerv(GL_VIEWPORT, viewport);
    EXPECT_EQ(1u, g_script.sent.size());
    EXPECT_EQ(64, viewport[2]);
    EXPECT_EQ(32, viewport[3]);
    m_gl.GetIntegerv(GL_PACK_SKIP_IMAGES, &value);
    EXPECT_EQ(2u, g_script.sent.size());
}

TEST_F(PackUnit, SwappingConnectionConvertsTheAnswersThatNeedIt)
{
    start(true, true);
    Bytes matrix(64);
    for (int i = 0; i < 16; i++)
        matrix[size_t(i) * 4] = static_cast<unsigned char>(i + 1); // little-endian as sent
    g_script.answers = {matrix};
    GLfloat m[16];
    m_gl.GetFloatv(GL_MODELVIEW_MATRIX, m);
    uint32_t first;
    memcpy(&first, &m[0], 4);
    EXPECT_EQ(0x01000000u, first);
    memcpy(&first, &m[15], 4);
    EXPECT_EQ(0x10000000u, first);

    Bytes range(16);
    range[0] = 1;
    range[8] = 2;
    g_script.answers = {range};
    GLdouble depth[2];
    m_gl.GetDoublev(GL_DEPTH_RANGE, depth);
    uint64_t u;
    memcpy(&u, &depth[1], 8);
    EXPECT_EQ(0x0200000000000000ull, u);

    Bytes plane(32);
    plane[24] = 7;
    g_script.answers = {plane};
    GLdouble eq[4];
    m_gl.GetClipPlane(GL_CLIP_PLANE0, eq);
    memcpy(&u, &eq[3], 8);
    EXPECT_EQ(0x0700000000000000ull, u);

    Bytes names = {1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0};
    GLuint textures[3], buffers[3];
    g_script.answers = {names};
    m_gl.GenTextures(3, textures);
    EXPECT_EQ(0x03000000u, textures[2]);
    g_script.answers = {names};
    m_gl.GenBuffersARB(3, buffers);
    EXPECT_EQ(3u, buffers[2]);

    g_script.answers = {Bytes{1}};
    EXPECT_EQ(GL_TRUE, m_gl.IsTexture(4));
}

using PackUnitDeathTest = PackUnit;

TEST_F(PackUnitDeathTest, FatalChecksKeepTheirTexts)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            start(true, true);
            GLfloat v[4];
            m_gl.GetLightfv(GL_LIGHT0, 0x1602, v);
        },
        testing::ExitedWithCode(1), "Unknown parameter name in lookupComponents: 5634");
    EXPECT_EXIT(
        {
            start(false);
            GLint value;
            m_gl.GetIntegerv(GL_UNPACK_ALIGNMENT, &value);
        },
        testing::ExitedWithCode(1),
        "packspu_GetIntegerv doesn't work when there's no actual network involved!\nTry using the simplequery SPU");
    // Every round trip needs a real host; a few of the generated members by kind.
    EXPECT_EXIT({ start(false); m_gl.GenLists(1); }, testing::ExitedWithCode(1), "packspu_GenLists doesn't work");
    EXPECT_EXIT({ start(false); m_gl.IsTexture(1); }, testing::ExitedWithCode(1), "packspu_IsTexture doesn't work");
    EXPECT_EXIT(
        {
            start(false);
            GLuint names[1];
            m_gl.GenTextures(1, names);
        },
        testing::ExitedWithCode(1), "packspu_GenTextures doesn't work");
    EXPECT_EXIT(
        {
            start(false);
            GLuint ids[1] = {1};
            GLboolean res[1];
            m_gl.AreTexturesResident(1, ids, res);
        },
        testing::ExitedWithCode(1), "packspu_AreTexturesResident doesn't work");
    EXPECT_EXIT(
        {
            start(false);
            // 31 more records fill the table; the 33rd packing thread is refused.
            for (int i = 1; i < MAX_THREADS; i++)
                packspuNewThread(1000u + unsigned(i));
            packspuNewThread(2000);
        },
        testing::ExitedWithCode(1), "pack_spu.numThreads < MAX_THREADS");
}

struct PrimitiveCase
{
    GLenum mode;
    int cVertices;
    int cMovesBeforeEnd;
};

class PackUnitBarf : public PackUnit, public testing::WithParamInterface<PrimitiveCase>
{
};

TEST_P(PackUnitBarf, PrimitivesMoveWholeIntoTheMainBuffer)
{
    PrimitiveCase const c = GetParam();
    start(false, false, true);
    PackThread *thread = packspuThread();
    m_gl.Begin(c.mode);
    int cMoves = 0;
    for (int i = 0; i < c.cVertices; i++)
    {
        int const cBefore = static_cast<int>(thread->mainBuffer.opcode_start - thread->mainBuffer.opcode_current);
        m_gl.Vertex3f(float(i), 0, 0);
        if (thread->packer->currentBuffer == &thread->primitiveBuffer
            && thread->primitiveBuffer.opcode_current == thread->primitiveBuffer.opcode_start
            && static_cast<int>(thread->mainBuffer.opcode_start - thread->mainBuffer.opcode_current) > cBefore)
            cMoves++;
    }
    EXPECT_EQ(c.cMovesBeforeEnd, cMoves);
    m_gl.End();
    EXPECT_EQ(-1, thread->primitiveState);
    EXPECT_EQ(nullptr, thread->primitiveBuffer.pack);
    flush();
    ASSERT_EQ(1u, g_script.sent.size());
    Bytes expected{CR_BEGIN_OPCODE};
    expected.insert(expected.end(), size_t(c.cVertices), CR_VERTEX3F_OPCODE);
    expected.push_back(CR_END_OPCODE);
    EXPECT_EQ(expected, opcodesOf(g_script.sent[0]));
    // A buffer holding a Begin/End section goes out through the Barf operation.
    EXPECT_TRUE(g_script.barfed[0]);
}

INSTANTIATE_TEST_SUITE_P(Modes, PackUnitBarf,
                         testing::Values(PrimitiveCase{GL_TRIANGLES, 3, 1}, PrimitiveCase{GL_TRIANGLES, 6, 2},
                                         PrimitiveCase{GL_QUADS, 5, 1}, PrimitiveCase{GL_POLYGON, 5, 0},
                                         PrimitiveCase{GL_TRIANGLE_STRIP, 4, 0}, PrimitiveCase{GL_POINTS, 2, 0}));

TEST_F(PackUnit, TrianglesThatDoNotFitSendTheMainBufferFirst)
{
    start(false, false, true, 4096);
    int const cTriangles = 300; // far more than one 4 KiB buffer holds
    m_gl.Begin(GL_TRIANGLES);
    for (int i = 0; i < 3 * cTriangles; i++)
        m_gl.Vertex3f(float(i), 0, 0);
    m_gl.End();
    flush();
    ASSERT_GE(g_script.sent.size(), 3u);
    // No triangle is split between two sends, and none is lost.
    int cVertices = 0;
    for (size_t i = 0; i < g_script.sent.size(); i++)
    {
        Bytes const ops = opcodesOf(g_script.sent[i]);
        int const c = int(std::count(ops.begin(), ops.end(), CR_VERTEX3F_OPCODE));
        EXPECT_EQ(0, c % 3) << "send " << i;
        cVertices += c;
    }
    EXPECT_EQ(3 * cTriangles, cVertices);
    EXPECT_EQ(CR_BEGIN_OPCODE, opcodesOf(g_script.sent.front()).front());
    EXPECT_EQ(CR_END_OPCODE, opcodesOf(g_script.sent.back()).back());
}

TEST_F(PackUnit, WithoutBarfBeginEndOnlyEncode)
{
    start(false);
    m_gl.Begin(GL_TRIANGLES);
    for (int i = 0; i < 3; i++)
        m_gl.Vertex2f(0, 0);
    m_gl.End();
    EXPECT_EQ(-1, packspuThread()->primitiveState);
    flush();
    EXPECT_EQ((Bytes{CR_BEGIN_OPCODE, CR_VERTEX2F_OPCODE, CR_VERTEX2F_OPCODE, CR_VERTEX2F_OPCODE, CR_END_OPCODE}),
              opcodesOf(g_script.sent.at(0)));
}

TEST_F(PackUnit, BarrierCreateGoesOutAtOnce)
{
    start(false);
    m_gl.BarrierCreateCR(1, 2);
    ASSERT_EQ(1u, g_script.sent.size());
}

TEST_F(PackUnit, DetachReleasesTheRecordAndTheServerMoves)
{
    start(false);
    std::promise<void> recordMade, mayEnd;
    std::thread other([&] {
        packspuThread();
        recordMade.set_value();
        mayEnd.get_future().wait();
        QuilPackDetachThread();
        QuilPackDetachThread(); // no record any more: nothing happens
    });
    recordMade.get_future().wait();
    EXPECT_EQ(2, pack_spu.numThreads);
    QuilPackDetachThread(); // the server connection's record goes; the other one serves
    EXPECT_EQ(1, pack_spu.numThreads);
    EXPECT_EQ(1, pack_spu.current_thread_index);
    mayEnd.set_value();
    other.join();
    EXPECT_EQ(0, pack_spu.numThreads);

    // A thread that packed and ends releases its record through the key's destructor.
    std::thread([] { packspuThread(); }).join();
    EXPECT_EQ(0, pack_spu.numThreads);
}

} // namespace packspu_test
