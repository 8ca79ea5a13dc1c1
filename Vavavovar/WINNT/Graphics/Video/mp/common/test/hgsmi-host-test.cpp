// Buffers, their checksum and the dispatch of host buffers: sizes at the edges of an area, moved
// buffers, channel registration, and the host queue from one and from several processors.
#include "video-world.h"

#include <rt/err.h>

#include <thread>

namespace hgsmi_host_test {

using namespace video_world;

struct Seen
{
    std::vector<uint16_t> infos;
    std::vector<uint32_t> sizes;
    HGSMIHostContext *pCtx = nullptr;
    bool fComplete = true;
};

int recordHandler(void *pv, uint16_t u16Info, void *pvBuffer, uint32_t cb)
{
    auto *pSeen = static_cast<Seen *>(pv);
    pSeen->infos.push_back(u16Info);
    pSeen->sizes.push_back(cb);
    if (pSeen->fComplete && pSeen->pCtx)
        QuilHGSMIHostCmdComplete(pSeen->pCtx, pvBuffer);
    return VINF_SUCCESS;
}

int otherHandler(void *, uint16_t, void *, uint32_t)
{
    return VINF_SUCCESS;
}

TEST(HGSMIBuffers, ZeroDataTakes24AndTheChecksumCoversOffsetHeaderAndTail)
{
    alignas(8) uint8_t ab[64] = {};
    HGSMIArea area;
    ASSERT_EQ(HGSMIInitArea(&area, ab, 24, 0x1000), VINF_SUCCESS);
    EXPECT_EQ(area.offLast, 0x1000u);
    EXPECT_EQ(HGSMIWriteBufferHeader(&area, ab, 1, 2, 7), HGSMIOFFSET_VOID);   // 25 bytes do not fit
    ASSERT_EQ(HGSMIWriteBufferHeader(&area, ab, 0, 2, 7), 0x1000u);
    auto *pHeader = reinterpret_cast<HGSMIBufferHeader *>(ab);
    auto *pTail = reinterpret_cast<HGSMIBufferTail *>(ab + 16);
    EXPECT_EQ(pTail->u32Checksum, HGSMIChecksum(0x1000, pHeader, pTail));
    // The one-at-a-time hash over these 24 bytes, computed by hand.
    uint8_t const abHashed[24] = {0x00, 0x10, 0, 0, 0, 0, 0, 0, 0, 2, 7, 0};
    uint32_t h = 0;
    for (uint8_t b : abHashed)
        h += b, h += h << 10, h ^= h >> 6;
    h += h << 3, h ^= h >> 11, h += h << 15;
    EXPECT_EQ(pTail->u32Checksum, h);
    EXPECT_NE(HGSMIChecksum(0x1008, pHeader, pTail), h);   // tied to the offset

    struct { void *pvBase; uint32_t cb; uint32_t off; } const aBad[] = {
        {ab, 23, 0}, {reinterpret_cast<void *>(~uintptr_t(0) - 8), 24, 0}, {ab, 24, 0xFFFFFFF0}};
    for (auto const &c : aBad)
        EXPECT_EQ(HGSMIInitArea(&area, c.pvBase, c.cb, c.off), VERR_INVALID_PARAMETER);
    EXPECT_EQ(HGSMIInitArea(nullptr, ab, 24, 0), VERR_INVALID_PARAMETER);
    EXPECT_EQ(HGSMIWriteBufferHeader(nullptr, ab, 0, 1, 0), HGSMIOFFSET_VOID);
}

TEST(HGSMIBuffers, DispatchAtTheLastOffsetAndOneByteMore)
{
    alignas(8) uint8_t ab[128] = {};
    HGSMIArea area;
    ASSERT_EQ(HGSMIInitArea(&area, ab, 128, 0x2000), VINF_SUCCESS);
    HGSMIChannelTable *pTable = new HGSMIChannelTable{};
    Seen seen;
    HGSMIChannelHandler old{};
    ASSERT_EQ(HGSMIRegisterChannel(pTable, 9, "test", recordHandler, &seen, &old), VINF_SUCCESS);

    // At the last offset with no data: dispatched.
    uint8_t *pbLast = ab + 128 - 24;
    ASSERT_EQ(HGSMIWriteBufferHeader(&area, pbLast, 0, 9, 3), area.offLast);
    EXPECT_EQ(HGSMIDispatchHostBuffer(&area, pTable, area.offLast), VINF_SUCCESS);
    ASSERT_EQ(seen.sizes.size(), 1u);
    EXPECT_EQ(seen.infos[0], 3u);
    // One data byte more at that offset would run past the area: refused before anything is read.
    reinterpret_cast<HGSMIBufferHeader *>(pbLast)->u32DataSize = 1;
    EXPECT_EQ(HGSMIDispatchHostBuffer(&area, pTable, area.offLast), VERR_INVALID_HANDLE);
    EXPECT_EQ(HGSMIDispatchHostBuffer(&area, pTable, area.offLast + 1), VERR_INVALID_HANDLE);
    EXPECT_EQ(HGSMIDispatchHostBuffer(&area, pTable, 0x1FFF), VERR_INVALID_HANDLE);

    // Moved without rewriting the header: the checksum no longer matches.
    ASSERT_EQ(HGSMIWriteBufferHeader(&area, ab, 8, 9, 4), 0x2000u);
    memmove(ab + 16, ab, 32);
    EXPECT_EQ(HGSMIDispatchHostBuffer(&area, pTable, 0x2010), VERR_INVALID_HANDLE);
    // A channel nobody registered.
    ASSERT_EQ(HGSMIWriteBufferHeader(&area, ab, 8, 10, 4), 0x2000u);
    EXPECT_EQ(HGSMIDispatchHostBuffer(&area, pTable, 0x2000), VERR_INVALID_FUNCTION);
    EXPECT_EQ(seen.sizes.size(), 1u);
    delete pTable;
}

TEST(HGSMIBuffers, RegisteringTwiceReturnsTheFirstHandler)
{
    auto *pTable = new HGSMIChannelTable{};
    Seen seen;
    HGSMIChannelHandler old{otherHandler, &old};
    ASSERT_EQ(HGSMIRegisterChannel(pTable, 5, "first", recordHandler, &seen, &old), VINF_SUCCESS);
    EXPECT_EQ(old.pfnHandler, nullptr);
    EXPECT_EQ(old.pvHandler, nullptr);
    ASSERT_EQ(HGSMIRegisterChannel(pTable, 5, "second", otherHandler, nullptr, &old), VINF_SUCCESS);
    EXPECT_EQ(old.pfnHandler, recordHandler);
    EXPECT_EQ(old.pvHandler, &seen);
    HGSMIChannel *pChannel = HGSMIFindChannel(pTable, 5);
    ASSERT_NE(pChannel, nullptr);
    EXPECT_EQ(pChannel->pfnHandler, otherHandler);
    EXPECT_STREQ(pChannel->pszName, "first");
    EXPECT_EQ(HGSMIFindChannel(pTable, 6), nullptr);
    EXPECT_EQ(HGSMIRegisterChannel(pTable, 6, "bad", otherHandler, nullptr, nullptr), VERR_INVALID_PARAMETER);
    delete pTable;
}

TEST_F(VideoWorld, HostBuffersAreDispatchedOnePerPassAndReturned)
{
    SetUpCommon();
    Seen seen;
    seen.pCtx = &m_Common.hostCtx;
    HGSMIChannelHandler old{};
    ASSERT_EQ(HGSMIRegisterChannel(&m_Common.hostCtx.channels, 7, "test", recordHandler, &seen, &old), VINF_SUCCESS);

    // Bit 0 clear: neither the port nor the processing flag is touched.
    unsigned const cBefore = m_Ports.cAccesses;
    m_Common.hostCtx.fHostCmdProcessing = 0;
    QuilHGSMIProcessHostQueue(&m_Common.hostCtx);
    EXPECT_EQ(m_Ports.cAccesses, cBefore);

    uint32_t const offA = m_pDevice->PostHostBuffer(7, 1, "abc", 3);
    uint32_t const offB = m_pDevice->PostHostBuffer(7, 2, "defgh", 5);
    ASSERT_NE(offA, HGSMIOFFSET_VOID);
    EXPECT_TRUE(m_pDevice->HostFlags() & HGSMIHOSTFLAGS_COMMANDS_PENDING);
    EXPECT_EQ(m_cInterrupts, 2u);

    // Another processor holds the queue: this one returns at once.
    m_Common.hostCtx.fHostCmdProcessing = 1;
    QuilHGSMIProcessHostQueue(&m_Common.hostCtx);
    EXPECT_TRUE(seen.infos.empty());
    m_Common.hostCtx.fHostCmdProcessing = 0;

    m_Ports.entries.clear();
    QuilHGSMIProcessHostQueue(&m_Common.hostCtx);
    EXPECT_EQ(seen.infos, (std::vector<uint16_t>{1, 2}));
    EXPECT_EQ(seen.sizes, (std::vector<uint32_t>{3, 5}));
    EXPECT_EQ(m_pDevice->TakeReturnedHostBuffers(), (std::vector<uint32_t>{offA, offB}));
    EXPECT_FALSE(m_pDevice->HostFlags() & HGSMIHOSTFLAGS_COMMANDS_PENDING);
    // One port read per pass, each followed by the buffer's completion.
    std::vector<std::string> reads;
    for (auto const &e : m_Ports.entries)
        if (e == "r32 3b0")
            reads.push_back(e);
    EXPECT_EQ(reads.size(), 2u);

    // A corrupt host buffer goes back to the host at once, unprocessed.
    uint32_t const offC = m_pDevice->PostHostBuffer(7, 3, "xyz", 3);
    m_pDevice->VRAM()[offC + 6] ^= 1;   // the channel info changes under the checksum
    QuilHGSMIProcessHostQueue(&m_Common.hostCtx);
    EXPECT_EQ(seen.infos.size(), 2u);
    EXPECT_EQ(m_pDevice->TakeReturnedHostBuffers(), (std::vector<uint32_t>{offC}));
    QuilHGSMIFreeCommon(&m_Common);
}

TEST_F(VideoWorld, HostQueueThreadsTakeEachBufferOnce)
{
    SetUpCommon();
    std::atomic<unsigned> cDispatched{0};
    struct Ctx
    {
        HGSMIHostContext *pHost;
        std::atomic<unsigned> *pc;
    } ctx{&m_Common.hostCtx, &cDispatched};
    HGSMIChannelHandler old{};
    ASSERT_EQ(HGSMIRegisterChannel(
                  &m_Common.hostCtx.channels, 7, "test",
                  [](void *pv, uint16_t, void *pvBuffer, uint32_t) {
                      auto *p = static_cast<Ctx *>(pv);
                      (*p->pc)++;
                      QuilHGSMIHostCmdComplete(p->pHost, pvBuffer);
                      return VINF_SUCCESS;
                  },
                  &ctx, &old),
              VINF_SUCCESS);
    unsigned const cBuffers = 200;
    std::thread poster([&] {
        for (unsigned i = 0; i < cBuffers; i++)
            while (m_pDevice->PostHostBuffer(7, uint16_t(i), &i, sizeof(i)) == HGSMIOFFSET_VOID)
                std::this_thread::yield();
    });
    std::vector<std::thread> cpus;
    for (int i = 0; i < 3; i++)
        cpus.emplace_back([&] {
            while (cDispatched < cBuffers)
                QuilHGSMIProcessHostQueue(&m_Common.hostCtx);
        });
    poster.join();
    for (auto &t : cpus)
        t.join();
    EXPECT_EQ(cDispatched, cBuffers);
    EXPECT_EQ(m_pDevice->TakeReturnedHostBuffers().size(), cBuffers);
    QuilHGSMIFreeCommon(&m_Common);
}

} // namespace hgsmi_host_test
