// The lists of frames in flight and the loopback match by which the bridged filter recognises
// frames it sent when the adapter indicates them back.
#include "netflt-frames.h"

#include "win/drv/QuilNetFltWinFrames.h"

#include "r0-fixture.h"

namespace netflt_sentqueue_test {

using namespace netflttest;

class NetFltSentQueue : public R0Kernel
{
protected:
    void SetUp() override
    {
        R0Kernel::SetUp();
        ASSERT_EQ(quilNetFltWinPoolsInit(&m_Pools), NDIS_STATUS_SUCCESS);
        quilNetFltWinListInit(&m_Queue, offsetof(NETFLTWINTXRSVD, pNext));
    }
    void TearDown() override
    {
        for (PNDIS_PACKET pPkt : m_apSent)
        {
            quilNetFltWinListRemove(&m_Queue, pPkt);
            quilNetFltWinFreePacket(pPkt, true);
        }
        EXPECT_EQ(quilNetFltWinListCount(&m_Queue), 0u);
        quilNetFltWinPoolsTerm(&m_Pools);
        R0Kernel::TearDown();
    }

    /** Queues a copy of the frame as a transmit descriptor from the given origin. */
    PNDIS_PACKET Send(const Frame &frame, uint8_t bOrigin)
    {
        NETSGBUF *pSG = quilNetFltWinAllocSGInline(uint32_t(frame.size()));
        std::memcpy(pSG->segments[0].pv, frame.data(), frame.size());
        PNDIS_PACKET pPkt = quilNetFltWinPacketFromSG(&m_Pools, pSG, nullptr, true, true);
        quilNetFltWinFreeSG(pSG);
        quilNetFltWinTxRsvd(pPkt)->bOrigin = bOrigin;
        quilNetFltWinListPushHead(&m_Queue, pPkt);
        m_apSent.push_back(pPkt);
        return pPkt;
    }

    NETFLTWINPOOLS m_Pools{};
    NETFLTWINPKTLIST m_Queue{};
    std::vector<PNDIS_PACKET> m_apSent;
};

TEST_F(NetFltSentQueue, ReceivedFramesMatchByLengthAndFirstSixteenBytes)
{
    Frame const udp = UdpFrame(200, 1);
    Frame const icmp = IcmpEcho(9);
    Send(udp, NETFLTWIN_ORIGIN_SWITCH);
    Send(icmp, NETFLTWIN_ORIGIN_HOST);
    Frame tiny(10, 0x33); // shorter than the key: its 10 bytes are compared
    Send(tiny, NETFLTWIN_ORIGIN_SWITCH);

    auto Changed = [](Frame f, size_t off) {
        f[off] ^= 0xff;
        return f;
    };
    Frame longer = udp;
    longer.push_back(0);
    struct
    {
        const char *pszCase;
        Frame frame;
        NETFLTWINLOOPBACK enmExpected;
    } const aCases[] = {
        {"switch frame", udp, NETFLTWIN_LOOPBACK_SWITCH},
        {"host frame", icmp, NETFLTWIN_LOOPBACK_HOST},
        {"differs after 16 bytes", Changed(udp, 16), NETFLTWIN_LOOPBACK_SWITCH},
        {"differs in the payload bytes of the key", Changed(udp, 15), NETFLTWIN_LOOPBACK_NONE},
        {"differs in the source", Changed(icmp, 6), NETFLTWIN_LOOPBACK_NONE},
        {"one byte longer", longer, NETFLTWIN_LOOPBACK_NONE},
        {"short frame", tiny, NETFLTWIN_LOOPBACK_SWITCH},
        {"short frame changed", Changed(tiny, 9), NETFLTWIN_LOOPBACK_NONE},
        {"unrelated", ArpRequest(), NETFLTWIN_LOOPBACK_NONE},
    };
    for (const auto &c : aCases)
    {
        // Split so that the key straddles buffers.
        TestPacket Pkt(c.frame, {std::min<size_t>(5, c.frame.size())});
        EXPECT_EQ(quilNetFltWinSentQueueMatchPacket(&m_Queue, Pkt.get()), c.enmExpected) << c.pszCase;
        NETSGBUF *pSG = quilNetFltWinAllocSG(2);
        ASSERT_EQ(quilNetFltWinNdisBuffersToSG(Pkt.get()->Head, pSG), NDIS_STATUS_SUCCESS);
        EXPECT_EQ(quilNetFltWinSentQueueMatchSG(&m_Queue, pSG), c.enmExpected) << c.pszCase;
        quilNetFltWinFreeSG(pSG);
    }
}

TEST_F(NetFltSentQueue, SameDescriptorMatchesEvenWhenUnmappable)
{
    PNDIS_PACKET pSent = Send(UdpFrame(40), NETFLTWIN_ORIGIN_HOST);
    TestPacket Other(UdpFrame(40));
    Other.get()->Head->fUnmappable = TRUE;
    EXPECT_EQ(quilNetFltWinSentQueueMatchPacket(&m_Queue, Other.get()), NETFLTWIN_LOOPBACK_NONE);
    pSent->Head->fUnmappable = TRUE;
    EXPECT_EQ(quilNetFltWinSentQueueMatchPacket(&m_Queue, pSent), NETFLTWIN_LOOPBACK_HOST);
    pSent->Head->fUnmappable = FALSE;
}

TEST_F(NetFltSentQueue, ListsInsertAtEitherEndAndRemoveByIdentity)
{
    PNDIS_PACKET a = Send(ArpRequest(), NETFLTWIN_ORIGIN_HOST);
    PNDIS_PACKET b = Send(ArpRequest(), NETFLTWIN_ORIGIN_HOST);
    EXPECT_EQ(m_Queue.pHead, b);
    EXPECT_EQ(m_Queue.pTail, a);
    EXPECT_TRUE(quilNetFltWinListRemove(&m_Queue, a));
    EXPECT_FALSE(quilNetFltWinListRemove(&m_Queue, a));
    EXPECT_EQ(m_Queue.pTail, b);
    quilNetFltWinListPushTail(&m_Queue, a);
    EXPECT_EQ(m_Queue.pTail, a);
    EXPECT_EQ(quilNetFltWinListCount(&m_Queue), 2u);
    EXPECT_TRUE(quilNetFltWinListRemove(&m_Queue, b));
    EXPECT_EQ(m_Queue.pHead, a);
}

} // namespace netflt_sentqueue_test
