// CRC-32, CRC-64 and the Internet checksums: known values, a byte-at-a-time CRC-64 and a plain
// ones'-complement reference over whole packets, and the validity checks' edge cases.
#include <rt/crc.h>
#include <rt/net-checksum.h>

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <random>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

/** The checksum field's two bytes as RFC 1071 computes them over big-endian words. */
Bytes RefChecksum(const Bytes &ab)
{
    // The sum is kept in 32 bits so that carries out of the low 16 pile up in the upper half,
    // which the loop after the additions folds back. Packets of this size come nowhere near
    // overflowing it.
    uint32_t u = 0;
    // An odd last byte counts as the high half of a word whose low half is zero: {1, 2, 3} adds
    // 0x0102 + 0x0300 = 0x0402. The bound check keeps the read inside the vector.
    for (size_t i = 0; i < ab.size(); i += 2)
        u += uint32_t(ab[i]) << 8 | (i + 1 < ab.size() ? ab[i + 1] : 0);
    // One fold is not always enough, because adding the carry can carry again: 0x1FFFF becomes
    // 0x10000 and only then 0x0001.
    while (u >> 16)
        u = (u & 0xFFFF) + (u >> 16);
    u = ~u & 0xFFFF;
    // The high byte goes first, as on the wire, so the result compares equal on hosts of either
    // byte order.
    return {uint8_t(u >> 8), uint8_t(u)};
}

// Gives the two bytes as they lie in memory, which is what a memcpy into the packet's checksum
// field would store. Comparing these bytes with RefChecksum avoids any assumption about the host's
// byte order.
Bytes FieldBytes(uint16_t u)
{
    Bytes ab(2);
    memcpy(ab.data(), &u, 2);
    return ab;
}

// Joins the parts without padding. A part of odd length would shift the following one by half a
// word and change its sum, so what precedes the segment must be even; the pseudo headers used here
// are 12 and 40 bytes.
Bytes Cat(std::initializer_list<Bytes> parts)
{
    Bytes ab;
    for (const Bytes &p : parts)
        ab.insert(ab.end(), p.begin(), p.end());
    return ab;
}

// A bare 20-byte header whose total length field says 0x73 = 115. The checksum field at offsets 10
// and 11 is zero, so it adds nothing to a sum over the header.
const Bytes kIpHdr = {0x45, 0x00, 0x00, 0x73, 0x00, 0x00, 0x40, 0x00, 0x40, 0x11,
                      0x00, 0x00, 0xC0, 0xA8, 0x00, 0x01, 0xC0, 0xA8, 0x00, 0xC7};

/** IPv4 + UDP from 10.0.0.1:1234 to 10.0.0.2:5678 carrying "hello". */
Bytes UdpHelloPacket()
{
    // The lengths have to agree with each other: 33 = 20 (IPv4) + 8 (UDP) + 5 (data), and the UDP
    // length 13 = 8 + 5. Both checksum fields start as zero, and the data begins at offset 28.
    return {0x45, 0, 0, 33, 0, 0, 0, 0, 64, 17, 0, 0, 10, 0, 0, 1, 10, 0, 0, 2,
            0x04, 0xD2, 0x16, 0x2E, 0, 13, 0, 0, 'h', 'e', 'l', 'l', 'o'};
}

// These views overlay the vector's own bytes without a bounds check, so the caller picks an offset
// with a whole header behind it and must not resize the vector while using the pointer.
const RTNETIPV4 *Ip(const Bytes &ab) { return reinterpret_cast<const RTNETIPV4 *>(ab.data()); }
const RTNETUDP *Udp(const Bytes &ab, size_t off) { return reinterpret_cast<const RTNETUDP *>(ab.data() + off); }
const RTNETTCP *Tcp(const Bytes &ab, size_t off) { return reinterpret_cast<const RTNETTCP *>(ab.data() + off); }

} // namespace

