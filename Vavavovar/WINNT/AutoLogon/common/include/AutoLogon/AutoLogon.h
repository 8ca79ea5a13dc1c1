// What both automatic-logon components share: the machine-wide setting, the remote-session
// rule, and the thread that asks the host for credentials twice a second.
#pragma once

#include <rt/thread.h>

#include <cstddef>

namespace autologon {

/** The setting "HandleRemoteSessions": a 4-byte REG_DWORD that is not 0; anything else false. */
bool loadAutoLogonConfig() noexcept;
/** The platform reports a remote desktop session. */
bool isRemoteSession() noexcept;
/** Local sessions always; remote ones only with the setting. */
bool autoLogonActive(bool fHandleRemoteSessions) noexcept;

/** Overwrites a secret with zeros (a write the compiler keeps). */
void wipe(void *pv, size_t cb) noexcept;

/** One poll step: false ends the poll thread. */
using PFNPOLLSTEP = bool (*)(void *pvUser);
/** Period of the poll loop. */
inline constexpr uint32_t kcMsPollInterval = 500;

/** Starts the "creds" thread: the step at once, then every 500 ms until stopped or the step
 *  ends it. The handle is stored before the first step runs. */
int startPollThread(RTTHREAD *phThread, PFNPOLLSTEP pfnStep, void *pvUser) noexcept;
/** Signals the thread and waits for it (for a step under way to finish); the handle is
 *  forgotten (NIL_RTTHREAD) in any case. Nothing happens for NIL_RTTHREAD. */
void stopPollThread(RTTHREAD *phThread) noexcept;

} // namespace autologon
