#include "netflt-frames.h"

#include <rt/net-checksum.h>

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace netflttest {

namespace {

constexpr uint32_t kIpHost = 0x0a00020f; // 10.0.2.15
constexpr uint32_t kIpPeer = 0x0a000202; // 10.0.2.2

void PutEthernet(Frame &f, const Mac &dst, const Mac &src, uint16_t uType)
{
    f.insert(f.end(), dst.begin(), dst.end());
    f.insert(f.end(), src.begin(), src.end());
    f.push_back(uint8_t(uType >> 8));
    f.push_back(uint8_t(uType));
}

void PadTo60(Frame &f)
{
    if (f.size() < 60)
        f.resize(60, 0);
}

/** An IPv4 header at the end of f, its checksum filled in. */
RTNETIPV4 *PutIPv4(Frame &f, uint8_t bProto, size_t cbPayload)
{
    RTNETIPV4 Ip{};
    Ip.ip_vhl = 0x45;
    Ip.ip_len = htons(uint16_t(sizeof(Ip) + cbPayload));
    Ip.ip_id = htons(0x1234);
    Ip.ip_ttl = 64;
    Ip.ip_p = bProto;
    Ip.ip_src = htonl(kIpPeer);
    Ip.ip_dst = htonl(kIpHost);
    Ip.ip_sum = RTNetIPv4HdrChecksum(&Ip);
    size_t const off = f.size();
    f.resize(off + sizeof(Ip));
    std::memcpy(&f[off], &Ip, sizeof(Ip));
    return reinterpret_cast<RTNETIPV4 *>(&f[off]);
}

} // namespace

Frame ArpRequest()
{
    Frame f;
    PutEthernet(f, kMacBroadcast, kMacHost, 0x0806);
    const uint8_t abArp[] = {0x00, 0x01, 0x08, 0x00, 6, 4, 0x00, 0x01};
    f.insert(f.end(), std::begin(abArp), std::end(abArp));
    f.insert(f.end(), kMacHost.begin(), kMacHost.end());
    const uint8_t abSpa[] = {10, 0, 2, 15, 0, 0, 0, 0, 0, 0, 10, 0, 2, 2};
    f.insert(f.end(), std::begin(abSpa), std::end(abSpa));
    PadTo60(f);
    return f;
}

Frame UdpFrame(size_t cbPayload, uint8_t bSeed)
{
    if (cbPayload > 1514 - 14 - 20 - 8)
        throw std::invalid_argument("UDP payload too large for one frame");
    Frame f;
    f.reserve(14 + 20 + 8 + cbPayload + 60);
    PutEthernet(f, kMacHost, kMacPeer, 0x0800);
    size_t const cbUdp = sizeof(RTNETUDP) + cbPayload;
    PutIPv4(f, 17, cbUdp);
    size_t const offUdp = f.size();
    f.resize(offUdp + cbUdp);
    auto *pUdp = reinterpret_cast<RTNETUDP *>(&f[offUdp]);
    pUdp->uh_sport = htons(5353);
    pUdp->uh_dport = htons(7);
    pUdp->uh_ulen = htons(uint16_t(cbUdp));
    for (size_t i = 0; i < cbPayload; i++)
        f[offUdp + sizeof(RTNETUDP) + i] = uint8_t(bSeed + i);
    auto *pIp = reinterpret_cast<RTNETIPV4 *>(&f[14]);
    pUdp->uh_sum = RTNetIPv4UDPChecksum(pIp, pUdp, pUdp + 1);
    PadTo60(f);
    return f;
}

Frame IcmpEcho(uint16_t uSeq, size_t cbPayload)
{
    Frame f;
    PutEthernet(f, kMacHost, kMacPeer, 0x0800);
    size_t const cbIcmp = 8 + cbPayload;
    PutIPv4(f, 1, cbIcmp);
    size_t const off = f.size();
    f.resize(off + cbIcmp);
    f[off] = 8; // echo request
    f[off + 4] = 0x42;
    f[off + 6] = uint8_t(uSeq >> 8);
    f[off + 7] = uint8_t(uSeq);
    for (size_t i = 0; i < cbPayload; i++)
        f[off + 8 + i] = uint8_t('a' + i % 23);
    bool fOdd = false;
    uint16_t const uSum = RTNetIPv4FinalizeChecksum(RTNetIPv4AddDataChecksum(&f[off], cbIcmp, 0, &fOdd));
    std::memcpy(&f[off + 2], &uSum, 2);
    PadTo60(f);
    return f;
}

TestPacket::TestPacket(const Frame &frame, std::initializer_list<size_t> splits) : m_Data(frame)
{
    NDIS_STATUS rc;
    NdisAllocatePacketPoolEx(&rc, &m_hPktPool, 4, 0, 16);
    if (rc == NDIS_STATUS_SUCCESS)
        NdisAllocateBufferPool(&rc, &m_hBufPool, 8);
    if (rc == NDIS_STATUS_SUCCESS)
        NdisAllocatePacket(&rc, &m_pPkt, m_hPktPool);
    if (rc != NDIS_STATUS_SUCCESS)
        throw std::runtime_error("test packet pools");
    NDIS_SET_PACKET_HEADER_SIZE(m_pPkt, 14);
    size_t off = 0;
    std::vector<size_t> ends(splits);
    ends.push_back(m_Data.size());
    for (size_t offEnd : ends)
    {
        PNDIS_BUFFER pBuf = nullptr;
        NdisAllocateBuffer(&rc, &pBuf, m_hBufPool, m_Data.data() + off, UINT(offEnd - off));
        NdisChainBufferAtBack(m_pPkt, pBuf);
        off = offEnd;
    }
}

TestPacket::~TestPacket()
{
    if (m_pPkt)
    {
        for (PNDIS_BUFFER pBuf = nullptr;;)
        {
            NdisUnchainBufferAtBack(m_pPkt, &pBuf);
            if (!pBuf)
                break;
            NdisFreeBuffer(pBuf);
        }
        NdisFreePacket(m_pPkt);
    }
    if (m_hBufPool)
        NdisFreeBufferPool(m_hBufPool);
    if (m_hPktPool)
        NdisFreePacketPool(m_hPktPool);
}

Frame JoinBuffers(PNDIS_BUFFER pBuf)
{
    Frame f;
    for (; pBuf; pBuf = pBuf->Next)
    {
        auto *pb = static_cast<const uint8_t *>(pBuf->VirtualAddress);
        f.insert(f.end(), pb, pb + pBuf->Length);
    }
    return f;
}

} // namespace netflttest