TEST(Crc32, KnownValuesPiecesAndZlib)
{
    EXPECT_EQ(RTCrc32("123456789", 9), UINT32_C(0xCBF43926));
    EXPECT_EQ(RTCrc32("", 0), 0u);
    // The running state is not the CRC itself: it starts as all ones and goes raw from one Process
    // call to the next. Finish is applied once, after the last piece.
    uint32_t u = RTCrc32Start();
    EXPECT_EQ(u, UINT32_MAX);
    u = RTCrc32Process(u, "1234", 4);
    u = RTCrc32Process(u, "56789", 5);
    EXPECT_EQ(RTCrc32Finish(u), UINT32_C(0xCBF43926));

    // The fixed seed makes a failure repeatable.
    std::mt19937 rng(42);
    for (size_t cb : {1u, 7u, 64u, 1000u, 65537u})
    {
        Bytes ab(cb);
        for (uint8_t &b : ab)
            b = uint8_t(rng());
        EXPECT_EQ(RTCrc32(ab.data(), cb), uint32_t(crc32(0, ab.data(), uInt(cb)))) << cb;
    }
}

// Whole steps of several bytes run between a byte-wise head (up to the alignment) and tail, and
// from 64 bytes on the folds run over four lanes, then one, before the steps and the tail: every
// start offset, every length around a step or a fold, and pieces split anywhere give zlib's value.
TEST(Crc32, AnyStartLengthAndSplitMatchZlib)
{
    std::mt19937 rng(7);
    // The spare 64 bytes leave room for the largest start offset: 15 + 4096 = 4111 of 4160 bytes.
    Bytes ab(4096 + 64);
    for (uint8_t &b : ab)
        b = uint8_t(rng());
    // Sixteen consecutive starts meet every alignment within 16 bytes, wherever the vector's
    // storage happens to begin.
    for (size_t off = 0; off < 16; off++)
        for (size_t cb : {0u, 1u, 7u, 8u, 9u, 15u, 16u, 17u, 31u, 32u, 33u, 63u, 64u, 65u, 79u, 80u, 95u, 127u,
                          128u, 129u, 143u, 191u, 192u, 255u, 1000u, 4095u, 4096u})
        {
            uint32_t const uZlib = uint32_t(crc32(0, &ab[off], uInt(cb)));
            EXPECT_EQ(RTCrc32(&ab[off], cb), uZlib) << "offset " << off << ", " << cb << " bytes";
            // The split lies in 0 to cb - 1, so the first piece may be empty. The test for zero
            // avoids a remainder by zero.
            size_t const cbFirst = cb ? rng() % cb : 0;
            uint32_t u = RTCrc32Process(RTCrc32Start(), &ab[off], cbFirst);
            u = RTCrc32Process(u, &ab[off + cbFirst], cb - cbFirst);
            EXPECT_EQ(RTCrc32Finish(u), uZlib) << "offset " << off << ", split at " << cbFirst << " of " << cb;
        }
}

/** CRC-64 one byte at a time, the way its definition reads. */
uint64_t RefCrc64(const uint8_t *pb, size_t cb, uint64_t uCrc = 0)
{
    for (size_t i = 0; i < cb; i++)
    {
        // The byte enters at the low end because this CRC is computed bit-reflected, lowest bit
        // first.
        uCrc ^= pb[i];
        // Each round shifts one bit out and XORs in the polynomial if that bit was set. For the
        // single byte 0x80, seven rounds only shift it down to 1, and the eighth leaves 0 XOR the
        // polynomial, 0xD800000000000000.
        for (int iBit = 0; iBit < 8; iBit++)
            uCrc = (uCrc & 1) ? (uCrc >> 1) ^ UINT64_C(0xD800000000000000) : uCrc >> 1;
    }
    return uCrc;
}

