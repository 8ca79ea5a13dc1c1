// The bridged filter's image: its identity, the characteristics it registers (a layered
// miniport over a protocol), and the trunk core's platform hooks over the two edges.
#include "QuilNetFltWin.h"
#include "QuilNetFltWinLink.h"

#include <rt/err.h>

#include <nt/rtl.h>

namespace {

void netFltWinFilterMiniportChars(PNDIS_MINIPORT_CHARACTERISTICS pChars)
{
    pChars->HaltHandler = quilNetFltWinMpHalt;
    pChars->InitializeHandler = quilNetFltWinMpInitialize;
    pChars->QueryInformationHandler = quilNetFltWinMpQueryInformation;
    pChars->SetInformationHandler = quilNetFltWinMpSetInformation;
    pChars->TransferDataHandler = quilNetFltWinMpTransferData;
    pChars->ReturnPacketHandler = quilNetFltWinMpReturnPacket;
    pChars->SendPacketsHandler = quilNetFltWinMpSendPackets;
}

void netFltWinFilterResetComplete(NDIS_HANDLE, NDIS_STATUS) {}

void netFltWinFilterProtocolChars(PNDIS_PROTOCOL_CHARACTERISTICS pChars)
{
    RtlInitUnicodeString(&pChars->Name, u"QuilNetFlt");
    pChars->OpenAdapterCompleteHandler = quilNetFltWinPtOpenAdapterComplete;
    pChars->CloseAdapterCompleteHandler = quilNetFltWinPtCloseAdapterComplete;
    pChars->SendCompleteHandler = quilNetFltWinPtSendComplete;
    pChars->TransferDataCompleteHandler = quilNetFltWinPtTransferDataComplete;
    pChars->ResetCompleteHandler = netFltWinFilterResetComplete;
    pChars->RequestCompleteHandler = quilNetFltWinPtRequestComplete;
    pChars->ReceiveHandler = quilNetFltWinPtReceive;
    pChars->ReceiveCompleteHandler = quilNetFltWinPtReceiveComplete;
    pChars->StatusHandler = quilNetFltWinPtStatus;
    pChars->StatusCompleteHandler = quilNetFltWinPtStatusComplete;
    pChars->ReceivePacketHandler = quilNetFltWinPtReceivePacket;
    pChars->BindAdapterHandler = quilNetFltWinPtBindAdapter;
    pChars->UnbindAdapterHandler = quilNetFltWinPtUnbindAdapter;
    pChars->PnPEventHandler = quilNetFltWinPtPnPEvent;
    pChars->UnloadHandler = quilNetFltWinPtUnload;
}

} // namespace

const NETFLTWINIDENTITY g_QuilNetFltWinIdentity = {"QuilNetFlt",
                                                   u"\\Device\\QuilNetFlt",
                                                   u"\\DosDevices\\Global\\QuilNetFlt",
                                                   NETFLTWIN_MEM_TAG,
                                                   true,
                                                   netFltWinFilterMiniportChars,
                                                   netFltWinFilterProtocolChars};

const size_t g_cbQuilNetFltOsPart = sizeof(NETFLTWINLINK);

int quilNetFltOsPreInit(PNETFLTINSTANCE pThis) noexcept
{
    return quilNetFltWinLinkPreInit(pThis);
}

int quilNetFltOsInit(PNETFLTINSTANCE pThis, void *pvContext) noexcept
{
    int const rc = quilNetFltWinLinkAdapter(pThis, static_cast<NETFLTWINBINDCTX *>(pvContext), false);
    if (RT_FAILURE(rc))
        quilNetFltWinLinkDelete(pThis);    // the core frees a record whose init failed without the delete hook
    return rc;
}

void quilNetFltOsDelete(PNETFLTINSTANCE pThis) noexcept
{
    quilNetFltWinLinkDelete(pThis);
}

int quilNetFltOsConnect(PNETFLTINSTANCE pThis) noexcept
{
    // The adapter's address, asked on the worker thread.
    return quilNetFltWinConnectOnWorker(pThis, quilNetFltWinQueryMac, quilNetFltWinReportToSwitch);
}

void quilNetFltOsSetActive(PNETFLTINSTANCE pThis, bool fActive) noexcept
{
    quilNetFltWinSetActive(pThis, fActive);
}

int quilNetFltOsTransmit(PNETFLTINSTANCE pThis, void *, NETSGBUF *pSG, uint32_t fDst) noexcept
{
    return quilNetFltWinTransmit(pThis, pSG, fDst);
}
