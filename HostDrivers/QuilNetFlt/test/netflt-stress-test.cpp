// The switch's threads on one instance at once: transmitting, switching the trunk on and off,
// and disconnecting, with the counts exact at the end.
#include "netflt-fixture.h"

#include <rt/err.h>

#include <cstdio>

class NetFltStress : public NetFlt
{
};

TEST_F(NetFltStress, SwitchThreadsKeepTheCountsExactAndTheInstanceGoesOnce)
{
    constexpr uint32_t kcIterations = 1000;
    ASSERT_EQ(Attach("eth0"), VINF_SUCCESS);
    ASSERT_EQ(QueryFactory(), VINF_SUCCESS);
    ASSERT_EQ(Connect("eth0"), VINF_SUCCESS);
    TakeSwitchLog();

    // The platform answers its frames with an informational status the switch counts apart.
    R().pfnSetAnswers(0, 0, VINF_ALREADY_INITIALIZED);
    auto pReq = std::make_unique<NETSWITCHREQ>();
    pReq->uArg = kcIterations;
    ASSERT_EQ(Switch(NETSWITCH_OP_STRESS, *pReq), VINF_SUCCESS);
    unsigned cSent = 0, cHooked = 0, cDroppedState = 0, cOther = 0, cToggles = 0;
    int rcIdle = 1;
    ASSERT_EQ(sscanf(pReq->szText, "sent=%u hooked=%u dropped-state=%u other=%u toggles=%u idle=%d", &cSent, &cHooked,
                     &cDroppedState, &cOther, &cToggles, &rcIdle),
              6)
        << pReq->szText;
    EXPECT_GE(cSent + cHooked + cDroppedState, 4 * kcIterations + 4);
    EXPECT_GE(cHooked, kcIterations / 10);
    EXPECT_GE(cDroppedState, 4u);                          // sent after the disconnect
    EXPECT_EQ(cOther, 0u);
    EXPECT_GE(cToggles, kcIterations);
    EXPECT_EQ(rcIdle, VINF_SUCCESS);                       // every busy reference came back
    EXPECT_EQ(TakeSwitchLog(), "");
    R().pfnSetAnswers(0, 0, 0);

    // Only the bind's reference is left, nothing is busy, and every toggle reached the platform.
    NETFLTTESTINFO Inst{};
    ASSERT_TRUE(Info("eth0", &Inst));
    EXPECT_EQ(Inst.cRefs, 1u);
    EXPECT_EQ(Inst.cBusy, 0u);
    EXPECT_EQ(Inst.enmState, uint32_t(NETFLT_STATE_UNCONNECTED));
    EXPECT_EQ(Inst.pSwitchPort, nullptr);
    NETFLTTESTCOUNTS Counts = this->Counts();
    EXPECT_EQ(Counts.cSetActive, 2 * cToggles);
    EXPECT_EQ(Counts.cTransmit, cHooked);
    EXPECT_EQ(Counts.cDisconnect, 1u);
    EXPECT_EQ(Counts.cDelete, 0u);

    EXPECT_EQ(Detach("eth0"), VINF_SUCCESS);
    EXPECT_FALSE(Info("eth0"));
    EXPECT_EQ(this->Counts().cDelete, 1u);
    EXPECT_EQ(ReleaseFactory(), VINF_SUCCESS);
}
