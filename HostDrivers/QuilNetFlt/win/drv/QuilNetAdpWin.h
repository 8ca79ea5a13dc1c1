// The host-only adapter's platform part of an instance: one edge (the plain miniport the host
// sees), the receive descriptor pools, the traffic counters and the frame counters the trunk's
// activation waits on.
#pragma once

#include "QuilNetFltWin.h"
#include "QuilNetFltWinLink.h"

#include <rt/r0/semmutex-r0.h>

#include <cstdint>

struct NETADPWINLINK
{
    NDIS_HANDLE miniportHandle;
    NETFLTEDGE miniportEdge;
    NETFLTWINPOOLS pools;
    uint32_t attachState;                  ///< NETFLTWIN_ATTACH_*
    uint32_t txOk, rxOk, txErrors, rxErrors;
    // Not cleared at attach.
    uint32_t activeFrames, passthruFrames;  ///< (atomic)
    uint8_t mac[6];
    RTSEMMUTEX attachMutex;
    bool fCtlDevUser;
};

inline NETADPWINLINK *quilNetAdpWinLink(PNETFLTINSTANCE pThis) noexcept
{
    return quilNetFltOsPart<NETADPWINLINK>(pThis);
}

/** The miniport's attributes: deserialized, no halt on suspend. */
inline constexpr ULONG NETADPWIN_MP_ATTRIBUTES = 0x60;

/** Tells the switch the address, promiscuity (always), offloads and no-preempt destinations. */
void quilNetAdpWinReportToSwitch(PNETFLTINSTANCE pThis) noexcept;

// The edge's references (QuilNetAdpWinFrames.cpp).
bool quilNetAdpWinRefEdge(PNETFLTINSTANCE pThis, uint32_t n = 1) noexcept;
void quilNetAdpWinUnrefEdge(PNETFLTINSTANCE pThis, uint32_t n = 1) noexcept;
// Frames (QuilNetAdpWinFrames.cpp).
void quilNetAdpWinMpSendPackets(NDIS_HANDLE hMiniportContext, PNDIS_PACKET *papPackets, UINT cPackets) noexcept;
void quilNetAdpWinMpReturnPacket(NDIS_HANDLE hMiniportContext, PNDIS_PACKET pPacket) noexcept;
NDIS_STATUS quilNetAdpWinMpTransferData(PNDIS_PACKET pPacket, PUINT pcbTransferred, NDIS_HANDLE hMiniportContext,
                                        NDIS_HANDLE hReceiveContext, UINT offByte, UINT cbToTransfer) noexcept;
int quilNetAdpWinTransmit(PNETFLTINSTANCE pThis, NETSGBUF *pSG, uint32_t fDst) noexcept;
void quilNetAdpWinSetActive(PNETFLTINSTANCE pThis, bool fActive) noexcept;
// Information requests (QuilNetAdpWinOids.cpp).
NDIS_STATUS quilNetAdpWinMpQueryInformation(NDIS_HANDLE hMiniportContext, NDIS_OID uOid, PVOID pvBuf, ULONG cbBuf,
                                            PULONG pcbWritten, PULONG pcbNeeded) noexcept;
NDIS_STATUS quilNetAdpWinMpSetInformation(NDIS_HANDLE hMiniportContext, NDIS_OID uOid, PVOID pvBuf, ULONG cbBuf,
                                          PULONG pcbRead, PULONG pcbNeeded) noexcept;
