// Validity checks of IPv4, UDP, TCP and DHCP messages, made before a packet's length fields
// are trusted by the checksum functions.
//
// The UDP and TCP size checks also refuse lengths that are too small for the headers they
// describe (a UDP length below 8; an IPv4 total length below the IPv4 plus TCP header lengths).
// The checksum of such a packet would take a "negative" data length and sum far past the
// buffer, which is what these checks exist to prevent.
#include "net-checksum-internal.h"

#include <rt/net-checksum.h>

using rtnet::Be16;
using rtnet::Byte;

namespace {

constexpr uint8_t kDhcpOptPad = 0;
constexpr uint8_t kDhcpOptEnd = 255;
constexpr uint8_t kDhcpOptMsgType = 53;
constexpr size_t kCbBootpFixed = 236;   ///< the fixed part before the cookie

/** The IPv4 total length minus the IPv4 header; negative for a broken header. */
long IPv4TransportLen(PCRTNETIPV4 pIpHdr) noexcept
{
    return long(Be16(pIpHdr, 2)) - long(rtnet::IPv4HdrLen(pIpHdr));
}

} // namespace

bool RTNetIPv4IsHdrValid(PCRTNETIPV4 pIpHdr, size_t cbHdrMax, size_t cbPktMax, bool fChecksum) noexcept
{
    unsigned const cbHdr = rtnet::IPv4HdrLen(pIpHdr);
    if (cbHdrMax < sizeof(RTNETIPV4) || cbHdr < sizeof(RTNETIPV4) || cbHdr > cbHdrMax)
        return false;
    if ((Byte(pIpHdr, 0) >> 4) != 4)
        return false;
    if (Be16(pIpHdr, 2) > cbPktMax)
        return false;
    return !fChecksum || RTNetIPv4HdrChecksum(pIpHdr) == rtnet::Word(pIpHdr, 10);
}

bool RTNetIPv4IsUDPSizeValid(PCRTNETIPV4 pIpHdr, PCRTNETUDP pUdpHdr, size_t cbPktMax) noexcept
{
    if (cbPktMax < sizeof(RTNETUDP))
        return false;
    size_t const cbUdp = Be16(pUdpHdr, 4);
    if (cbUdp > cbPktMax || cbUdp < sizeof(RTNETUDP))
        return false;
    return long(cbUdp) <= IPv4TransportLen(pIpHdr);
}

bool RTNetIPv4IsUDPValid(PCRTNETIPV4 pIpHdr, PCRTNETUDP pUdpHdr, const void *pvData, size_t cbPktMax,
                         bool fChecksum) noexcept
{
    if (!RTNetIPv4IsUDPSizeValid(pIpHdr, pUdpHdr, cbPktMax))
        return false;
    uint32_t const uSum = rtnet::Word(pUdpHdr, 6);
    return !fChecksum || uSum == 0 || RTNetIPv4UDPChecksum(pIpHdr, pUdpHdr, pvData) == uSum;
}

bool RTNetIPv4IsTCPSizeValid(PCRTNETIPV4 pIpHdr, PCRTNETTCP pTcpHdr, size_t cbHdrMax, size_t cbPktMax) noexcept
{
    if (cbPktMax < sizeof(RTNETTCP))
        return false;
    unsigned const cbTcpHdr = rtnet::TcpHdrLen(pTcpHdr);
    if (cbTcpHdr > cbHdrMax)
        return false;
    long const cbSegment = IPv4TransportLen(pIpHdr);
    if (cbSegment < long(cbTcpHdr))
        return false;
    return size_t(cbSegment) <= cbPktMax;
}

bool RTNetIPv4IsTCPValid(PCRTNETIPV4 pIpHdr, PCRTNETTCP pTcpHdr, size_t cbHdrMax, const void *pvData,
                         size_t cbPktMax, bool fChecksum) noexcept
{
    if (!RTNetIPv4IsTCPSizeValid(pIpHdr, pTcpHdr, cbHdrMax, cbPktMax))
        return false;
    return !fChecksum || RTNetIPv4TCPChecksum(pIpHdr, pTcpHdr, pvData) == rtnet::Word(pTcpHdr, 16);
}

bool RTNetIPv4IsDHCPValid(PCRTNETUDP /*pUdpHdr*/, PCRTNETBOOTP pDhcp, size_t cbDhcp, uint8_t *pMsgType) noexcept
{
    if (pMsgType)
        *pMsgType = 0;
    // Each field is checked only when the message reaches it.
    if (cbDhcp == 0)
        return true;
    uint8_t const bOp = Byte(pDhcp, 0);
    if (bOp != 1 && bOp != 2)
        return false;
    if (cbDhcp < 2)
        return true;
    if (Byte(pDhcp, 1) != 1)
        return false;
    if (cbDhcp < 3)
        return true;
    if (Byte(pDhcp, 2) != 6)
        return false;
    if (cbDhcp < 12)
        return true;
    if (Be16(pDhcp, 10) & 0x7FFF)
        return false;
    if (cbDhcp < sizeof(RTNETBOOTP))
        return true;
    const auto *pb = reinterpret_cast<const uint8_t *>(pDhcp);
    if (pb[kCbBootpFixed] != 99 || pb[kCbBootpFixed + 1] != 130 || pb[kCbBootpFixed + 2] != 83
        || pb[kCbBootpFixed + 3] != 99)
        return false;
    size_t cbLeft = cbDhcp - sizeof(RTNETBOOTP);
    if (cbLeft == 0)
        return true;
    const uint8_t *pbOpt = pb + sizeof(RTNETBOOTP);
    if (*pbOpt == kDhcpOptEnd)
        return false;
    while (cbLeft > 0)
    {
        uint8_t const bOpt = *pbOpt;
        if (bOpt == kDhcpOptPad)
        {
            pbOpt++;
            cbLeft--;
            continue;
        }
        if (bOpt == kDhcpOptEnd)
            return false;
        if (bOpt == kDhcpOptMsgType)
        {
            if (cbLeft < 3)
                return true;
            uint8_t const bType = pbOpt[2];
            if (bType < 1 || bType > 8)
                return false;
            if (pMsgType)
                *pMsgType = bType;
            return true;
        }
        if (cbLeft < 2)
            return true;
        size_t const cbOpt = 2 + size_t(pbOpt[1]);
        if (cbOpt >= cbLeft)
            return true;
        pbOpt += cbOpt;
        cbLeft -= cbOpt;
    }
    return true;
}
