// Internet checksums (RFC 791, 768, 793, and the IPv6 pseudo-header of RFC 2460). Fixed
// header words are added one by one; data is summed two bytes at a time into a 32-bit
// accumulator that is folded only when the checksum is finished (IPv4 packets are at most
// 65535 bytes long, so it cannot overflow).
#include "net-checksum-internal.h"

#include <rt/net-checksum.h>

using rtnet::Be16;
using rtnet::Byte;
using rtnet::SwapWord;
using rtnet::Word;

namespace {

/** Option words from offset 20 up to the header length; header lengths below 24 add none. */
uint32_t AddOptionWords(const void *pvHdr, unsigned cbHdr, uint32_t u32Sum) noexcept
{
    for (unsigned off = 20; off + 1 < cbHdr; off += 2)
        u32Sum += Word(pvHdr, off);
    return u32Sum;
}

/** Data in one piece: pairs as words, a trailing byte as the first byte of a word. */
uint32_t AddData(const void *pvData, size_t cbData, uint32_t u32Sum) noexcept
{
    const auto *pb = static_cast<const uint8_t *>(pvData);
    for (; cbData >= 2; cbData -= 2, pb += 2)
        u32Sum += Word(pb, 0);
    if (cbData)
        u32Sum += *pb;
    return u32Sum;
}

} // namespace

uint16_t RTNetIPv4FinalizeChecksum(uint32_t u32Sum) noexcept
{
    u32Sum = (u32Sum & 0xFFFF) + (u32Sum >> 16);
    u32Sum += u32Sum >> 16;
    return static_cast<uint16_t>(~u32Sum);
}

uint16_t RTNetIPv4HdrChecksum(PCRTNETIPV4 pIpHdr) noexcept
{
    uint32_t u32Sum = Word(pIpHdr, 0) + Word(pIpHdr, 2) + Word(pIpHdr, 4) + Word(pIpHdr, 6) + Word(pIpHdr, 8)
                    /* offset 10 is the checksum */
                    + Word(pIpHdr, 12) + Word(pIpHdr, 14) + Word(pIpHdr, 16) + Word(pIpHdr, 18);
    return RTNetIPv4FinalizeChecksum(AddOptionWords(pIpHdr, rtnet::IPv4HdrLen(pIpHdr), u32Sum));
}

uint32_t RTNetIPv4PseudoChecksum(PCRTNETIPV4 pIpHdr) noexcept
{
    uint32_t const cbTransport = (Be16(pIpHdr, 2) - rtnet::IPv4HdrLen(pIpHdr)) & 0xFFFF;
    return SwapWord(cbTransport) + (uint32_t(Byte(pIpHdr, 9)) << 8) + Word(pIpHdr, 12) + Word(pIpHdr, 14)
         + Word(pIpHdr, 16) + Word(pIpHdr, 18);
}

uint32_t RTNetIPv4PseudoChecksumBits(uint32_t SrcAddr, uint32_t DstAddr, uint8_t bProtocol, uint16_t cbPkt) noexcept
{
    // The same words as the header holds: each address's octets in memory order.
    return SwapWord(cbPkt) + (uint32_t(bProtocol) << 8) + SwapWord(SrcAddr >> 16) + SwapWord(SrcAddr & 0xFFFF)
         + SwapWord(DstAddr >> 16) + SwapWord(DstAddr & 0xFFFF);
}

uint32_t RTNetIPv4AddUDPChecksum(PCRTNETUDP pUdpHdr, uint32_t u32Sum) noexcept
{
    return u32Sum + Word(pUdpHdr, 0) + Word(pUdpHdr, 2) + Word(pUdpHdr, 4);
}

uint32_t RTNetIPv4AddTCPChecksum(PCRTNETTCP pTcpHdr, uint32_t u32Sum) noexcept
{
    u32Sum += Word(pTcpHdr, 0) + Word(pTcpHdr, 2) + Word(pTcpHdr, 4) + Word(pTcpHdr, 6) + Word(pTcpHdr, 8)
            + Word(pTcpHdr, 10) + Word(pTcpHdr, 12) + Word(pTcpHdr, 14)
            /* offset 16 is the checksum */
            + Word(pTcpHdr, 18);
    return AddOptionWords(pTcpHdr, rtnet::TcpHdrLen(pTcpHdr), u32Sum);
}

