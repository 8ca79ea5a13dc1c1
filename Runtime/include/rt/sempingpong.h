// Ping-pong semaphores: a pair of events that passes the turn strictly back and forth between
// two threads, "ping" and "pong". Ping speaks first; each side speaks, hands the turn over and
// waits for it to come back. A call made out of turn fails with VERR_SEM_OUT_OF_TURN.
#pragma once

#include <rt/semevent.h>
#include <rt/types.h>

/** Who holds the turn. The state is updated before the call that changes it returns. */
enum RTPINGPONGSPEAKER : uint32_t
{
    RTPINGPONGSPEAKER_UNINITIALIZE = 0,   ///< not initialised
    RTPINGPONGSPEAKER_PING = 1,           ///< ping is speaking, pong waits
    RTPINGPONGSPEAKER_PONG_SIGNALED = 2,  ///< pong has been signalled, ping waits
    RTPINGPONGSPEAKER_PONG = 3,           ///< pong is speaking, ping waits
    RTPINGPONGSPEAKER_PING_SIGNALED = 4,  ///< ping has been signalled, pong waits
};

/** Placed by the caller; enmSpeaker may be read by either side without locking. */
struct RTPINGPONG
{
    RTSEMEVENT Ping;
    RTSEMEVENT Pong;
    volatile uint32_t enmSpeaker;
};
using PRTPINGPONG = RTPINGPONG *;

/** Prepares the pair with ping as the speaker. */
int RTSemPingPongInit(PRTPINGPONG pPP) noexcept;
/** Releases what RTSemPingPongInit set up; the object is uninitialised afterwards. */
int RTSemPingPongDelete(PRTPINGPONG pPP) noexcept;
/** Ping hands the turn to pong; only while ping speaks. */
int RTSemPing(PRTPINGPONG pPP) noexcept;
/** Pong hands the turn to ping; only while pong speaks. */
int RTSemPong(PRTPINGPONG pPP) noexcept;
/** Ping waits until pong has handed the turn back; only while ping does not speak. */
int RTSemPingWait(PRTPINGPONG pPP, uint32_t cMillies) noexcept;
/** Pong waits until ping has handed the turn over; only while pong does not speak. */
int RTSemPongWait(PRTPINGPONG pPP, uint32_t cMillies) noexcept;

inline bool RTSemPingIsSpeaker(const RTPINGPONG *pPP) noexcept
{
    return __atomic_load_n(&pPP->enmSpeaker, __ATOMIC_ACQUIRE) == RTPINGPONGSPEAKER_PING;
}
inline bool RTSemPongIsSpeaker(const RTPINGPONG *pPP) noexcept
{
    return __atomic_load_n(&pPP->enmSpeaker, __ATOMIC_ACQUIRE) == RTPINGPONGSPEAKER_PONG;
}
inline bool RTSemPingShouldWait(const RTPINGPONG *pPP) noexcept
{
    uint32_t const enm = __atomic_load_n(&pPP->enmSpeaker, __ATOMIC_ACQUIRE);
    return enm == RTPINGPONGSPEAKER_PONG_SIGNALED || enm == RTPINGPONGSPEAKER_PONG
        || enm == RTPINGPONGSPEAKER_PING_SIGNALED;
}
inline bool RTSemPongShouldWait(const RTPINGPONG *pPP) noexcept
{
    uint32_t const enm = __atomic_load_n(&pPP->enmSpeaker, __ATOMIC_ACQUIRE);
    return enm == RTPINGPONGSPEAKER_PING || enm == RTPINGPONGSPEAKER_PONG_SIGNALED
        || enm == RTPINGPONGSPEAKER_PING_SIGNALED;
}