// Sixteen-byte steps between a byte-wise head (up to the alignment) and tail: the known values,
// every start offset, lengths around a step, and pieces split anywhere give the byte-wise CRC.
TEST(Crc64, KnownValuesAnyStartLengthAndSplitMatchTheBytewiseCrc)
{
    EXPECT_EQ(RTCrc64("123456789", 9), UINT64_C(0x46A5A9388A5BEFFE));
    EXPECT_EQ(RTCrc64("", 0), 0u);
    // With a start value of 0 and no final inversion, this byte yields the bare polynomial, so a
    // wrong constant or bit order shows at once.
    EXPECT_EQ(RTCrc64("\x80", 1), UINT64_C(0xD800000000000000));
    EXPECT_EQ(RTCrc64Start(), 0u);
    EXPECT_EQ(RTCrc64Finish(UINT64_C(0x1234)), UINT64_C(0x1234));

    std::mt19937 rng(11);
    Bytes ab(4096 + 64);
    for (uint8_t &b : ab)
        b = uint8_t(rng());
    for (size_t off = 0; off < 16; off++)
        for (size_t cb : {0u, 1u, 7u, 8u, 9u, 15u, 16u, 17u, 23u, 31u, 32u, 33u, 47u, 63u, 4096u})
        {
            uint64_t const uRef = RefCrc64(&ab[off], cb);
            EXPECT_EQ(RTCrc64(&ab[off], cb), uRef) << "offset " << off << ", " << cb << " bytes";
            // As in the CRC-32 test, the first piece may be empty, which must leave the state
            // unchanged.
            size_t const cbFirst = cb ? rng() % cb : 0;
            uint64_t u = RTCrc64Process(RTCrc64Start(), &ab[off], cbFirst);
            u = RTCrc64Process(u, &ab[off + cbFirst], cb - cbFirst);
            EXPECT_EQ(RTCrc64Finish(u), uRef) << "offset " << off << ", split at " << cbFirst << " of " << cb;
        }
}

TEST(NetChecksum, IPv4HeaderAndValidity)
{
    Bytes ab = kIpHdr;
    // By hand, the words add up to 0x2479C, which folds to 0x479E; its complement is 0xB861.
    uint16_t uSum = RTNetIPv4HdrChecksum(Ip(ab));
    EXPECT_EQ(FieldBytes(uSum), (Bytes{0xB8, 0x61}));
    // The value is copied without a byte swap, as it is already in network order. With it in place
    // the header sums to 0x479E + 0xB861 = 0xFFFF, the mark of a correct checksum.
    memcpy(&ab[10], &uSum, 2);
    EXPECT_TRUE(RTNetIPv4IsHdrValid(Ip(ab), 20, 0x73, true));
    // One byte less than the total length of 0x73 is refused although the checksum is right.
    EXPECT_FALSE(RTNetIPv4IsHdrValid(Ip(ab), 20, 0x72, true));
    // Nineteen bytes cannot hold the smallest header, so this fails even with the checksum test
    // switched off.
    EXPECT_FALSE(RTNetIPv4IsHdrValid(Ip(ab), 19, 0x73, false));

    Bytes abBad = ab;
    // Changes the stored checksum from 0xB861 to 0xB860. The last argument decides whether that
    // matters, as the next two calls show.
    abBad[11] ^= 1;
    EXPECT_FALSE(RTNetIPv4IsHdrValid(Ip(abBad), 20, 0x73, true));
    EXPECT_TRUE(RTNetIPv4IsHdrValid(Ip(abBad), 20, 0x73, false));
    // Starting again from the good header leaves the first byte as the only fault. The checks
    // below pass false, since changing that byte also spoils the checksum and would hide which
    // rule refused the header.
    abBad = ab;
    abBad[0] = 0x44;  // IHL 4
    EXPECT_FALSE(RTNetIPv4IsHdrValid(Ip(abBad), 20, 0x73, false));
    abBad[0] = 0x65;  // version 6
    EXPECT_FALSE(RTNetIPv4IsHdrValid(Ip(abBad), 20, 0x73, false));
    abBad[0] = 0x46;  // options beyond the buffer
    EXPECT_FALSE(RTNetIPv4IsHdrValid(Ip(abBad), 20, 0x73, false));

    // A header with one option word: the options are summed as well.
    Bytes abOpt = {0x46, 0, 0, 24, 0x12, 0x34, 0, 0, 64, 6, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 0x94, 0x04, 0, 0};
    // The header length nibble 6 means 24 bytes. Summing a fixed 20 would miss the option word
    // 0x94040000 and differ from the reference.
    EXPECT_EQ(FieldBytes(RTNetIPv4HdrChecksum(Ip(abOpt))), RefChecksum(abOpt));
}

