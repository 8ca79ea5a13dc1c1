// A recording host protocol above a virtual miniport: what the miniport indicated to it, and
// the packets it keeps until the test returns them. Tests use this header; drivers never do.
#pragma once

#include <ndis/miniport.h>

#include <cstdint>
#include <vector>

namespace ndissim {

class HostProtocol;

/** A miniport handle whose indications go to a new recorder; packets come back through
 *  pfnReturn with hMiniportContext. */
NDIS_HANDLE CreateHostMiniport(W_RETURN_PACKET_HANDLER pfnReturn, NDIS_HANDLE hMiniportContext);
void DestroyHostMiniport(NDIS_HANDLE hMiniport);
/** Whether the host keeps the packets it receives (until ReturnHeld). */
void SetHostHolds(NDIS_HANDLE hMiniport, bool fHold);
/** The frames received, oldest first; the list is emptied. */
std::vector<std::vector<uint8_t>> TakeHostFrames(NDIS_HANDLE hMiniport);
/** Returns every kept packet to the miniport. */
void ReturnHeld(NDIS_HANDLE hMiniport);
/** Completions of the host's own sends: their statuses, oldest first. */
std::vector<NDIS_STATUS> TakeHostSendCompletions(NDIS_HANDLE hMiniport);

} // namespace ndissim
