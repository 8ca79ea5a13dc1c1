// Ping-pong semaphores: the speaker state after every call, calls out of turn, and the turn
// passed strictly back and forth between two threads.
#include <rt/err.h>
#include <rt/sempingpong.h>

#include "sync-test-util.h"

#include <gtest/gtest.h>

namespace {

// Gives each test a freshly initialised ping-pong object. The delete in TearDown is checked too,
// so a test has to leave the object in a state that can be deleted.
class SyncPingPong : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_EQ(RTSemPingPongInit(&m_PP), VINF_SUCCESS); }
    void TearDown() override { EXPECT_EQ(RTSemPingPongDelete(&m_PP), VINF_SUCCESS); }

    RTPINGPONG m_PP;
};

TEST_F(SyncPingPong, StateAndQueriesFollowEachCall)
{
    // One call of the cycle with the speaker value expected right after it. The lambdas capture
    // nothing, so they convert to the plain function pointer and can fix the timeout at 0.
    struct Step
    {
        int (*pfn)(PRTPINGPONG);
        uint32_t enmAfter;
    };
    // The last step ends in the PING state the first one needs, so the table can run again without
    // a new init.
    static const Step s_aSteps[] = {
        {RTSemPing, RTPINGPONGSPEAKER_PONG_SIGNALED},
        {[](PRTPINGPONG p) { return RTSemPongWait(p, 0); }, RTPINGPONGSPEAKER_PONG},
        {RTSemPong, RTPINGPONGSPEAKER_PING_SIGNALED},
        {[](PRTPINGPONG p) { return RTSemPingWait(p, 0); }, RTPINGPONGSPEAKER_PING},
    };
    EXPECT_EQ(m_PP.enmSpeaker, RTPINGPONGSPEAKER_PING);
    for (int iRound = 0; iRound < 2; iRound++)
        for (const Step &S : s_aSteps)
        {
            // Each step needs the state the previous one left, so a failure ends the test here.
            ASSERT_EQ(S.pfn(&m_PP), VINF_SUCCESS);
            uint32_t const enm = m_PP.enmSpeaker;
            EXPECT_EQ(enm, S.enmAfter);
            EXPECT_EQ(RTSemPingIsSpeaker(&m_PP), enm == 1);
            EXPECT_EQ(RTSemPongIsSpeaker(&m_PP), enm == 3);
            // In states 2 and 4 the turn is signalled but not taken: neither side is the speaker
            // and both should wait. In 1 and 3 just one side speaks and the other should wait.
            EXPECT_EQ(RTSemPingShouldWait(&m_PP), enm == 2 || enm == 3 || enm == 4);
            EXPECT_EQ(RTSemPongShouldWait(&m_PP), enm == 1 || enm == 2 || enm == 4);
        }
}

TEST_F(SyncPingPong, CallsOutOfTurnFailAndChangeNothing)
{
    EXPECT_EQ(RTSemPong(&m_PP), VERR_SEM_OUT_OF_TURN);
    EXPECT_EQ(RTSemPingWait(&m_PP, 0), VERR_SEM_OUT_OF_TURN);
    EXPECT_EQ(RTSemPongWait(&m_PP, 0), VERR_TIMEOUT);   // pong's turn has not come yet
    EXPECT_EQ(m_PP.enmSpeaker, RTPINGPONGSPEAKER_PING);
    ASSERT_EQ(RTSemPing(&m_PP), VINF_SUCCESS);
    // The turn is already signalled to pong, so a second ping is refused even though pong has not
    // taken it yet.
    EXPECT_EQ(RTSemPing(&m_PP), VERR_SEM_OUT_OF_TURN);
    ASSERT_EQ(RTSemPongWait(&m_PP, 0), VINF_SUCCESS);
    EXPECT_EQ(RTSemPongWait(&m_PP, 0), VERR_SEM_OUT_OF_TURN);
    EXPECT_EQ(m_PP.enmSpeaker, RTPINGPONGSPEAKER_PONG);
    // Completes the cycle, which also shows that the refused calls neither lost nor added a
    // signal.
    ASSERT_EQ(RTSemPong(&m_PP), VINF_SUCCESS);
    ASSERT_EQ(RTSemPingWait(&m_PP, 0), VINF_SUCCESS);
}

TEST_F(SyncPingPong, TwoThreadsAlternate)
{
    constexpr int kcRounds = 20000;
    int cPings = 0;   // plain: only the side holding the turn touches it
    // Declared after cPings, so an early return from a failed ASSERT runs the joining destructor
    // while the captured counter still exists.
    TestThread Pong([&] {
        for (int i = 0; i < kcRounds; i++)
        {
            int rc = RTSemPongWait(&m_PP, 60000);
            if (RT_FAILURE(rc))
                return rc;
            // The counter goes up before the ping, so in round i = 0 pong must see 1, and in the
            // last round 20000.
            if (cPings != i + 1)
                return VERR_WRONG_ORDER;
            if (RT_FAILURE(rc = RTSemPong(&m_PP)))
                return rc;
        }
        return VINF_SUCCESS;
    });
    for (int i = 0; i < kcRounds; i++)
    {
        // Must come before RTSemPing: from that call until RTSemPingWait returns, the counter
        // belongs to pong.
        cPings++;
        ASSERT_EQ(RTSemPing(&m_PP), VINF_SUCCESS);
        ASSERT_EQ(RTSemPingWait(&m_PP, 60000), VINF_SUCCESS);
    }
    EXPECT_EQ(Pong.join(), VINF_SUCCESS);
}

} // namespace
