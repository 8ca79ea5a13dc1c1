// Buffers, areas and the guest heap of the channel, and the guest's calls: allocate a buffer in
// video memory, submit it with one port write (the device answers in place before the write
// returns), free it.
#include <quilvideo/HGSMIBase.h>

#include "QuilVideoInternal.h"

#include <QuilDev/VideoPorts.h>

#include <rt/err.h>

#include <cstring>

HGSMIOFFSET HGSMIPointerToOffset(const HGSMIArea *pArea, const void *pvHeader) noexcept
{
    return pArea->offBase + uint32_t(static_cast<const uint8_t *>(pvHeader) - pArea->pu8Base);
}

void *HGSMIOffsetToPointer(const HGSMIArea *pArea, HGSMIOFFSET off) noexcept
{
    return pArea->pu8Base + (off - pArea->offBase);
}

HGSMIOFFSET HGSMIWriteBufferHeader(const HGSMIArea *pArea, void *pvHeader, uint32_t cbData, uint8_t u8Channel,
                                   uint16_t u16ChannelInfo) noexcept
{
    if (!pArea || !pvHeader)
        return HGSMIOFFSET_VOID;
    uint32_t const cbSpan = pArea->offLast - pArea->offBase;
    if (cbData > cbSpan)
        return HGSMIOFFSET_VOID;
    auto *pu8Header = static_cast<uint8_t *>(pvHeader);
    if (pu8Header < pArea->pu8Base || uintptr_t(pu8Header - pArea->pu8Base) > cbSpan - cbData)
        return HGSMIOFFSET_VOID;

    HGSMIOFFSET const off = HGSMIPointerToOffset(pArea, pvHeader);
    auto *pHeader = static_cast<HGSMIBufferHeader *>(pvHeader);
    pHeader->u32DataSize = cbData;
    pHeader->u8Flags = 0;
    pHeader->u8Channel = u8Channel;
    pHeader->u16ChannelInfo = u16ChannelInfo;
    for (uint8_t &b : pHeader->au8Reserved)
        b = 0;
    // The tail stands right behind the data, at any alignment: written as bytes.
    HGSMIBufferTail Tail{0, 0};
    Tail.u32Checksum = HGSMIChecksum(off, pHeader, &Tail);
    memcpy(pu8Header + sizeof(HGSMIBufferHeader) + cbData, &Tail, sizeof(Tail));
    return off;
}

int HGSMIInitArea(HGSMIArea *pArea, void *pvBase, uint32_t cbArea, HGSMIOFFSET offBase) noexcept
{
    if (!pArea || cbArea < HGSMI_BUFFER_OVERHEAD
        || uintptr_t(pvBase) + cbArea < uintptr_t(pvBase)
        || uint64_t(offBase) + cbArea > UINT32_MAX)
        return VERR_INVALID_PARAMETER;
    pArea->pu8Base = static_cast<uint8_t *>(pvBase);
    pArea->offBase = offBase;
    pArea->offLast = offBase + cbArea - HGSMI_BUFFER_OVERHEAD;
    pArea->cbArea = cbArea;
    return VINF_SUCCESS;
}

int HGSMIHeapSetup(HGSMIHeap *pHeap, void *pvBase, uint32_t cbArea, HGSMIOFFSET offBase, bool fOffsetBased) noexcept
{
    if (!pHeap)
        return VERR_INVALID_PARAMETER;
    int rc = HGSMIInitArea(&pHeap->area, pvBase, cbArea, offBase);
    if (RT_FAILURE(rc))
        return rc;
    if (fOffsetBased)
        rc = RTHeapOffsetInit(&pHeap->u.hOff, pvBase, cbArea);
    else
        rc = RTHeapSimpleInit(&pHeap->u.hPtr, pvBase, cbArea);
    if (RT_FAILURE(rc))
    {
        pHeap->area = HGSMIArea{};
        return rc;
    }
    pHeap->cRefs = 0;
    pHeap->fOffsetBased = fOffsetBased;
    return VINF_SUCCESS;
}