TEST(NetChecksum, UdpHelloAndPseudoHeaderForms)
{
    Bytes ab = UdpHelloPacket();
    // The pseudo header adds 0x1421, the UDP header 0x1B0D and the data 0x6865 + 0x6C6C + 0x6F00,
    // with the odd "o" padded by zero. The total 0x172FF folds to 0x7300, whose complement is
    // 0x8CFF.
    uint16_t uSum = RTNetIPv4UDPChecksum(Ip(ab), Udp(ab, 20), ab.data() + 28);
    EXPECT_EQ(FieldBytes(uSum), (Bytes{0x8C, 0xFF}));
    // This form gets no data pointer, so the data must follow the UDP header directly in memory.
    EXPECT_EQ(RTNetUDPChecksum(RTNetIPv4PseudoChecksum(Ip(ab)), Udp(ab, 20)), uSum);
    uint32_t const uBits = RTNetIPv4PseudoChecksumBits(UINT32_C(0x0A000001), UINT32_C(0x0A000002), 17, 13);
    // Partial sums of equal meaning can hold their carries differently, so the two are compared
    // after finalizing.
    EXPECT_EQ(RTNetIPv4FinalizeChecksum(uBits), RTNetIPv4FinalizeChecksum(RTNetIPv4PseudoChecksum(Ip(ab))));

    // The UDP checksum sits 6 bytes into its header, at 20 + 6 = 26.
    memcpy(&ab[26], &uSum, 2);
    EXPECT_TRUE(RTNetIPv4IsUDPValid(Ip(ab), Udp(ab, 20), ab.data() + 28, 13, true));
    ab[30] ^= 0x20;  // "heLlo"
    EXPECT_FALSE(RTNetIPv4IsUDPValid(Ip(ab), Udp(ab, 20), ab.data() + 28, 13, true));
    EXPECT_TRUE(RTNetIPv4IsUDPValid(Ip(ab), Udp(ab, 20), ab.data() + 28, 13, false));
    ab[26] = ab[27] = 0;  // no checksum sent: any data passes
    EXPECT_TRUE(RTNetIPv4IsUDPValid(Ip(ab), Udp(ab, 20), ab.data() + 28, 13, true));
}

