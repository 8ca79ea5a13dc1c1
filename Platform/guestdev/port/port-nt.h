// The guest device port's simulated-kernel back end, as the port's entries call it: guest
// programs of this process act as one simulated process and reach the guest driver through its
// link. Handles of this back end never collide with the in-process back end's.
#pragma once

#include <cstdint>

struct QuilGuestPortCallUse;

namespace ntsim {
class Process;
}

namespace guestdev::portnt {

/** True while a simulated process is set. */
bool Active();
/** True for a handle this back end gave out. */
bool Owns(intptr_t hPort);
intptr_t Open(const char *pszName, uint32_t *puError);
/** The same for a process of the caller's choosing (the guest machine's connections). */
intptr_t OpenAs(ntsim::Process *pProc, const char *pszName, uint32_t *puError);
/** A control; the use of a call's buffers when the caller told it. */
uint32_t IoControl(intptr_t hPort, uint32_t uCode, void *pvBuf, uint32_t cbBuf, uint32_t *pcbReturned,
                   const QuilGuestPortCallUse *pUse = nullptr);
void Close(intptr_t hPort);
int OpenCount();
int OpenSessions();
/** The platform error of a status the guest drivers complete a request with. */
uint32_t PortErrorFromNtStatus(int32_t rc);

} // namespace guestdev::portnt