void HGSMIHeapDestroy(HGSMIHeap *pHeap) noexcept
{
    if (!pHeap)
        return;
    pHeap->u.hPtr = NIL_RTHEAPSIMPLE;
    pHeap->area = HGSMIArea{};
    pHeap->cRefs = 0;
}

void *HGSMIHeapAlloc(HGSMIHeap *pHeap, uint32_t cbData, uint8_t u8Channel, uint16_t u16ChannelInfo) noexcept
{
    if (!pHeap->u.hPtr || cbData > UINT32_MAX - HGSMI_BUFFER_OVERHEAD)
        return nullptr;
    size_t const cbBuffer = size_t(cbData) + HGSMI_BUFFER_OVERHEAD;
    void *pvHeader = pHeap->fOffsetBased ? RTHeapOffsetAlloc(pHeap->u.hOff, cbBuffer, 0)
                                         : RTHeapSimpleAlloc(pHeap->u.hPtr, cbBuffer, 0);
    if (!pvHeader)
        return nullptr;
    pHeap->cRefs++;
    HGSMIWriteBufferHeader(&pHeap->area, pvHeader, cbData, u8Channel, u16ChannelInfo);
    return static_cast<uint8_t *>(pvHeader) + sizeof(HGSMIBufferHeader);
}

void HGSMIHeapFree(HGSMIHeap *pHeap, void *pvData) noexcept
{
    if (!pvData || !pHeap->u.hPtr)
        return;
    void *pvHeader = static_cast<uint8_t *>(pvData) - sizeof(HGSMIBufferHeader);
    if (pHeap->fOffsetBased)
        RTHeapOffsetFree(pHeap->u.hOff, pvHeader);
    else
        RTHeapSimpleFree(pHeap->u.hPtr, pvHeader);
    pHeap->cRefs--;
}

HGSMIOFFSET HGSMIOffsetOfBuffer(const HGSMIHeap *pHeap, const void *pvData) noexcept
{
    return HGSMIPointerToOffset(&pHeap->area, static_cast<const uint8_t *>(pvData) - sizeof(HGSMIBufferHeader));
}

void *QuilHGSMIBufferAlloc(HGSMIGuestContext *pCtx, uint32_t cbData, uint8_t u8Ch, uint16_t u16Op) noexcept
{
    return HGSMIHeapAlloc(&pCtx->heapCtx, cbData, u8Ch, u16Op);
}

void QuilHGSMIBufferFree(HGSMIGuestContext *pCtx, void *pvBuffer) noexcept
{
    HGSMIHeapFree(&pCtx->heapCtx, pvBuffer);
}

int QuilHGSMIBufferSubmit(HGSMIGuestContext *pCtx, void *pvBuffer) noexcept
{
    HGSMIOFFSET const off = HGSMIOffsetOfBuffer(&pCtx->heapCtx, pvBuffer);
    if (off == HGSMIOFFSET_VOID)
        return VERR_INVALID_PARAMETER;
    quilVideoOutU32(pCtx->port, off);
    return VINF_SUCCESS;
}

int QuilHGSMISetupGuestContext(HGSMIGuestContext *pCtx, void *pvGuestHeap, uint32_t cbGuestHeap,
                               uint32_t offVRAMGuestHeap) noexcept
{
    pCtx->port = VGA_PORT_HGSMI_GUEST;
    return HGSMIHeapSetup(&pCtx->heapCtx, pvGuestHeap, cbGuestHeap, offVRAMGuestHeap, false);
}

bool QuilHGSMIIsSupported() noexcept
{
    quilVideoOutU16(VBE_IOPORT_INDEX, VBE_INDEX_ID);
    quilVideoOutU16(VBE_IOPORT_DATA, VBE_ID_HGSMI);
    return quilVideoInU16(VBE_IOPORT_DATA) == VBE_ID_HGSMI;
}
