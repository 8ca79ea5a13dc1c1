// The interface port as the switch drives it: trunk states, idle waits, frames to transmit, a
// host interface that went away, and a last reference dropped while a frame is in flight.
#include "netflt-fixture.h"

#include <rt/err.h>

#include <atomic>
#include <chrono>
#include <thread>

/** eth0 attached and connected in slot 0, the reports taken. */
class NetFltPort : public NetFlt
{
protected:
    void SetUp() override
    {
        NetFlt::SetUp();
        ASSERT_EQ(Attach("eth0"), VINF_SUCCESS);
        ASSERT_EQ(QueryFactory(), VINF_SUCCESS);
        ASSERT_EQ(Connect("eth0"), VINF_SUCCESS);
        TakeSwitchLog();
    }
    uint32_t Refs()
    {
        NETFLTTESTINFO Inst{};
        EXPECT_TRUE(Info("eth0", &Inst));
        return Inst.cRefs;
    }
    uint32_t Busy()
    {
        NETFLTTESTINFO Inst{};
        EXPECT_TRUE(Info("eth0", &Inst));
        return Inst.cBusy;
    }
};

TEST_F(NetFltPort, OperationsFollowTheTrunkState)
{
    R().pfnSetAnswers(0, 0, VERR_NO_MEMORY);
    struct Step
    {
        NETSWITCHOP enmOp;
        uint32_t uArg;
        int rc;
        uint32_t uOldState;                    // SetState only
        uint32_t cSetActive, cTransmit;        // hook calls so far
        bool fLastSetActive;
    };
    const Step aSteps[] = {
        {NETSWITCH_OP_TRANSMIT, NETTRUNK_DST_WIRE, VINF_SUCCESS, 0, 0, 0, false},     // inactive: dropped
        {NETSWITCH_OP_SET_STATE, NETTRUNKSTATE_ACTIVE, VINF_SUCCESS, 1, 1, 0, true},
        {NETSWITCH_OP_SET_STATE, NETTRUNKSTATE_ACTIVE, VINF_SUCCESS, 2, 1, 0, true},  // no change, no hook
        {NETSWITCH_OP_SET_STATE, 0, VINF_SUCCESS, 0, 1, 0, true},                     // unknown states
        {NETSWITCH_OP_SET_STATE, 4, VINF_SUCCESS, 0, 1, 0, true},
        {NETSWITCH_OP_WAIT_FOR_IDLE, 0, VERR_INVALID_STATE, 0, 1, 0, true},
        {NETSWITCH_OP_TRANSMIT, NETTRUNK_DST_WIRE | NETTRUNK_DST_HOST, VERR_NO_MEMORY, 0, 1, 1, true},
        {NETSWITCH_OP_SET_STATE, NETTRUNKSTATE_INACTIVE, VINF_SUCCESS, 2, 2, 1, false},
        {NETSWITCH_OP_TRANSMIT, NETTRUNK_DST_HOST, VINF_SUCCESS, 0, 2, 1, false},
        {NETSWITCH_OP_WAIT_FOR_IDLE, 0, VERR_INVALID_STATE, 0, 2, 1, false},
        {NETSWITCH_OP_SET_STATE, NETTRUNKSTATE_DISCONNECTING, VINF_SUCCESS, 1, 2, 1, false},
        {NETSWITCH_OP_WAIT_FOR_IDLE, 0, VINF_SUCCESS, 0, 2, 1, false},                // nothing in flight
        {NETSWITCH_OP_TRANSMIT, NETTRUNK_DST_WIRE, VINF_SUCCESS, 0, 2, 1, false},
    };
    for (const Step &s : aSteps)
    {
        SCOPED_TRACE(testing::Message() << "op " << s.enmOp << " arg " << s.uArg);
        uint32_t uOld = UINT32_MAX;
        int const rc = s.enmOp == NETSWITCH_OP_TRANSMIT ? Transmit(s.uArg) : PortOp(s.enmOp, s.uArg, 0, &uOld);
        EXPECT_EQ(rc, s.rc);
        if (s.enmOp == NETSWITCH_OP_SET_STATE)
        {
            EXPECT_EQ(uOld, s.uOldState);
        }
        NETFLTTESTCOUNTS Counts = this->Counts();
        EXPECT_EQ(Counts.cSetActive, s.cSetActive);
        EXPECT_EQ(Counts.cTransmit, s.cTransmit);
        EXPECT_EQ(Counts.fLastSetActive, s.fLastSetActive);
        EXPECT_EQ(Refs(), 2u);
        EXPECT_EQ(Busy(), 0u);
    }
    // The interface calls reach their hooks, each under a reference of its own.
    EXPECT_EQ(PortOp(NETSWITCH_OP_NOTIFY_MAC), VINF_SUCCESS);
    EXPECT_EQ(PortOp(NETSWITCH_OP_CONNECT_INTERFACE), VINF_SUCCESS);
    EXPECT_EQ(PortOp(NETSWITCH_OP_DISCONNECT_INTERFACE), VINF_SUCCESS);
    NETFLTTESTCOUNTS Counts = this->Counts();
    EXPECT_EQ(Counts.cNotifyMac, 1u);
    EXPECT_EQ(Counts.cConnectInterface, 1u);
    EXPECT_EQ(Counts.cDisconnectInterface, 1u);
    EXPECT_EQ(Refs(), 2u);
    EXPECT_EQ(TakeSwitchLog(), "");
}

