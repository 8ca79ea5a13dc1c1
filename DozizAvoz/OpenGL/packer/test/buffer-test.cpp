// Command buffers and packer contexts: geometry, room test, variable-length and huge
// packets, appends and the small writers.
#include "cr_opcodes.h"
#include "cr_pack.h"

#include "pack-fixture.h"

#include <gtest/gtest.h>

using crtest::Bytes;
using crtest::hex;
using crtest::PackRig;

namespace {

TEST(PackBuffer, GeometryCutsTheBlockIntoHeaderOpcodesAndData)
{
    struct { int size, opcodes, data; } const cases[] = {
        { 0x500000, 1048576, 4194292 }, { 65536, 13108, 52416 }, { 1024, 204, 808 } };
    for (auto const &c : cases)
    {
        EXPECT_EQ(crPackMaxOpcodes(c.size), c.opcodes) << c.size;
        EXPECT_EQ(crPackMaxData(c.size), c.data) << c.size;
    }
    std::vector<unsigned char> block(1024);
    CRPackBuffer buf = {};
    crPackInitBuffer(&buf, block.data(), 1024, 1024);
    EXPECT_EQ(buf.opcode_start, buf.data_start - 1);
    EXPECT_EQ(buf.opcode_end, block.data() + 11);
    EXPECT_EQ(buf.data_end - buf.data_start, 808);
    EXPECT_EXIT(crPackInitBuffer(&buf, block.data(), 1024, 1025), testing::ExitedWithCode(1),
                "Assertion failed: mtu <= size");
}

TEST(PackBuffer, RoomTestFlushesOnceWhenOneByteShortByAnyLimit)
{
    // Each case leaves the 4-byte Begin packet one byte short by one limit; the same setup
    // with that byte given back fits without a flush.
    enum Limit { DataEnd, OpcodeEnd, Mtu };
    for (Limit limit : { DataEnd, OpcodeEnd, Mtu })
        for (bool fShort : { true, false })
        {
            PackRig rig(1024, false, limit == Mtu ? (fShort ? 23 : 24) : 0);
            if (limit == Mtu)
                crPackBegin(1);     // 5 bytes used: one more 4-byte packet counts 24
            else if (limit == DataEnd)
                rig.pc->buffer.data_current = rig.pc->buffer.data_end - (fShort ? 3 : 4);
            else
                rig.pc->buffer.opcode_current = rig.pc->buffer.opcode_end + (fShort ? 0 : 1);
            crPackBegin(4);
            EXPECT_EQ(rig.flushes, fShort ? 1 : 0) << limit;
            if (fShort)
            {
                EXPECT_EQ(rig.opcodes(), Bytes({ CR_BEGIN_OPCODE })) << "the packet starts the new buffer";
            }
        }
}

TEST(PackBuffer, AllocRoundsLengthsAndSendsOversizedPayloadsAsHugeMessages)
{
    PackRig rig(1024);
    for (auto [size, length] : { std::pair{ 5u, 12u }, { 8u, 12u }, { 9u, 16u } })
    {
        auto *p = static_cast<unsigned char *>(crPackAlloc(size));
        uint32_t word;
        memcpy(&word, p - 4, 4);
        EXPECT_EQ(word, length) << size;
        crHugePacket(CR_EXTENDED_OPCODE, p);
        crPackFree(p);
    }
    EXPECT_EQ(rig.data().size(), 40u);

    // Larger than an empty buffer: one flush sends the packets before it, then the huge one.
    auto *p = static_cast<unsigned char *>(crPackAlloc(2000));
    memset(p, 0x5A, 2000);
    crHugePacket(CR_EXTENDED_OPCODE, p);
    crPackFree(p);
    EXPECT_EQ(rig.flushes, 1);
    ASSERT_EQ(rig.messages.size(), 2u);
    Bytes const &huge = rig.messages[1];
    ASSERT_EQ(huge.size(), 16u + 2004u);
    EXPECT_EQ(hex(huge, 8, 8), "01 00 00 00 00 00 00 F7");
    EXPECT_EQ(hex(huge, 16, 5), "D4 07 00 00 5A");
    EXPECT_TRUE(rig.opcodes().empty());
}

TEST(PackBuffer, AppendKeepsOrderAndBoundedAppendPadsInFront)
{
    PackRig rig;
    crPackBegin(1);
    crPackBegin(2);

    std::vector<unsigned char> block(1024);
    CRPackBuffer src = {};
    crPackInitBuffer(&src, block.data(), 1024, 1024);
    crPackSetBuffer(rig.pc, &src);
    crPackEnd();
    crPackBegin(3);
    crPackEnd();
    crPackSetBuffer(rig.pc, &rig.buffer); // releases src

    crPackAppendBuffer(&src);
    EXPECT_EQ(rig.opcodes(), Bytes({ CR_BEGIN_OPCODE, CR_BEGIN_OPCODE, CR_END_OPCODE, CR_BEGIN_OPCODE,
                                     CR_END_OPCODE }));
    EXPECT_EQ(rig.data().size(), 20u);

    // 13 payload bytes: three opcodes and ten data bytes, padded with three 0xFF in front.
    rig.send();
    src.opcode_current = src.opcode_start - 3;
    src.data_current = src.data_start + 10;
    GLint const bounds[4] = { 1, 2, 3, -4 };
    crPackAppendBoundedBuffer(&src, bounds);
    Bytes const d = rig.data();
    ASSERT_EQ(d.size(), 40u);
    EXPECT_EQ(hex(d, 0, 24), "28 00 00 00 01 00 00 00 02 00 00 00 03 00 00 00 FC FF FF FF 03 00 00 00");
    EXPECT_EQ(hex(d, 24, 4), "FF FF FF " + hex(src.opcode_current + 1, 1));
    EXPECT_EQ(Bytes(d.begin() + 27, d.end()), Bytes(src.opcode_current + 1, src.data_current));
    EXPECT_EQ(rig.opcodes(), Bytes({ CR_BOUNDSINFOCR_OPCODE }));
}

TEST(PackBuffer, ResetKeepsPrimitiveFlagsAndReleaseUnbinds)
{
    PackRig rig;
    crPackBegin(1);
    rig.pc->buffer.has_primitive = 1;
    crPackResetPointers(rig.pc);
    EXPECT_EQ(rig.pc->buffer.has_primitive, 1);
    EXPECT_EQ(rig.pc->buffer.data_current, rig.pc->buffer.data_start);
    EXPECT_EQ(rig.pc->buffer.opcode_current, rig.pc->buffer.opcode_start);

    crPackReleaseBuffer(rig.pc);
    EXPECT_EQ(rig.buffer.context, nullptr);
    EXPECT_EQ(rig.buffer.has_primitive, 1) << "the record gets the working image back";
    EXPECT_EQ(rig.pc->debug_line, -1);
    crPackSetBufferDEBUG("here.cpp", 7, rig.pc, &rig.buffer);
    EXPECT_STREQ(rig.pc->debug_file, "here.cpp");
}

TEST(PackBuffer, NetworkPointersAndDoubles)
{
    unsigned char out[8];
    crNetworkPointerWrite(reinterpret_cast<CRNetworkPointer *>(out), reinterpret_cast<void *>(0x1122334455667788));
    EXPECT_EQ(hex(out, 8), "88 77 66 55 44 33 22 11");
    EXPECT_EXIT(crNetworkPointerWrite(reinterpret_cast<CRNetworkPointer *>(out), reinterpret_cast<void *>(0x1DEADBEEF)),
                testing::ExitedWithCode(1), "dst->ptrAlign\\[0\\] != 0xDeadBeef");
    EXPECT_EXIT(crNetworkPointerWrite(reinterpret_cast<CRNetworkPointer *>(out), reinterpret_cast<void *>(0x2FFFFFFFF)),
                testing::ExitedWithCode(1), "dst->ptrAlign\\[0\\] != 0xffffffff");

    unsigned char buf[12] = {};
    crWriteUnalignedDouble(buf + 4, 1.0);
    EXPECT_EQ(hex(buf + 4, 8), "00 00 00 00 00 00 F0 3F");
    EXPECT_EQ(crReadUnalignedDouble(buf + 4), 1.0);
    crWriteSwappedDouble(buf + 4, 1.0);
    EXPECT_EQ(hex(buf + 4, 8), "3F F0 00 00 00 00 00 00");
}

} // namespace
