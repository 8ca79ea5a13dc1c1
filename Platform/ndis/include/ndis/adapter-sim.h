// Lower adapters for tests: a scripted physical adapter that protocols open, query and send
// to, and that indicates frames and statuses up to them. Tests use this header; drivers never do.
#pragma once

#include <ndis/types.h>

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace ndissim {

using Bytes = std::vector<uint8_t>;

struct AdapterConfig
{
    std::u16string Name;                   ///< the device name protocols open it by
    NDIS_MEDIUM Medium = NdisMedium802_3;
    std::array<uint8_t, 6> Mac{};
};

/** What the adapter does; may change while it runs. */
struct AdapterScript
{
    bool fOpenPends = false;               ///< opens and closes complete on CompletePending
    bool fRequestsPend = false;            ///< requests too
    bool fSendsPend = false;               ///< sends too
    bool fTransfersPend = false;           ///< transfers too
    NDIS_STATUS rcOpen = 0;                ///< what an open answers (0: success)
    NDIS_STATUS rcSend = 0;                ///< what a send answers
    bool fPacketBehindLookahead = false;   ///< Receive indications have a packet NdisGetReceivedPacket finds
    NDIS_STATUS rcTransfer = 0;            ///< what a transfer answers (nothing is copied on failure)
};

/** A frame the adapter was given to send. */
struct SentFrame
{
    Bytes Frame;
    UINT fFlags;                           ///< the packet's flags
};

class Adapter;

/** A new adapter; its OID table starts with the packet filter (0), the MAC address, MAC
 *  options (0) and power capabilities (16 bytes of 2s). */
Adapter *CreateAdapter(const AdapterConfig &cfg);
/** Removes it; nothing may still be open on it. */
void DestroyAdapter(Adapter *pAdapter);
AdapterScript &Script(Adapter *pAdapter);

/** An empty value removes the OID: queries of it are then not supported. */
void SetOid(Adapter *pAdapter, NDIS_OID uOid, Bytes value);
/** The OID's value; empty when the adapter does not know it. */
Bytes Oid(Adapter *pAdapter, NDIS_OID uOid);
/** Every set the adapter received, in order. */
std::vector<std::pair<NDIS_OID, Bytes>> TakeSets(Adapter *pAdapter);

/** Completes what pends (opens, closes, requests, sends, transfers) in the order it came. */
void CompletePending(Adapter *pAdapter);
/** What pends now. */
size_t PendingCount(Adapter *pAdapter);

/** The frames sent to the adapter and completed, oldest first; the list is emptied. */
std::vector<SentFrame> TakeSent(Adapter *pAdapter);

/** A status indication to every open protocol, then status-complete. */
void IndicateStatus(Adapter *pAdapter, NDIS_STATUS rcStatus, const void *pvBuf = nullptr, UINT cbBuf = 0);

/** How a frame comes up. */
enum class RxForm
{
    Packet,                                ///< ReceivePacket
    WholeLookahead,                        ///< Receive with the whole frame in the lookahead
    PartialLookahead,                      ///< Receive with cbLookahead bytes, the rest by transfer
};
/** Indicates the frame to every open protocol, then receive-complete; indications of one
 *  adapter from several threads run one after another. A packet kept by a protocol stays held
 *  until it is returned. Returns the first protocol's answer: the hold count
 *  for ReceivePacket, the status for Receive. */
int Inject(Adapter *pAdapter, const Bytes &frame, RxForm enmForm = RxForm::Packet, UINT cbLookahead = 0);
/** Where the last ReceivePacket indication's frame lay (its one buffer's data). */
const void *LastIndicatedData(Adapter *pAdapter);
/** Packets indicated and not yet returned. */
size_t HeldCount(Adapter *pAdapter);

} // namespace ndissim