TEST_F(NetFltPort, UnconnectedInstanceRefusesTheSwitchsOperations)
{
    ASSERT_EQ(PortOp(NETSWITCH_OP_RETAIN), VINF_SUCCESS);
    EXPECT_EQ(Refs(), 3u);
    ASSERT_EQ(PortOp(NETSWITCH_OP_DISCONNECT_AND_RELEASE, NETSWITCH_PORT_KEEP), VINF_SUCCESS);
    NETFLTTESTINFO Inst{};
    ASSERT_TRUE(Info("eth0", &Inst));
    EXPECT_EQ(Inst.enmState, uint32_t(NETFLT_STATE_UNCONNECTED));
    EXPECT_EQ(Inst.pSwitchPort, nullptr);
    EXPECT_EQ(Inst.cRefs, 2u);
    EXPECT_EQ(Counts().cDisconnect, 1u);

    EXPECT_EQ(SetState(NETTRUNKSTATE_ACTIVE), 0u);
    EXPECT_EQ(Counts().cSetActive, 0u);
    EXPECT_EQ(PortOp(NETSWITCH_OP_WAIT_FOR_IDLE), VERR_INVALID_STATE);
    EXPECT_EQ(Transmit(), VERR_INVALID_STATE);
    EXPECT_EQ(PortOp(NETSWITCH_OP_RELEASE, NETSWITCH_PORT_FORGET), VINF_SUCCESS);
    EXPECT_EQ(Refs(), 1u);

    // Connected again, through the same instance.
    EXPECT_EQ(Connect("eth0"), VINF_SUCCESS);
    EXPECT_EQ(Refs(), 2u);
}

TEST_F(NetFltPort, WaitForIdleReturnsWhenTheFramesInFlightDrainOrTimesOut)
{
    SetState(NETTRUNKSTATE_ACTIVE);
    std::atomic<int> rcTransmit;
    std::thread Sender = TransmitIntoGate(rcTransmit);
    EXPECT_EQ(SetState(NETTRUNKSTATE_DISCONNECTING), uint32_t(NETTRUNKSTATE_ACTIVE));
    EXPECT_EQ(Busy(), 1u);
    EXPECT_EQ(Refs(), 3u);
    EXPECT_EQ(PortOp(NETSWITCH_OP_WAIT_FOR_IDLE, 10), VERR_TIMEOUT);

    std::atomic<int> rcIdle{VERR_INTERNAL_ERROR};
    std::thread Waiter([&] { rcIdle = PortOp(NETSWITCH_OP_WAIT_FOR_IDLE, 30000); });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(rcIdle, VERR_INTERNAL_ERROR);
    R().pfnGateOpen();
    Sender.join();
    Waiter.join();
    EXPECT_EQ(rcTransmit, VINF_SUCCESS);
    EXPECT_EQ(rcIdle, VINF_SUCCESS);
    EXPECT_EQ(Busy(), 0u);
    EXPECT_EQ(Refs(), 2u);
}