TEST(NetChecksum, TcpWithOptionsAndOddDataMatchesReference)
{
    // IPv4 (20) + TCP with one option word (24) + 5 data bytes.
    Bytes ab = {0x45, 0, 0, 49, 0, 1, 0, 0, 64, 6, 0, 0, 192, 168, 1, 2, 192, 168, 1, 3,
                0x1F, 0x90, 0xC3, 0x50, 1, 2, 3, 4, 5, 6, 7, 8, 0x60, 0x18, 0x20, 0x00, 0, 0, 0, 0,
                0x01, 0x01, 0x01, 0x00, 'w', 'o', 'r', 'l', 'd'};
    // Source, destination, a zero byte, protocol 6 and the TCP length 29 = 24 + 5. These 12 bytes
    // are not in the packet but count in its checksum.
    Bytes const abPseudo = {192, 168, 1, 2, 192, 168, 1, 3, 0, 6, 0, 29};
    Bytes const abSegment(ab.begin() + 20, ab.end());
    Bytes const abExpected = RefChecksum(Cat({abPseudo, abSegment}));

    // Without a data pointer the data is taken from behind the TCP header, whose offset nibble 6
    // gives 24 bytes, hence offset 20 + 24 = 44. The next two calls name that place explicitly and
    // must agree.
    uint16_t const uSum = RTNetIPv4TCPChecksum(Ip(ab), Tcp(ab, 20), nullptr);
    EXPECT_EQ(FieldBytes(uSum), abExpected);
    EXPECT_EQ(RTNetIPv4TCPChecksum(Ip(ab), Tcp(ab, 20), ab.data() + 44), uSum);
    EXPECT_EQ(RTNetTCPChecksum(RTNetIPv4PseudoChecksum(Ip(ab)), Tcp(ab, 20), ab.data() + 44, 5), uSum);

    // The TCP checksum sits 16 bytes into its header, at 20 + 16 = 36. From here on it is correct,
    // so the two refusals that follow come from the sizes alone.
    memcpy(&ab[36], &uSum, 2);
    EXPECT_TRUE(RTNetIPv4IsTCPValid(Ip(ab), Tcp(ab, 20), 24, ab.data() + 44, 29, true));
    EXPECT_FALSE(RTNetIPv4IsTCPValid(Ip(ab), Tcp(ab, 20), 23, ab.data() + 44, 29, true));   // options cut off
    EXPECT_FALSE(RTNetIPv4IsTCPValid(Ip(ab), Tcp(ab, 20), 24, ab.data() + 44, 28, true));   // segment too long
    // Flips one bit of the "r" in "world", leaving every length intact, so only the sum can give
    // it away.
    ab[46] ^= 1;
    EXPECT_FALSE(RTNetIPv4IsTCPValid(Ip(ab), Tcp(ab, 20), 24, ab.data() + 44, 29, true));
}

TEST(NetChecksum, IPv6PseudoHeaderMatchesReference)
{
    Bytes ab(40 + 8 + 3);
    ab[0] = 0x60;
    ab[4] = 0;
    ab[5] = 11;
    ab[6] = 17;
    // Fills both 16-byte addresses with values from 0x20 up to 0x20 + 31 * 7 = 0xF9, which fit a
    // byte without wrapping and are all different.
    for (int i = 0; i < 32; i++)
        ab[8 + i] = uint8_t(0x20 + i * 7);
    Bytes udp = {0x12, 0x34, 0x00, 0x35, 0, 11, 0, 0, 'a', 'b', 'c'};
    std::copy(udp.begin(), udp.end(), ab.begin() + 40);
    // The IPv6 pseudo header is 40 bytes: both addresses, the length as 32 bits, three zero bytes
    // and the next header value 17.
    Bytes abPseudo(ab.begin() + 8, ab.begin() + 40);
    abPseudo.insert(abPseudo.end(), {0, 0, 0, 11, 0, 0, 0, 17});
    Bytes const abExpected = RefChecksum(Cat({abPseudo, udp}));

    auto *pIp6 = reinterpret_cast<const RTNETIPV6 *>(ab.data());
    EXPECT_EQ(FieldBytes(RTNetUDPChecksum(RTNetIPv6PseudoChecksum(pIp6), Udp(ab, 40))), abExpected);
    // Here protocol and length come from the caller instead of the header; given the same values,
    // 17 and 11, the result must not change.
    EXPECT_EQ(FieldBytes(RTNetUDPChecksum(RTNetIPv6PseudoChecksumEx(pIp6, 17, 11), Udp(ab, 40))), abExpected);
    EXPECT_EQ(RTNetIPv6PseudoChecksumBits(ab.data() + 8, ab.data() + 24, 17, 11), RTNetIPv6PseudoChecksum(pIp6));
}

