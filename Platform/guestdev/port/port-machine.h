// The guest device port's machine back end, as the port's entries call it: when the
// environment names a guest machine's socket, the device is that machine's guest driver and
// this process is one of its processes. Handles of this back end never collide with the others.
#pragma once

#include <cstdint>

struct QuilGuestPortCallUse;

namespace guestdev::portmachine {

/** True when the environment names a guest machine. */
bool Active();
bool Owns(intptr_t hPort);
intptr_t Open(const char *pszName, uint32_t *puError);
/** A control; a call's buffers go only the way pUse (when given) says their bytes matter. */
uint32_t IoControl(intptr_t hPort, uint32_t uCode, void *pvBuf, uint32_t cbBuf, uint32_t *pcbReturned,
                   const QuilGuestPortCallUse *pUse = nullptr);
void Close(intptr_t hPort);

} // namespace guestdev::portmachine
