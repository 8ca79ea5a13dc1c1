// Instances as binds find or create them: new ones, ones the switch still holds, ones that are
// attached, and creations that fail.
#include "netflt-fixture.h"

#include <ndis/sim.h>

#include <rt/err.h>

#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <thread>

TEST_F(NetFlt, FindOrCreateMakesNewInstancesAndReattachesTheOnesTheSwitchHolds)
{
    ASSERT_EQ(QueryFactory(), VINF_SUCCESS);
    ntsim::TakeCom1();
    NETFLTTESTINFO Inst{};

    // New: created, attached, unconnected.
    ASSERT_EQ(Attach("eth0"), VINF_SUCCESS);
    ASSERT_TRUE(Info("eth0", &Inst));
    EXPECT_EQ(Inst.enmState, uint32_t(NETFLT_STATE_UNCONNECTED));
    EXPECT_EQ(Inst.cRefs, 1u);
    EXPECT_TRUE(Inst.fNoPromiscuous);
    EXPECT_EQ(Counts().cInit, 1u);

    // Attached already: refused, said so, and the count as it was.
    EXPECT_EQ(Attach("eth0"), VERR_INTNET_FLT_IF_BUSY);
    char szLine[200];
    snprintf(szLine, sizeof(szLine),
             "QuilNetFlt: Huh? An instance of 'eth0' already exists! [pCur=%016" PRIxPTR " cRefs=1 fDfH=false enmState=2]\r\n",
             reinterpret_cast<uintptr_t>(Inst.pInstance));
    EXPECT_EQ(ntsim::TakeCom1(), szLine);
    ASSERT_TRUE(Info("eth0", &Inst));
    EXPECT_EQ(Inst.cRefs, 1u);

    // Gone from the host while the switch holds it: the next bind gets the same instance back,
    // attached again without a second init and without a second control-device user.
    ASSERT_EQ(Connect("eth0"), VINF_SUCCESS);
    ASSERT_EQ(Detach("eth0"), VINF_SUCCESS);
    ASSERT_TRUE(Info("eth0", &Inst));
    EXPECT_TRUE(Inst.fDisconnectedFromHost);
    EXPECT_EQ(Inst.cRefs, 1u);
    EXPECT_EQ(Attach("eth0"), VINF_ALREADY_INITIALIZED);
    ASSERT_TRUE(Info("eth0", &Inst));
    EXPECT_FALSE(Inst.fDisconnectedFromHost);
    EXPECT_EQ(Inst.enmState, uint32_t(NETFLT_STATE_CONNECTED));
    EXPECT_EQ(Inst.cRefs, 2u);
    EXPECT_EQ(Counts().cInit, 1u);
    EXPECT_EQ(ntsim::TakeCom1(), "");

    // Both let go: the instance and with it the control device go.
    EXPECT_EQ(PortOp(NETSWITCH_OP_DISCONNECT_AND_RELEASE), VINF_SUCCESS);
    EXPECT_EQ(ndissim::Registered().Devices.size(), 1u);
    EXPECT_EQ(Detach("eth0"), VINF_SUCCESS);
    EXPECT_FALSE(Info("eth0"));
    EXPECT_EQ(Counts().cDelete, 1u);
    EXPECT_TRUE(ndissim::Registered().Devices.empty());
    EXPECT_EQ(ReleaseFactory(), VINF_SUCCESS);
}

TEST_F(NetFlt, FailedCreationLeavesNothingListed)
{
    struct Case
    {
        int rcPreInit, rcInit;
        uint32_t cInit;                        // init hook calls
    };
    ASSERT_EQ(QueryFactory(), VINF_SUCCESS);
    for (const Case &c : {Case{VERR_NO_MEMORY, 0, 0}, Case{0, VERR_INTNET_FLT_IF_FAILED, 1}})
    {
        SCOPED_TRACE(testing::Message() << c.rcPreInit << " " << c.rcInit);
        R().pfnSetAnswers(c.rcPreInit, 0, 0);
        uint32_t const cInitBefore = Counts().cInit;
        EXPECT_EQ(Attach("eth0", c.rcInit), c.rcPreInit ? c.rcPreInit : c.rcInit);
        EXPECT_FALSE(Info("eth0"));
        EXPECT_EQ(Counts().cInit - cInitBefore, c.cInit);
        EXPECT_EQ(Counts().cDelete, 0u);
        EXPECT_TRUE(ndissim::Registered().Devices.empty());
        EXPECT_EQ(Connect("eth0"), VERR_INTNET_FLT_IF_NOT_FOUND);
    }
    R().pfnSetAnswers(0, 0, 0);
    // The name is free again.
    EXPECT_EQ(Attach("eth0"), VINF_SUCCESS);
    EXPECT_EQ(ReleaseFactory(), VINF_SUCCESS);
}

TEST_F(NetFlt, FailedCreationWaitsForALookupThatHoldsTheInstance)
{
    // A lookup finds the instance while its attach is under way and holds it for a moment; the
    // failed creation frees it only when that reference is gone.
    R().pfnGateArm(NETFLTTESTGATE_INIT);
    std::atomic<int> rcAttach{VERR_INTERNAL_ERROR};
    std::thread Binder([&] { rcAttach = Attach("eth0", VERR_INTNET_FLT_IF_FAILED); });
    bool fArrived = false;
    InKernel([&] { fArrived = R().pfnGateWait(10000); });
    ASSERT_TRUE(fArrived);
    PNETFLTINSTANCE pHeld = nullptr;
    InKernel([&] { pHeld = R().pfnHold("eth0"); });
    ASSERT_NE(pHeld, nullptr);
    R().pfnGateOpen();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(rcAttach, VERR_INTERNAL_ERROR);              // still waiting for the reference
    EXPECT_FALSE(Info("eth0"));                            // but no longer listed
    InKernel([&] { R().pfnUnhold(pHeld); });
    Binder.join();
    EXPECT_EQ(rcAttach, VERR_INTNET_FLT_IF_FAILED);
    EXPECT_EQ(Counts().cDelete, 0u);
}