TEST(NetChecksum, DataInPiecesWithTheOddFlag)
{
    const uint8_t ab[] = {1, 2, 3, 4, 5, 6, 7};
    bool fOdd = false;
    // Seven bytes end in the middle of a word, which the flag reports to whoever adds the next
    // piece.
    uint32_t const uWhole = RTNetIPv4AddDataChecksum(ab, 7, 0, &fOdd);
    EXPECT_TRUE(fOdd);

    fOdd = false;
    uint32_t u = RTNetIPv4AddDataChecksum(ab, 3, 0, &fOdd);  // ends mid-word
    EXPECT_TRUE(fOdd);
    // The flag makes byte 4 the second half of the word begun by 3, giving 0x0304. Treated as a
    // new word it would add 0x0400 instead.
    u = RTNetIPv4AddDataChecksum(ab + 3, 1, u, &fOdd);       // completes it
    EXPECT_FALSE(fOdd);
    u = RTNetIPv4AddDataChecksum(ab + 4, 3, u, &fOdd);       // starts on a word boundary
    EXPECT_TRUE(fOdd);
    EXPECT_EQ(RTNetIPv4FinalizeChecksum(u), RTNetIPv4FinalizeChecksum(uWhole));
    EXPECT_EQ(u, uWhole);
    // An empty piece keeps the pending half word.
    u = RTNetIPv4AddDataChecksum(ab, 0, u, &fOdd);
    EXPECT_TRUE(fOdd);
    EXPECT_EQ(u, uWhole);
}

TEST(NetChecksum, SizeChecksRefuseLengthsTheChecksumsWouldUnderflow)
{
    Bytes ab = UdpHelloPacket();
    EXPECT_TRUE(RTNetIPv4IsUDPSizeValid(Ip(ab), Udp(ab, 20), 13));
    EXPECT_FALSE(RTNetIPv4IsUDPSizeValid(Ip(ab), Udp(ab, 20), 12));   // UDP length beyond the buffer
    // Seven bytes do not even hold the 8-byte UDP header.
    EXPECT_FALSE(RTNetIPv4IsUDPSizeValid(Ip(ab), Udp(ab, 20), 7));
    ab[25] = 4;  // a UDP length below its own header
    EXPECT_FALSE(RTNetIPv4IsUDPSizeValid(Ip(ab), Udp(ab, 20), 13));
    // The full check has to refuse too, before it works out a data length: 4 - 8 would wrap to a
    // huge count.
    EXPECT_FALSE(RTNetIPv4IsUDPValid(Ip(ab), Udp(ab, 20), ab.data() + 28, 13, true));
    // Restores the UDP length so that only the IPv4 length is wrong next: 32 - 20 leaves 12 bytes
    // for a datagram of 13.
    ab[25] = 13;
    ab[3] = 32;  // IPv4 total length one short of the UDP length
    EXPECT_FALSE(RTNetIPv4IsUDPSizeValid(Ip(ab), Udp(ab, 20), 13));

    // IPv4 total length 30 with a 20-byte TCP header: less than both headers together.
    Bytes abTcp(40 + 8);
    abTcp[0] = 0x45;
    abTcp[3] = 30;
    abTcp[20 + 12] = 0x50;
    // The limit of 1000 rules out the buffer size as the reason: 30 - 20 leaves 10 bytes, too few
    // for the TCP header.
    EXPECT_FALSE(RTNetIPv4IsTCPSizeValid(Ip(abTcp), Tcp(abTcp, 20), 20, 1000));
    EXPECT_FALSE(RTNetIPv4IsTCPValid(Ip(abTcp), Tcp(abTcp, 20), 20, nullptr, 1000, true));
    // Exactly both headers and no data is the smallest length that passes.
    abTcp[3] = 40;
    EXPECT_TRUE(RTNetIPv4IsTCPSizeValid(Ip(abTcp), Tcp(abTcp, 20), 20, 1000));
    EXPECT_FALSE(RTNetIPv4IsTCPSizeValid(Ip(abTcp), Tcp(abTcp, 20), 20, 19));
}

