// The host's half as the guest sees it: buffers the host places in its area, announced through
// the host flags, read from the host port one at a time, checked and dispatched to the handler
// registered for their channel, and returned through the same port.
#include <quilvideo/HGSMIBase.h>

#include "QuilVideoInternal.h"

#include <QuilDev/VideoPorts.h>

#include <rt/err.h>
#include <rt/types.h>

#include <cstring>

namespace {

uint32_t hgsmiHostFlagsOf(HGSMIHostContext *pCtx)
{
    volatile HGSMIHostFlags *pFlags = pCtx->pfHostFlags;
    return pFlags ? __atomic_load_n(&pFlags->u32HostFlags, __ATOMIC_ACQUIRE) : 0;
}

} // namespace

int QuilHGSMISetupHostContext(HGSMIHostContext *pCtx, void *pvBaseMapping, uint32_t offHostFlags,
                              void *pvHostAreaMapping, uint32_t offVRAMHostArea, uint32_t cbHostArea) noexcept
{
    pCtx->pfHostFlags = reinterpret_cast<volatile HGSMIHostFlags *>(static_cast<uint8_t *>(pvBaseMapping) + offHostFlags);
    pCtx->port = VGA_PORT_HGSMI_HOST;
    return HGSMIInitArea(&pCtx->areaCtx, pvHostAreaMapping, cbHostArea, offVRAMHostArea);
}

void QuilHGSMIHostCmdComplete(HGSMIHostContext *pCtx, void *pvMem) noexcept
{
    HGSMIOFFSET const off = HGSMIPointerToOffset(&pCtx->areaCtx, static_cast<uint8_t *>(pvMem) - sizeof(HGSMIBufferHeader));
    if (off != HGSMIOFFSET_VOID)
        quilVideoOutU32(pCtx->port, off);
}

int HGSMIRegisterChannel(HGSMIChannelTable *pChannelInfo, uint8_t u8Channel, const char *pszName,
                         PFNHGSMICHANNELHANDLER pfnChannelHandler, void *pvChannelHandler,
                         HGSMIChannelHandler *pOldHandler) noexcept
{
    if (!RT_VALID_PTR(pOldHandler))
        return VERR_INVALID_PARAMETER;
    HGSMIChannel *pChannel = &pChannelInfo->Channels[u8Channel];
    if (!(pChannel->u8Flags & HGSMICH_REGISTERED))
    {
        pChannel->u8Flags = HGSMICH_REGISTERED;
        pChannel->u8Channel = u8Channel;
        pChannel->pfnHandler = nullptr;
        pChannel->pvHandler = nullptr;
        pChannel->pszName = pszName;
    }
    // The caller gets the handler it replaces and calls it itself when it needs it.
    pOldHandler->pfnHandler = pChannel->pfnHandler;
    pOldHandler->pvHandler = pChannel->pvHandler;
    pChannel->pfnHandler = pfnChannelHandler;
    pChannel->pvHandler = pvChannelHandler;
    return VINF_SUCCESS;
}

HGSMIChannel *HGSMIFindChannel(HGSMIChannelTable *pChannelInfo, uint8_t u8Channel) noexcept
{
    HGSMIChannel *pChannel = &pChannelInfo->Channels[u8Channel];
    return pChannel->u8Flags & HGSMICH_REGISTERED ? pChannel : nullptr;
}

int HGSMIDispatchHostBuffer(const HGSMIArea *pArea, HGSMIChannelTable *pChannelInfo, HGSMIOFFSET offBuffer) noexcept
{
    if (offBuffer < pArea->offBase || offBuffer > pArea->offLast)
        return VERR_INVALID_HANDLE;
    auto *pHeader = static_cast<HGSMIBufferHeader *>(HGSMIOffsetToPointer(pArea, offBuffer));
    // Read the size once: the host could change it between the check and the use.
    uint32_t const cbData = __atomic_load_n(&pHeader->u32DataSize, __ATOMIC_RELAXED);
    if (cbData > pArea->offLast - offBuffer)
        return VERR_INVALID_HANDLE;
    HGSMIBufferHeader Header = *pHeader;
    Header.u32DataSize = cbData;
    HGSMIBufferTail Tail;   // at any alignment behind the data
    memcpy(&Tail, reinterpret_cast<uint8_t *>(pHeader + 1) + cbData, sizeof(Tail));
    if (HGSMIChecksum(offBuffer, &Header, &Tail) != Tail.u32Checksum)
        return VERR_INVALID_HANDLE;
    HGSMIChannel *pChannel = HGSMIFindChannel(pChannelInfo, Header.u8Channel);
    if (!pChannel)
        return VERR_INVALID_FUNCTION;
    if (pChannel->pfnHandler)
        pChannel->pfnHandler(pChannel->pvHandler, Header.u16ChannelInfo, pHeader + 1, cbData);
    return VINF_SUCCESS;
}

void HGSMIProcessHostCommand(HGSMIHostContext *pCtx, HGSMIOFFSET offBuffer) noexcept
{
    int rc = HGSMIDispatchHostBuffer(&pCtx->areaCtx, &pCtx->channels, offBuffer);
    if (RT_FAILURE(rc))
        quilVideoOutU32(pCtx->port, offBuffer);   // the host gets a buffer back it cannot use
}

void HGSMIProcessNextHostCommand(HGSMIHostContext *pCtx) noexcept
{
    HGSMIOFFSET const off = quilVideoInU32(pCtx->port);
    if (off != HGSMIOFFSET_VOID)
        HGSMIProcessHostCommand(pCtx, off);
}

void QuilHGSMIProcessHostQueue(HGSMIHostContext *pCtx) noexcept
{
    if (!(hgsmiHostFlagsOf(pCtx) & HGSMIHOSTFLAGS_COMMANDS_PENDING))
        return;
    do
    {
        uint8_t fExpected = 0;
        if (!__atomic_compare_exchange_n(&pCtx->fHostCmdProcessing, &fExpected, uint8_t(1), false, __ATOMIC_ACQUIRE,
                                         __ATOMIC_RELAXED))
            return;   // another processor works the queue and keeps going while it has buffers
        HGSMIProcessNextHostCommand(pCtx);
        __atomic_exchange_n(&pCtx->fHostCmdProcessing, uint8_t(0), __ATOMIC_RELEASE);
    } while (hgsmiHostFlagsOf(pCtx) & HGSMIHOSTFLAGS_COMMANDS_PENDING);
}
