// The bridged filter's frame descriptors: NDIS buffer chains described as NETSGBUF frames
// without copying, NETSGBUF frames turned into transmit and receive packets, and the pools.
#include "netflt-frames.h"

#include "win/drv/QuilNetFltWinFrames.h"

#include "r0-fixture.h"

#include <cstring>

namespace netflt_sgbuf_test {

using namespace netflttest;

class NetFltSgBuf : public R0Kernel
{
protected:
    void SetUp() override
    {
        R0Kernel::SetUp();
        ASSERT_EQ(quilNetFltWinPoolsInit(&m_Pools), NDIS_STATUS_SUCCESS);
    }
    void TearDown() override
    {
        EXPECT_EQ(NdisPacketPoolUsage(m_Pools.hTxPacketPool), 0u);
        EXPECT_EQ(NdisPacketPoolUsage(m_Pools.hRxPacketPool), 0u);
        quilNetFltWinPoolsTerm(&m_Pools);
        R0Kernel::TearDown();
    }

    NETFLTWINPOOLS m_Pools{};
};

/** The bytes a descriptor's used segments hold, joined. */
Frame JoinSegments(const NETSGBUF *pSG)
{
    Frame f;
    for (unsigned i = 0; i < pSG->segmentsUsed; i++)
    {
        auto *pb = static_cast<const uint8_t *>(pSG->segments[i].pv);
        f.insert(f.end(), pb, pb + pSG->segments[i].cb);
    }
    return f;
}

TEST_F(NetFltSgBuf, BufferChainBecomesSegmentsPointingIntoTheBuffers)
{
    // A UDP frame in four buffers, one of them empty: every buffer is a segment, in order.
    TestPacket Pkt(UdpFrame(100), {14, 34, 34});
    NETSGBUF *pSG = quilNetFltWinAllocSG(4);
    ASSERT_NE(pSG, nullptr);
    EXPECT_EQ(pSG->users, 1);
    EXPECT_EQ(pSG->flags, 4);
    EXPECT_EQ(pSG->cSegsAlloc, 4);
    ASSERT_EQ(quilNetFltWinNdisBuffersToSG(Pkt.get()->Head, pSG), NDIS_STATUS_SUCCESS);
    EXPECT_EQ(pSG->segmentsUsed, 4);
    EXPECT_EQ(pSG->frameLength, Pkt.bytes().size());
    EXPECT_EQ(pSG->segments[0].pv, Pkt.bytes().data());
    EXPECT_EQ(pSG->segments[2].cb, 0u);
    EXPECT_EQ(pSG->segments[3].pv, Pkt.bytes().data() + 34);
    for (unsigned i = 0; i < 4; i++)
        EXPECT_EQ(pSG->segments[i].phys, NETSGSEG_PHYS_UNKNOWN);
    EXPECT_EQ(JoinSegments(pSG), Pkt.bytes());
    quilNetFltWinFreeSG(pSG);
}

TEST_F(NetFltSgBuf, ConversionFailures)
{
    TestPacket Pkt(ArpRequest(), {14});
    NETSGBUF *pSG = quilNetFltWinAllocSG(1);
    ASSERT_NE(pSG, nullptr);
    // More buffers than slots: refused, with the broken invariant reported.
    EXPECT_EQ(quilNetFltWinNdisBuffersToSG(Pkt.get()->Head, pSG), NDIS_STATUS_FAILURE);
    EXPECT_NE(ntsim::TakeDbgPrint().find("cSegs <= pSG->cSegsAlloc"), std::string::npos);
    quilNetFltWinFreeSG(pSG);

    // A buffer whose data cannot be mapped fails the whole conversion.
    pSG = quilNetFltWinAllocSG(2);
    Pkt.get()->Tail->fUnmappable = TRUE;
    EXPECT_EQ(quilNetFltWinNdisBuffersToSG(Pkt.get()->Head, pSG), NDIS_STATUS_FAILURE);
    quilNetFltWinFreeSG(pSG);
}

TEST_F(NetFltSgBuf, InlineDescriptorHoldsItsOwnBytes)
{
    NETSGBUF *pSG = quilNetFltWinAllocSGInline(1514);
    ASSERT_NE(pSG, nullptr);
    EXPECT_EQ(pSG->frameLength, 1514u);
    EXPECT_EQ(pSG->cSegsAlloc, 1);
    EXPECT_EQ(pSG->segmentsUsed, 1);
    EXPECT_EQ(pSG->segments[0].pv, reinterpret_cast<uint8_t *>(pSG) + 72);
    EXPECT_EQ(pSG->segments[0].cb, 1514u);
    std::memset(pSG->segments[0].pv, 0xa5, 1514); // the block is long enough
    quilNetFltWinFreeSG(pSG);
}

TEST_F(NetFltSgBuf, CopiedPacketsCarryTheFrameByteForByte)
{
    // Frames of 60 and 1514 bytes, joined from several segments, to the wire and to the host.
    for (const Frame &frame : {ArpRequest(), UdpFrame(1514 - 42, 7), IcmpEcho(3)})
        for (bool fToWire : {true, false})
        {
            TestPacket Src(frame, {6, 14});
            NETSGBUF *pSG = quilNetFltWinAllocSG(3);
            ASSERT_EQ(quilNetFltWinNdisBuffersToSG(Src.get()->Head, pSG), NDIS_STATUS_SUCCESS);
            PNDIS_PACKET pPkt = quilNetFltWinPacketFromSG(&m_Pools, pSG, nullptr, fToWire, true);
            quilNetFltWinFreeSG(pSG);
            ASSERT_NE(pPkt, nullptr);
            EXPECT_EQ(pPkt->Head, pPkt->Tail);
            EXPECT_NE(pPkt->Head->VirtualAddress, Src.bytes().data());
            EXPECT_EQ(JoinBuffers(pPkt->Head), frame);
            EXPECT_EQ(NDIS_GET_PACKET_HEADER_SIZE(pPkt), 14u);
            EXPECT_EQ(NdisGetPacketFlags(pPkt), 0u);
            if (fToWire)
            {
                EXPECT_EQ(quilNetFltWinTxRsvd(pPkt)->pParent, nullptr);
            }
            EXPECT_EQ(NdisPacketPoolUsage(fToWire ? m_Pools.hTxPacketPool : m_Pools.hRxPacketPool), 1u);
            quilNetFltWinFreePacket(pPkt, true); // the copy goes with it
        }
}

TEST_F(NetFltSgBuf, UncopiedPacketsShareTheSingleSegment)
{
    NETSGBUF *pSG = quilNetFltWinAllocSGInline(60);
    Frame const frame = ArpRequest();
    std::memcpy(pSG->segments[0].pv, frame.data(), 60);
    PNDIS_PACKET pPkt = quilNetFltWinPacketFromSG(&m_Pools, pSG, pSG, false, false);
    ASSERT_NE(pPkt, nullptr);
    EXPECT_EQ(pPkt->Head->VirtualAddress, pSG->segments[0].pv);
    EXPECT_EQ(quilNetFltWinRxRsvd(pPkt)->pvMem, pSG);
    EXPECT_EQ(JoinBuffers(pPkt->Head), frame);
    quilNetFltWinFreePacket(pPkt, false);
    quilNetFltWinFreeSG(pSG);

    // Without copying, only a single-segment frame can be described.
    TestPacket Src(frame, {14});
    pSG = quilNetFltWinAllocSG(2);
    ASSERT_EQ(quilNetFltWinNdisBuffersToSG(Src.get()->Head, pSG), NDIS_STATUS_SUCCESS);
    EXPECT_EQ(quilNetFltWinPacketFromSG(&m_Pools, pSG, nullptr, true, false), nullptr);
    quilNetFltWinFreeSG(pSG);
}

TEST_F(NetFltSgBuf, PacketPoolGrantsItsDescriptorsThenItsOverflow)
{
    NDIS_HANDLE hPool = nullptr;
    NDIS_STATUS rc;
    NdisAllocatePacketPoolEx(&rc, &hPool, 2, 3, NETFLTWIN_PROTOCOL_RESERVED);
    ASSERT_EQ(rc, NDIS_STATUS_SUCCESS);
    std::vector<PNDIS_PACKET> apPkts;
    for (;;)
    {
        PNDIS_PACKET pPkt = nullptr;
        NdisAllocatePacket(&rc, &pPkt, hPool);
        if (rc != NDIS_STATUS_SUCCESS)
            break;
        EXPECT_EQ(pPkt->cbProtocolReserved, 32u);
        apPkts.push_back(pPkt);
    }
    EXPECT_EQ(rc, NDIS_STATUS_RESOURCES);
    EXPECT_EQ(apPkts.size(), 5u);
    EXPECT_EQ(NdisPacketPoolUsage(hPool), 5u);
    NdisFreePacket(apPkts.back());
    PNDIS_PACKET pAgain = nullptr;
    NdisAllocatePacket(&rc, &pAgain, hPool); // a freed descriptor can be had again
    EXPECT_EQ(rc, NDIS_STATUS_SUCCESS);
    apPkts.back() = pAgain;
    for (PNDIS_PACKET pPkt : apPkts)
        NdisFreePacket(pPkt);
    NdisFreePacketPool(hPool);
}

} // namespace netflt_sgbuf_test
