// Ping-pong semaphores: one million round trips between two threads, checking after every step
// who speaks and who must wait.
#include <rt/err.h>
#include <rt/initterm.h>
#include <rt/sempingpong.h>
#include <rt/stream.h>
#include <rt/thread.h>

#include <atomic>

namespace {

// Both loops use this count. They have to match, since each ping is answered by exactly one pong
// and a longer loop would wait for a partner that has left.
constexpr uint32_t kcIterations = 1000000;
// Raised by both threads, hence atomic. Any value but zero makes main return 1.
std::atomic<uint32_t> g_cErrors;

// The answering side: wait for the ping, check that the turn has come over, pong. A wrong answer
// about whose turn it is gets counted and the loop goes on, while a failed wait or pong ends the
// thread with its status.
int pongThread(RTTHREAD, void *pvUser)
{
    auto *pPP = static_cast<PRTPINGPONG>(pvUser);
    for (uint32_t i = 0; i < kcIterations; i++)
    {
        // Nothing orders this check against main's ping, so it must hold both before the ping
        // arrives and after it, as long as the wait has not consumed it.
        if (!RTSemPongShouldWait(pPP))
        {
            g_cErrors++;
            RTPrintf("diag-sem-ping-pong: ERROR - RTSemPongShouldWait returned false before RTSemPongWait.\n");
        }
        int rc = RTSemPongWait(pPP, RT_INDEFINITE_WAIT);
        if (RT_FAILURE(rc))
        {
            g_cErrors++;
            RTPrintf("diag-sem-ping-pong: ERROR - RTSemPongWait -> %Rrc\n", rc);
            return rc;
        }
        if (!RTSemPongIsSpeaker(pPP))
        {
            g_cErrors++;
            RTPrintf("diag-sem-ping-pong: ERROR - RTSemPongIsSpeaker returned false before RTSemPong.\n");
        }
        rc = RTSemPong(pPP);
        if (RT_FAILURE(rc))
        {
            g_cErrors++;
            RTPrintf("diag-sem-ping-pong: ERROR - RTSemPong -> %Rrc\n", rc);
            return rc;
        }
    }
    return VINF_SUCCESS;
}

} // namespace

int main()
{
    // The runtime has to be initialised before its other calls are used.
    RTR3Init();
    // Lives on main's stack and is shared with the thread by pointer, which is why main waits for
    // the thread before deleting it.
    RTPINGPONG PingPong;
    int rc = RTSemPingPongInit(&PingPong);
    if (RT_FAILURE(rc))
    {
        RTPrintf("diag-sem-ping-pong: FATAL ERROR - RTSemPingPongInit -> %Rrc\n", rc);
        return 1;
    }
    RTTHREAD hThread;
    rc = RTThreadCreate(&hThread, pongThread, &PingPong, 0, RTTHREADTYPE_DEFAULT, RTTHREADFLAGS_WAITABLE, "PONG");
    if (RT_FAILURE(rc))
    {
        RTPrintf("diag-sem-ping-pong: FATAL ERROR - RTThreadCreate -> %Rrc\n", rc);
        return 1;
    }

    RTPrintf("diag-sem-ping-pong: TESTING - %u iterations...\n", kcIterations);
    for (uint32_t i = 0; i < kcIterations; i++)
    {
        // The ping side owns the first turn after initialisation, so this holds from the first
        // round without any wait.
        if (!RTSemPingIsSpeaker(&PingPong))
        {
            g_cErrors++;
            RTPrintf("diag-sem-ping-pong: ERROR - RTSemPingIsSpeaker returned false before RTSemPing.\n");
        }
        rc = RTSemPing(&PingPong);
        if (RT_FAILURE(rc))
        {
            g_cErrors++;
            RTPrintf("diag-sem-ping-pong: ERROR - RTSemPing -> %Rrc\n", rc);
            break;
        }
        // The mirror image of the check in pongThread: once the ping is sent this side has to
        // wait, whether or not the pong has already come back.
        if (!RTSemPingShouldWait(&PingPong))
        {
            g_cErrors++;
            RTPrintf("diag-sem-ping-pong: ERROR - RTSemPingShouldWait returned false before RTSemPingWait.\n");
        }
        rc = RTSemPingWait(&PingPong, RT_INDEFINITE_WAIT);
        if (RT_FAILURE(rc))
        {
            g_cErrors++;
            RTPrintf("diag-sem-ping-pong: ERROR - RTSemPingWait -> %Rrc\n", rc);
            break;
        }
    }

    int rcThread = VINF_SUCCESS;
    // The thread may still be returning from its last pong when main's loop ends; it gets up to
    // five seconds.
    rc = RTThreadWait(hThread, 5000, &rcThread);
    if (RT_FAILURE(rc))
    {
        g_cErrors++;
        RTPrintf("diag-sem-ping-pong: ERROR - RTThreadWait -> %Rrc\n", rc);
    }
    rc = RTSemPingPongDelete(&PingPong);
    if (RT_FAILURE(rc))
    {
        g_cErrors++;
        RTPrintf("diag-sem-ping-pong: ERROR - RTSemPingPongDestroy -> %Rrc\n", rc);
    }

    if (uint32_t const cErrors = g_cErrors.load())
    {
        RTPrintf("diag-sem-ping-pong: FAILED - %d errors\n", static_cast<int>(cErrors));
        return 1;
    }
    RTPrintf("diag-sem-ping-pong: SUCCESS\n");
    return 0;
}