TEST_F(NetFltPort, TransmitRediscoversAGoneHostInterfaceAtMostEveryFiveSeconds)
{
    constexpr uint64_t kc100ns5s = 50000000;
    SetState(NETTRUNKSTATE_ACTIVE);
    // Gone at a noted time: frames within 5 s of it are dropped without asking, exactly 5 s
    // included; later ones ask once per 5 s (the attempt notes its time too).
    ntsim::AdvanceTime(kc100ns5s);
    ASSERT_EQ(Detach("eth0"), VINF_SUCCESS);
    struct Step
    {
        uint64_t c100nsAdvance;
        uint32_t cRediscovered;                // hook calls so far
    };
    const Step aSteps[] = {
        {0, 0}, {kc100ns5s - 1, 0}, {1, 0}, {1, 1}, {0, 1}, {kc100ns5s, 1}, {1, 2},
    };
    for (const Step &s : aSteps)
    {
        SCOPED_TRACE(testing::Message() << "after " << s.c100nsAdvance);
        ntsim::AdvanceTime(s.c100nsAdvance);
        EXPECT_EQ(Transmit(), VINF_SUCCESS);
        EXPECT_EQ(Counts().cRediscovered, s.cRediscovered);
        EXPECT_EQ(Counts().cTransmit, 0u);
    }
    // Bound again: frames go through without asking.
    EXPECT_EQ(Attach("eth0"), VINF_ALREADY_INITIALIZED);
    EXPECT_EQ(Transmit(), VINF_SUCCESS);
    EXPECT_EQ(Counts().cRediscovered, 2u);
    EXPECT_EQ(Counts().cTransmit, 1u);

    // Gone without a time noted: the first frame asks at once, the initial time (the largest
    // signed value) being more than 5 s before any time when taken as unsigned.
    ASSERT_EQ(Attach("eth1"), VINF_SUCCESS);
    ASSERT_EQ(Connect("eth1", 0, 1), VINF_SUCCESS);
    SetState(NETTRUNKSTATE_ACTIVE, 1);
    ASSERT_EQ(Detach("eth1", false), VINF_SUCCESS);
    EXPECT_EQ(Transmit(NETTRUNK_DST_WIRE, 1), VINF_SUCCESS);
    EXPECT_EQ(Counts().cRediscovered, 3u);
    EXPECT_EQ(Counts().cTransmit, 1u);
}

TEST_F(NetFltPort, RediscoveryThatFindsTheHostInterfaceRestoresTheTrunkAndSends)
{
    SetState(NETTRUNKSTATE_ACTIVE);
    ASSERT_EQ(Detach("eth0", false), VINF_SUCCESS);
    uint32_t const cSetActive = Counts().cSetActive;
    R().pfnSetRediscovery(true);
    EXPECT_EQ(Transmit(), VINF_SUCCESS);
    NETFLTTESTCOUNTS Counts = this->Counts();
    EXPECT_EQ(Counts.cRediscovered, 1u);
    EXPECT_EQ(Counts.cSetActive, cSetActive + 1);
    EXPECT_TRUE(Counts.fLastSetActive);
    EXPECT_EQ(Counts.cTransmit, 1u);
    R().pfnSetRediscovery(false);
}

TEST_F(NetFltPort, LastReferenceDroppedDuringATransmitDestroysTheInstanceAfterTheHookReturns)
{
    SetState(NETTRUNKSTATE_ACTIVE);
    std::atomic<int> rcTransmit;
    std::thread Sender = TransmitIntoGate(rcTransmit);
    // The switch and the host interface let go while the frame is in the hook.
    EXPECT_EQ(PortOp(NETSWITCH_OP_DISCONNECT_AND_RELEASE), VINF_SUCCESS);
    EXPECT_EQ(Detach("eth0"), VINF_SUCCESS);
    NETFLTTESTINFO Inst{};
    ASSERT_TRUE(Info("eth0", &Inst));
    EXPECT_EQ(Inst.cRefs, 1u);
    EXPECT_EQ(Inst.cBusy, 1u);
    EXPECT_EQ(Counts().cDelete, 0u);
    R().pfnGateOpen();
    Sender.join();
    EXPECT_EQ(rcTransmit, VINF_SUCCESS);
    EXPECT_FALSE(Info("eth0"));
    EXPECT_EQ(Counts().cDelete, 1u);
}
