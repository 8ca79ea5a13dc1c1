// The virtual miniport's initialisation: it offers the adapter's medium (a WAN adapter is
// presented as Ethernet) and marks the upper edge ready.
#include "QuilNetFltWinLink.h"

#include <ndis/indicate.h>

NDIS_STATUS quilNetFltWinMpInitialize(PNDIS_STATUS prcOpenError, PUINT piSelectedMedium, PNDIS_MEDIUM paMedia,
                                      UINT cMedia, NDIS_HANDLE hMiniportHandle, NDIS_HANDLE /*hConfig*/) noexcept
{
    auto pThis = static_cast<PNETFLTINSTANCE>(NdisIMGetDeviceContext(hMiniportHandle));
    NETFLTWINLINK *pLink = quilNetFltWinLink(pThis);
    pLink->miniportHandle = hMiniportHandle;
    __atomic_store_n(&pLink->miniportEdge.opState, NETFLTWIN_OP_INITIALIZING, __ATOMIC_RELEASE);

    NDIS_MEDIUM const enmOffer = pLink->medium == NdisMediumWan ? NdisMedium802_3 : pLink->medium;
    UINT i = 0;
    while (i < cMedia && paMedia[i] != enmOffer)
        i++;
    NDIS_STATUS rc = NDIS_STATUS_SUCCESS;
    if (i == cMedia)
    {
        rc = NDIS_STATUS_UNSUPPORTED_MEDIA;
        __atomic_store_n(&pLink->miniportEdge.opState, NETFLTWIN_OP_DEINITIALIZED, __ATOMIC_RELEASE);
    }
    else
    {
        *piSelectedMedium = i;
        NdisMSetAttributesEx(hMiniportHandle, pThis, 0, NETFLTWIN_MP_ATTRIBUTES, NdisInterfaceInternal);
        pLink->lastIndicatedStatus = uint32_t(NDIS_STATUS_MEDIA_CONNECT);
        __atomic_store_n(&pLink->miniportEdge.powerState, NETFLTWIN_POWER_D0, __ATOMIC_RELEASE);
        __atomic_store_n(&pLink->miniportEdge.opState, NETFLTWIN_OP_INITIALIZED, __ATOMIC_RELEASE);
    }
    KeSetEvent(&pLink->miniportReadyEvent, IO_NO_INCREMENT, FALSE);
    *prcOpenError = rc;
    return rc;
}