uint32_t RTNetIPv4AddDataChecksum(const void *pvData, size_t cbData, uint32_t u32Sum, bool *pfOdd) noexcept
{
    // An empty piece changes nothing: clearing the flag here would shift every later byte
    // into the wrong half of its word.
    if (!cbData)
        return u32Sum;
    const auto *pb = static_cast<const uint8_t *>(pvData);
    if (*pfOdd)
    {
        // The first byte completes the word the previous piece left open.
        u32Sum += uint32_t(*pb++) << 8;
        cbData--;
        *pfOdd = false;
        if (!cbData)
            return u32Sum;
    }
    for (; cbData >= 2; cbData -= 2, pb += 2)
        u32Sum += Word(pb, 0);
    if (cbData)
    {
        u32Sum += *pb;
        *pfOdd = true;
    }
    else
        *pfOdd = false;
    return u32Sum;
}

uint16_t RTNetUDPChecksum(uint32_t u32Sum, PCRTNETUDP pUdpHdr) noexcept
{
    u32Sum = RTNetIPv4AddUDPChecksum(pUdpHdr, u32Sum);
    size_t const cbData = Be16(pUdpHdr, 4) - sizeof(RTNETUDP);
    return RTNetIPv4FinalizeChecksum(AddData(pUdpHdr + 1, cbData, u32Sum));
}

uint16_t RTNetIPv4UDPChecksum(PCRTNETIPV4 pIpHdr, PCRTNETUDP pUdpHdr, const void *pvData) noexcept
{
    uint32_t u32Sum = RTNetIPv4AddUDPChecksum(pUdpHdr, RTNetIPv4PseudoChecksum(pIpHdr));
    size_t const cbData = Be16(pUdpHdr, 4) - sizeof(RTNETUDP);
    return RTNetIPv4FinalizeChecksum(AddData(pvData, cbData, u32Sum));
}

uint16_t RTNetTCPChecksum(uint32_t u32Sum, PCRTNETTCP pTcpHdr, const void *pvData, size_t cbData) noexcept
{
    u32Sum = RTNetIPv4AddTCPChecksum(pTcpHdr, u32Sum);
    return RTNetIPv4FinalizeChecksum(AddData(pvData, cbData, u32Sum));
}

uint16_t RTNetIPv4TCPChecksum(PCRTNETIPV4 pIpHdr, PCRTNETTCP pTcpHdr, const void *pvData) noexcept
{
    unsigned const cbTcpHdr = rtnet::TcpHdrLen(pTcpHdr);
    size_t const cbData = Be16(pIpHdr, 2) - rtnet::IPv4HdrLen(pIpHdr) - cbTcpHdr;
    if (!pvData)
        pvData = reinterpret_cast<const uint8_t *>(pTcpHdr) + cbTcpHdr;
    return RTNetTCPChecksum(RTNetIPv4PseudoChecksum(pIpHdr), pTcpHdr, pvData, cbData);
}

uint32_t RTNetIPv6PseudoChecksumBits(const void *pSrcAddr, const void *pDstAddr, uint8_t bProtocol,
                                     uint16_t cbPkt) noexcept
{
    uint32_t u32Sum = 0;
    for (unsigned off = 0; off < 16; off += 2)
        u32Sum += Word(pSrcAddr, off) + Word(pDstAddr, off);
    // The upper-layer length is a 32-bit field of the pseudo-header: its high half is zero here.
    return u32Sum + SwapWord(cbPkt) + (uint32_t(bProtocol) << 8);
}

uint32_t RTNetIPv6PseudoChecksumEx(PCRTNETIPV6 pIpHdr, uint8_t bProtocol, uint16_t cbPkt) noexcept
{
    return RTNetIPv6PseudoChecksumBits(pIpHdr->ip6_src, pIpHdr->ip6_dst, bProtocol, cbPkt);
}

uint32_t RTNetIPv6PseudoChecksum(PCRTNETIPV6 pIpHdr) noexcept
{
    return RTNetIPv6PseudoChecksumEx(pIpHdr, Byte(pIpHdr, 6), static_cast<uint16_t>(Be16(pIpHdr, 4)));
}
