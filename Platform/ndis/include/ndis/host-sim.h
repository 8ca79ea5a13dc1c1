// A recording host protocol above a virtual miniport: what the miniport indicated to it, and
// the packets it keeps until the test returns them. Tests use this header; drivers never do.
#pragma once

#include <ndis/miniport.h>
#include <ndis/request.h>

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
/** The miniport's send and transfer handlers, for the host's sends and fetches. */
void SetHostMiniportHandlers(NDIS_HANDLE hMiniport, W_SEND_PACKETS_HANDLER pfnSend,
                             W_TRANSFER_DATA_HANDLER pfnTransfer);
/** Sends the frames in one SendPackets call, one packet each (split after the header). */
void HostSend(NDIS_HANDLE hMiniport, const std::vector<std::vector<uint8_t>> &frames);
/** Legacy indications seen (header plus lookahead, completed by a transfer when the host asked
 *  for the rest), and receive-completes. With fFetch the host fetches the rest of a partial
 *  lookahead through the miniport's TransferData. */
void SetHostFetches(NDIS_HANDLE hMiniport, bool fFetch);
uint32_t HostReceiveCompletes(NDIS_HANDLE hMiniport);
/** The host asks the miniport's TransferData for cbToTransfer bytes at cbOffset of the
 *  indication hReceiveContext into a packet of its own; the handler's status. */
NDIS_STATUS HostTransfer(NDIS_HANDLE hMiniport, NDIS_HANDLE hReceiveContext, UINT cbOffset, UINT cbToTransfer);
/** Host packets not yet completed. */
size_t HostSendsOutstanding(NDIS_HANDLE hMiniport);
/** The miniport's information handlers, for the host's requests. */
void SetHostRequestHandlers(NDIS_HANDLE hMiniport, W_QUERY_INFORMATION_HANDLER pfnQuery,
                            W_SET_INFORMATION_HANDLER pfnSet);
/** The host's request (one at a time): what the miniport answered, the bytes of the buffer
 *  afterwards, the byte counts, and whether and how a pending one was completed. */
struct HostRequest
{
    NDIS_STATUS rcCall = 0;
    bool fCompleted = false;
    NDIS_STATUS rcCompletion = 0;
    std::vector<uint8_t> Buffer;
    ULONG cbDone = 0;
    ULONG cbNeeded = 0;
};
/** A query with a buffer of cbBuf bytes, or a set of value. */
NDIS_STATUS HostQuery(NDIS_HANDLE hMiniport, NDIS_OID uOid, UINT cbBuf);
NDIS_STATUS HostSet(NDIS_HANDLE hMiniport, NDIS_OID uOid, const std::vector<uint8_t> &value);
HostRequest LastHostRequest(NDIS_HANDLE hMiniport);
/** Statuses indicated to the host, and status-completes. */
std::vector<NDIS_STATUS> TakeHostStatuses(NDIS_HANDLE hMiniport);
uint32_t HostStatusCompletes(NDIS_HANDLE hMiniport);
/** The miniport's context (the one it was created with, or the one NdisMSetAttributesEx gave). */
NDIS_HANDLE HostMiniportContext(NDIS_HANDLE hMiniport);
/** What the miniport set with NdisMSetAttributesEx (flags; ~0u when it never did). */
ULONG HostMiniportAttributes(NDIS_HANDLE hMiniport);
/** Completions of the host's own sends: their statuses, oldest first. */
std::vector<NDIS_STATUS> TakeHostSendCompletions(NDIS_HANDLE hMiniport);

} // namespace ndissim
