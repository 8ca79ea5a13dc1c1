// Every encoder row through its normal and byte-swapping encoder and back through the
// decoder mirror: each argument arrives as it was passed.
#include "roundtrip-support.h"

#include "pack-fixture.h"

#include <gtest/gtest.h>

namespace {

TEST(RoundTrip, EveryEncoderRowSurvivesBothByteOrders)
{
    std::vector<rt::Case> cases;
    rt::addCases0(cases);
    rt::addCases1(cases);
    CRUnpackTable table = {};
    rt::fillRecorder(&table);
    rt::Rng rng(20240601);
    for (rt::Case const &c : cases)
        for (bool fSwap : { false, true })
        {
            crtest::PackRig rig(4096, fSwap);
            rt::g_records.clear();
            rt::Outcome const o = c.run(rng, fSwap, rig.pc);
            crtest::Bytes const m = rig.send();
            SCOPED_TRACE(std::string(c.call) + (fSwap ? "SWAP" : ""));
            ASSERT_EQ(crUnpack(m.data(), m.size(), &table), CR_UNPACK_OK);
            ASSERT_EQ(rt::g_records.size(), 1u);
            EXPECT_STREQ(rt::g_records[0].name, c.entry);
            EXPECT_EQ(rt::g_records[0].args, o.args);
            if (o.fSlot)
            {
                EXPECT_EQ(o.slot, o.expectedSlot);
            }
        }
    EXPECT_GT(cases.size(), 500u);
}

} // namespace