TEST(NetChecksum, DhcpMessages)
{
    auto Message = [](size_t cb, std::initializer_list<uint8_t> options) {
        // Allocates room for the fixed part and the options even if cb is smaller, so the writes
        // below stay in bounds.
        Bytes ab(std::max<size_t>(cb, 240 + options.size()));
        ab[0] = 1;
        ab[1] = 1;
        ab[2] = 6;
        ab[236] = 99;
        ab[237] = 130;
        ab[238] = 83;
        ab[239] = 99;
        std::copy(options.begin(), options.end(), ab.begin() + 240);
        // Cuts the message to the size asked for, or keeps the zero padding behind the options.
        // With 239 the last cookie byte is lost.
        ab.resize(cb);
        return ab;
    };
    struct Case
    {
        const char *pszName;
        Bytes ab;
        bool fValid;
        uint8_t bType;
    };
    Bytes abBroadcast = Message(300, {53, 1, 3, 255});
    abBroadcast[10] = 0x80;
    // Keeps the broadcast bit and adds another one, so the extra bit alone explains the refusal.
    Bytes abOtherFlag = abBroadcast;
    abOtherFlag[11] = 1;
    Bytes abBadCookie = Message(300, {53, 1, 3, 255});
    abBadCookie[239] = 98;
    Bytes abBadOp = Message(300, {});
    abBadOp[0] = 3;
    Bytes abBadHlen = Message(300, {});
    abBadHlen[2] = 16;
    // Truncation is tolerated: a message ending before its type is valid with type 0. Reaching END
    // (255) without a type is refused, as is type 9. Pad bytes (0) have no length byte, while
    // other options are skipped by theirs, so {0, 0, 12, 2, 'h', 'i', 53, 1, 5} leads to type 5.
    const Case aCases[] = {
        {"type 3", Message(300, {53, 1, 3, 255}), true, 3},
        {"type 9", Message(300, {53, 1, 9, 255}), false, 0},
        {"END first", Message(300, {255}), false, 0},
        {"239 bytes", Message(239, {}), true, 0},
        {"240 bytes", Message(240, {}), true, 0},
        {"pad and another option first", Message(300, {0, 0, 12, 2, 'h', 'i', 53, 1, 5}), true, 5},
        {"END after another option", Message(300, {12, 1, 'x', 255}), false, 0},
        {"type cut off", Message(242, {53, 1}), true, 0},
        {"length byte cut off", Message(241, {12}), true, 0},
        {"option running past the end", Message(243, {12, 5, 'x'}), true, 0},
        {"broadcast flag", abBroadcast, true, 3},
        {"other flag", abOtherFlag, false, 0},
        {"bad cookie", abBadCookie, false, 0},
        {"bad op", abBadOp, false, 0},
        {"bad hlen", abBadHlen, false, 0},
        {"empty", Bytes{}, true, 0},
        {"one byte", Bytes{2}, true, 0},
    };
    for (const Case &c : aCases)
    {
        // No case expects 0xEE, so the comparison also proves that the type is written every time,
        // even for refused and empty messages.
        uint8_t bType = 0xEE;
        EXPECT_EQ(RTNetIPv4IsDHCPValid(nullptr, reinterpret_cast<const RTNETBOOTP *>(c.ab.data()), c.ab.size(), &bType),
                  c.fValid)
            << c.pszName;
        EXPECT_EQ(bType, c.bType) << c.pszName;
    }
    // There is no END here, only zero padding after the type. A caller interested in the verdict
    // alone may pass null for the type.
    Bytes ab = Message(300, {53, 1, 3});
    EXPECT_TRUE(RTNetIPv4IsDHCPValid(nullptr, reinterpret_cast<const RTNETBOOTP *>(ab.data()), ab.size(), nullptr));
}
