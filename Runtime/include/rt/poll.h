// Poll sets: one thread waits for any of up to 64 pipes and sockets.
#pragma once

#include <rt/handle.h>

inline constexpr uint32_t RTPOLL_EVT_READ = 0x1;
inline constexpr uint32_t RTPOLL_EVT_WRITE = 0x2;
inline constexpr uint32_t RTPOLL_EVT_ERROR = 0x4;
inline constexpr uint32_t RTPOLL_EVT_VALID_MASK = 0x7;

/** The most entries a set holds. */
inline constexpr uint32_t RTPOLL_SET_MAX = 64;

struct RTPOLLSETINTERNAL;
using RTPOLLSETHANDLE = RTPOLLSETINTERNAL *;
inline RTPOLLSETHANDLE const NIL_RTPOLLSETHANDLE = nullptr;

int RTPollSetCreate(RTPOLLSETHANDLE *phPollSet) noexcept;
/** Null is success; the pipes and sockets in the set are not touched. */
int RTPollSetDestroy(RTPOLLSETHANDLE hPollSet) noexcept;
/** A null record, a nil pipe or a null socket adds nothing and succeeds. */
int RTPollSetAdd(RTPOLLSETHANDLE hPollSet, PCRTHANDLE pHandle, uint32_t fEvents, uint32_t id) noexcept;
int RTPollSetAddPipe(RTPOLLSETHANDLE hPollSet, RTPIPEHANDLE hPipe, uint32_t fEvents, uint32_t id) noexcept;
int RTPollSetAddSocket(RTPOLLSETHANDLE hPollSet, RTSOCKETHANDLE hSocket, uint32_t fEvents, uint32_t id) noexcept;
int RTPollSetRemove(RTPOLLSETHANDLE hPollSet, uint32_t id) noexcept;
int RTPollSetQueryHandle(RTPOLLSETHANDLE hPollSet, uint32_t id, PRTHANDLE pHandle) noexcept;
/** The entries in use, or all ones for an invalid or busy set. */
uint32_t RTPollSetGetCount(RTPOLLSETHANDLE hPollSet) noexcept;
int RTPollSetEventsChange(RTPOLLSETHANDLE hPollSet, uint32_t id, uint32_t fEvents) noexcept;

/**
 * Waits until an entry has one of its events and reports the first such entry's events and id.
 * The runtime's alert does not end the wait; the time left is waited.
 */
int RTPoll(RTPOLLSETHANDLE hPollSet, uint32_t cMillies, uint32_t *pfEvents, uint32_t *pid) noexcept;
/** As RTPoll, but the runtime's alert ends the wait with VERR_INTERRUPTED. */
int RTPollNoResume(RTPOLLSETHANDLE hPollSet, uint32_t cMillies, uint32_t *pfEvents, uint32_t *pid) noexcept;
