// Internet checksums of IPv4, UDP and TCP (with the IPv4 and IPv6 pseudo-headers) and validity
// checks of IPv4, UDP, TCP and DHCP messages. Headers are read in place in network byte order;
// partial sums add 16-bit words as the machine reads them and are finished by
// RTNetIPv4FinalizeChecksum into the value a header's checksum field holds.
#pragma once

#include <rt/types.h>

/** IPv4 header; options up to the header length follow. */
struct RTNETIPV4
{
    uint8_t ip_vhl;       ///< version (high nibble), header length in 32-bit words (low nibble)
    uint8_t ip_tos;
    uint16_t ip_len;      ///< total length
    uint16_t ip_id;
    uint16_t ip_off;
    uint8_t ip_ttl;
    uint8_t ip_p;         ///< protocol
    uint16_t ip_sum;
    uint32_t ip_src;
    uint32_t ip_dst;
};
static_assert(sizeof(RTNETIPV4) == 20);
using PCRTNETIPV4 = const RTNETIPV4 *;

struct RTNETUDP
{
    uint16_t uh_sport;
    uint16_t uh_dport;
    uint16_t uh_ulen;     ///< header included
    uint16_t uh_sum;      ///< 0: none computed
};
static_assert(sizeof(RTNETUDP) == 8);
using PCRTNETUDP = const RTNETUDP *;

/** TCP header; options up to the data offset follow. */
struct RTNETTCP
{
    uint16_t th_sport;
    uint16_t th_dport;
    uint32_t th_seq;
    uint32_t th_ack;
    uint16_t th_off_flags;  ///< data offset in 32-bit words (high nibble of the first byte), flags
    uint16_t th_win;
    uint16_t th_sum;
    uint16_t th_urp;
};
static_assert(sizeof(RTNETTCP) == 20);
using PCRTNETTCP = const RTNETTCP *;

struct RTNETIPV6
{
    uint32_t ip6_vfc;       ///< version, traffic class, flow label
    uint16_t ip6_plen;      ///< payload length
    uint8_t ip6_nxt;        ///< next header
    uint8_t ip6_hlim;
    uint8_t ip6_src[16];
    uint8_t ip6_dst[16];
};
static_assert(sizeof(RTNETIPV6) == 40);
using PCRTNETIPV6 = const RTNETIPV6 *;

/** A DHCP message in the BOOTP layout; options follow the cookie. */
struct RTNETBOOTP
{
    uint8_t bp_op;
    uint8_t bp_htype;
    uint8_t bp_hlen;
    uint8_t bp_hops;
    uint32_t bp_xid;
    uint16_t bp_secs;
    uint16_t bp_flags;
    uint32_t bp_ciaddr;
    uint32_t bp_yiaddr;
    uint32_t bp_siaddr;
    uint32_t bp_giaddr;
    uint8_t bp_chaddr[16];
    uint8_t bp_sname[64];
    uint8_t bp_file[128];
    uint32_t bp_cookie;     ///< 99.130.83.99
};
static_assert(sizeof(RTNETBOOTP) == 240);
using PCRTNETBOOTP = const RTNETBOOTP *;

uint16_t RTNetIPv4HdrChecksum(PCRTNETIPV4 pIpHdr) noexcept;
uint32_t RTNetIPv4PseudoChecksum(PCRTNETIPV4 pIpHdr) noexcept;
/** The addresses in host byte order (first octet most significant). */
uint32_t RTNetIPv4PseudoChecksumBits(uint32_t SrcAddr, uint32_t DstAddr, uint8_t bProtocol, uint16_t cbPkt) noexcept;
uint32_t RTNetIPv4AddUDPChecksum(PCRTNETUDP pUdpHdr, uint32_t u32Sum) noexcept;
uint32_t RTNetIPv4AddTCPChecksum(PCRTNETTCP pTcpHdr, uint32_t u32Sum) noexcept;
uint32_t RTNetIPv4AddDataChecksum(const void *pvData, size_t cbData, uint32_t u32Sum, bool *pfOdd) noexcept;
uint16_t RTNetIPv4FinalizeChecksum(uint32_t u32Sum) noexcept;
/** The UDP length's worth of data follows the header in memory. */
uint16_t RTNetUDPChecksum(uint32_t u32Sum, PCRTNETUDP pUdpHdr) noexcept;
uint16_t RTNetIPv4UDPChecksum(PCRTNETIPV4 pIpHdr, PCRTNETUDP pUdpHdr, const void *pvData) noexcept;
uint16_t RTNetTCPChecksum(uint32_t u32Sum, PCRTNETTCP pTcpHdr, const void *pvData, size_t cbData) noexcept;
/** pvData null: the data follows the TCP header and its options. */
uint16_t RTNetIPv4TCPChecksum(PCRTNETIPV4 pIpHdr, PCRTNETTCP pTcpHdr, const void *pvData) noexcept;
uint32_t RTNetIPv6PseudoChecksum(PCRTNETIPV6 pIpHdr) noexcept;
uint32_t RTNetIPv6PseudoChecksumEx(PCRTNETIPV6 pIpHdr, uint8_t bProtocol, uint16_t cbPkt) noexcept;
uint32_t RTNetIPv6PseudoChecksumBits(const void *pSrcAddr, const void *pDstAddr, uint8_t bProtocol,
                                     uint16_t cbPkt) noexcept;

// Validity checks; callers run them with the real buffer sizes before checksumming untrusted
// packets, because the checksum functions trust the length fields.
bool RTNetIPv4IsHdrValid(PCRTNETIPV4 pIpHdr, size_t cbHdrMax, size_t cbPktMax, bool fChecksum) noexcept;
bool RTNetIPv4IsUDPSizeValid(PCRTNETIPV4 pIpHdr, PCRTNETUDP pUdpHdr, size_t cbPktMax) noexcept;
bool RTNetIPv4IsUDPValid(PCRTNETIPV4 pIpHdr, PCRTNETUDP pUdpHdr, const void *pvData, size_t cbPktMax,
                         bool fChecksum) noexcept;
bool RTNetIPv4IsTCPSizeValid(PCRTNETIPV4 pIpHdr, PCRTNETTCP pTcpHdr, size_t cbHdrMax, size_t cbPktMax) noexcept;
bool RTNetIPv4IsTCPValid(PCRTNETIPV4 pIpHdr, PCRTNETTCP pTcpHdr, size_t cbHdrMax, const void *pvData,
                         size_t cbPktMax, bool fChecksum) noexcept;
/** pUdpHdr is not used; *pMsgType gets the message type (1 to 8) or 0. */
bool RTNetIPv4IsDHCPValid(PCRTNETUDP pUdpHdr, PCRTNETBOOTP pDhcp, size_t cbDhcp, uint8_t *pMsgType) noexcept;
