// Real Ethernet frames for the network driver tests (an ARP request, IPv4/UDP and IPv4/ICMP
// echo with valid checksums), and NDIS packets that carry them split into buffers.
#pragma once

#include <ndis/packet.h>

#include <array>
#include <cstdint>
#include <initializer_list>
#include <vector>

namespace netflttest {

using Mac = std::array<uint8_t, 6>;
using Frame = std::vector<uint8_t>;

inline constexpr Mac kMacHost = {0x02, 0x00, 0x5e, 0x10, 0x00, 0x01};
inline constexpr Mac kMacPeer = {0x02, 0x00, 0x5e, 0x10, 0x00, 0x02};
inline constexpr Mac kMacBroadcast = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};

/** Who has 10.0.2.2? from kMacHost / 10.0.2.15, padded to 60 bytes. */
Frame ArpRequest();
/** IPv4/UDP from kMacPeer to kMacHost with cbPayload bytes of payload (a counting pattern
 *  seeded by bSeed), checksums filled in, padded to at least 60 bytes. */
Frame UdpFrame(size_t cbPayload, uint8_t bSeed = 0);
/** IPv4/ICMP echo request, checksums filled in. */
Frame IcmpEcho(uint16_t uSeq, size_t cbPayload = 32);

/** A packet from its own pools whose buffers each describe one piece of a frame. */
class TestPacket
{
public:
    /** Splits at the given offsets (an offset equal to its predecessor gives an empty buffer). */
    explicit TestPacket(const Frame &frame, std::initializer_list<size_t> splits = {});
    ~TestPacket();
    TestPacket(const TestPacket &) = delete;
    TestPacket &operator=(const TestPacket &) = delete;

    PNDIS_PACKET get() const { return m_pPkt; }
    /** The frame's bytes as the buffers hold them. */
    const Frame &bytes() const { return m_Data; }

private:
    Frame m_Data;
    NDIS_HANDLE m_hPktPool = nullptr;
    NDIS_HANDLE m_hBufPool = nullptr;
    PNDIS_PACKET m_pPkt = nullptr;
};

/** Joins the bytes a buffer chain describes. */
Frame JoinBuffers(PNDIS_BUFFER pBuf);

} // namespace netflttest
