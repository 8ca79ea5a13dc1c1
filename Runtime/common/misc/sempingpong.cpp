// Ping-pong semaphores on two auto-reset events: each side waits on its own event and the
// other side signals it after moving the speaker state on. The other side usually answers within
// a moment, so an endless wait busy-waits briefly before it sleeps.
#include <rt/err.h>
#include <rt/sempingpong.h>

#include "../../r3/posix/semevent-internal.h"

namespace {

/** How long an endless wait looks for the turn before it sleeps: a few wake-ups. */
constexpr uint64_t kPingPongSpinNs = 20000;

uint32_t speakerOf(PRTPINGPONG pPP) noexcept
{
    return __atomic_load_n(&pPP->enmSpeaker, __ATOMIC_ACQUIRE);
}

/** Moves the state from enmFrom to enmTo; false when the state was something else. */
bool moveSpeaker(PRTPINGPONG pPP, uint32_t enmFrom, uint32_t enmTo) noexcept
{
    return __atomic_compare_exchange_n(&pPP->enmSpeaker, &enmFrom, enmTo, false, __ATOMIC_ACQ_REL,
                                       __ATOMIC_ACQUIRE);
}

bool isValid(PRTPINGPONG pPP) noexcept
{
    return pPP && speakerOf(pPP) != RTPINGPONGSPEAKER_UNINITIALIZE;
}

/** Hands the turn over: the speaker enmSpeaking signals the other side's event. */
int handOver(PRTPINGPONG pPP, uint32_t enmSpeaking, uint32_t enmSignaled, RTSEMEVENT hOther) noexcept
{
    if (!isValid(pPP))
        return VERR_INVALID_PARAMETER;
    if (!moveSpeaker(pPP, enmSpeaking, enmSignaled))
        return VERR_SEM_OUT_OF_TURN;
    int const rc = RTSemEventSignal(hOther);
    if (RT_FAILURE(rc))
        moveSpeaker(pPP, enmSignaled, enmSpeaking);
    return rc;
}

/** Waits for the turn: the side that speaks in enmSpeaking waits on hOwn until signalled. */
int waitForTurn(PRTPINGPONG pPP, uint32_t enmSpeaking, uint32_t enmSignaled, RTSEMEVENT hOwn,
                uint32_t cMillies) noexcept
{
    if (!isValid(pPP))
        return VERR_INVALID_PARAMETER;
    if (speakerOf(pPP) == enmSpeaking)
        return VERR_SEM_OUT_OF_TURN;
    int const rc = cMillies == RT_INDEFINITE_WAIT ? rtSemEventWaitSpinning(hOwn, kPingPongSpinNs)
                                                  : RTSemEventWait(hOwn, cMillies);
    if (RT_FAILURE(rc))
        return rc;
    // The other side moved the state to enmSignaled before it signalled our event.
    return moveSpeaker(pPP, enmSignaled, enmSpeaking) ? VINF_SUCCESS : VERR_SEM_OUT_OF_TURN;
}

} // namespace

int RTSemPingPongInit(PRTPINGPONG pPP) noexcept
{
    if (!pPP)
        return VERR_INVALID_POINTER;
    pPP->enmSpeaker = RTPINGPONGSPEAKER_UNINITIALIZE;
    int rc = RTSemEventCreate(&pPP->Ping);
    if (RT_FAILURE(rc))
        return rc;
    rc = RTSemEventCreate(&pPP->Pong);
    if (RT_FAILURE(rc))
    {
        RTSemEventDestroy(pPP->Ping);
        pPP->Ping = NIL_RTSEMEVENT;
        return rc;
    }
    __atomic_store_n(&pPP->enmSpeaker, RTPINGPONGSPEAKER_PING, __ATOMIC_RELEASE);
    return VINF_SUCCESS;
}

int RTSemPingPongDelete(PRTPINGPONG pPP) noexcept
{
    if (!pPP)
        return VERR_INVALID_POINTER;
    if (speakerOf(pPP) == RTPINGPONGSPEAKER_UNINITIALIZE)
        return VINF_SUCCESS;
    __atomic_store_n(&pPP->enmSpeaker, RTPINGPONGSPEAKER_UNINITIALIZE, __ATOMIC_RELEASE);
    int const rc1 = RTSemEventDestroy(pPP->Ping);
    int const rc2 = RTSemEventDestroy(pPP->Pong);
    pPP->Ping = NIL_RTSEMEVENT;
    pPP->Pong = NIL_RTSEMEVENT;
    return RT_FAILURE(rc1) ? rc1 : rc2;
}

int RTSemPing(PRTPINGPONG pPP) noexcept
{
    return handOver(pPP, RTPINGPONGSPEAKER_PING, RTPINGPONGSPEAKER_PONG_SIGNALED, pPP ? pPP->Pong : nullptr);
}

int RTSemPong(PRTPINGPONG pPP) noexcept
{
    return handOver(pPP, RTPINGPONGSPEAKER_PONG, RTPINGPONGSPEAKER_PING_SIGNALED, pPP ? pPP->Ping : nullptr);
}

int RTSemPingWait(PRTPINGPONG pPP, uint32_t cMillies) noexcept
{
    return waitForTurn(pPP, RTPINGPONGSPEAKER_PING, RTPINGPONGSPEAKER_PING_SIGNALED, pPP ? pPP->Ping : nullptr,
                       cMillies);
}

int RTSemPongWait(PRTPINGPONG pPP, uint32_t cMillies) noexcept
{
    return waitForTurn(pPP, RTPINGPONGSPEAKER_PONG, RTPINGPONGSPEAKER_PONG_SIGNALED, pPP ? pPP->Pong : nullptr,
                       cMillies);
}
