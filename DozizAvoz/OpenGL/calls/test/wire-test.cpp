// The wire header set compiles on its own (the record offsets are checked where they are
// declared) and its constants are the wire's.
#include <gtest/gtest.h>

#include "cr_opcodes.h"
#include "cr_protocol.h"

#include <cstddef>

namespace
{

TEST(WireFormat, Constants)
{
    EXPECT_EQ(CR_MESSAGE_OPCODES, 0x77474c01u);
    EXPECT_EQ(CR_MESSAGE_GATHER, 0x77474c0au);
    EXPECT_EQ(CR_MESSAGE_REDIR_PTR, 0x77474c0du);
    EXPECT_EQ(CR_BEGIN_OPCODE, 2);
    EXPECT_EQ(CR_END_OPCODE, 47);
    EXPECT_EQ(CR_READPIXELS_OPCODE, 155);
    EXPECT_EQ(CR_VIEWPORT_OPCODE, 246);
    EXPECT_EQ(CR_EXTENDED_OPCODE, 247);
    EXPECT_EQ(CR_ACCUM_SUBOPCODE, 0u);
    EXPECT_EQ(CR_GETBUFFERPARAMETERIVARB_SUBOPCODE, 97u);
    EXPECT_EQ(CR_ZPIXCR_SUBOPCODE, 303u);
}

TEST(WireFormat, RecordOffsets)
{
    struct Case { std::size_t actual, expected; };
    const Case cases[] = {
        {offsetof(CRMessageOpcodes, numOpcodes), 8},   {sizeof(CRMessageOpcodes), 12},
        {offsetof(CRMessageReadback, readback_ptr), 16}, {sizeof(CRMessageReadback), 24},
        {offsetof(CRMessageReadPixels, alignment), 24}, {offsetof(CRMessageReadPixels, pixels), 48},
        {sizeof(CRMessageReadPixels), 56},               {sizeof(CRMessageFlowControl), 12},
        {sizeof(CRMessageGather), 16},                   {sizeof(CRNetworkPointer), 8},
        {sizeof(CRMessageRedirPtr), sizeof(void *) == 8 ? 16u : 12u},
    };
    for (std::size_t i = 0; i < std::size(cases); i++)
        EXPECT_EQ(cases[i].actual, cases[i].expected) << "case " << i;

    // A network pointer keeps the address's own bytes, low word first.
    CRNetworkPointer p;
    p.ptr = reinterpret_cast<void *>(static_cast<uintptr_t>(0x1122334455667788ull & UINTPTR_MAX));
    EXPECT_EQ(p.ptrAlign[0], static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p.ptr)));
}

} // namespace
