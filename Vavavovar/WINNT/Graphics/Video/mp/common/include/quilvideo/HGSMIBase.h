// The guest's half of the shared-memory channel to the video device: areas of video memory,
// the guest heap buffers are allocated from, buffer submission, the host context with its
// channel table and host-buffer dispatch, and the adapter's common record that start-up fills.
#pragma once

#include <QuilDev/HGSMI.h>

#include <rt/heap.h>

#include <cstdint>

/** A stretch of video memory buffers may lie in. */
struct HGSMIArea
{
    uint8_t *pu8Base;        ///< the guest's mapping of the first byte
    HGSMIOFFSET offBase;     ///< its video memory offset
    HGSMIOFFSET offLast;     ///< the highest offset a minimal buffer still fits at
    uint32_t cbArea;
};

/** The guest heap guest-to-host buffers come from. */
struct HGSMIHeap
{
    union
    {
        RTHEAPSIMPLE hPtr;
        RTHEAPOFFSET hOff;
    } u;
    HGSMIArea area;
    uint32_t cRefs;          ///< buffers allocated and not freed
    bool fOffsetBased;
};

struct HGSMIGuestContext
{
    HGSMIHeap heapCtx;
    uint16_t port;           ///< VGA_PORT_HGSMI_GUEST
};

using PFNHGSMICHANNELHANDLER = int (*)(void *pvHandler, uint16_t u16ChannelInfo, void *pvBuffer, uint32_t cbBuffer);

struct HGSMIChannel
{
    PFNHGSMICHANNELHANDLER pfnHandler;
    void *pvHandler;
    const char *pszName;
    uint8_t u8Channel;
    uint8_t u8Flags;         ///< HGSMICH_REGISTERED
};
inline constexpr uint8_t HGSMICH_REGISTERED = 0x01;

struct HGSMIChannelTable
{
    HGSMIChannel Channels[256];
};

/** The handler a registration replaced. */
struct HGSMIChannelHandler
{
    PFNHGSMICHANNELHANDLER pfnHandler;
    void *pvHandler;
};

struct HGSMIHostContext
{
    HGSMIArea areaCtx;                       ///< the host area
    HGSMIChannelTable channels;
    volatile uint8_t fHostCmdProcessing;
    volatile HGSMIHostFlags *pfHostFlags;    ///< null while the interrupt handler must not look
    uint16_t port;                           ///< VGA_PORT_HGSMI_HOST
};

/** One adapter's channel state, kept in the miniport's device extension. */
struct QuilHGSMICommon
{
    uint32_t cDisplays;
    uint32_t cbVRAM;
    uint32_t cbHostArea;           ///< the host area's size; 0 without one
    void *pvHostArea;              ///< the host area's mapping
    void *pvBaseArea;              ///< the base area's mapping
    bool fHGSMI;                   ///< the channel is in use
    HGSMIHostContext hostCtx;
    HGSMIGuestContext guestCtx;
};

// Buffers and areas.
HGSMIOFFSET HGSMIWriteBufferHeader(const HGSMIArea *pArea, void *pvHeader, uint32_t cbData, uint8_t u8Channel,
                                   uint16_t u16ChannelInfo) noexcept;
int HGSMIInitArea(HGSMIArea *pArea, void *pvBase, uint32_t cbArea, HGSMIOFFSET offBase) noexcept;
/** The offset of a header inside the area, in 32 bits, unchecked. */
HGSMIOFFSET HGSMIPointerToOffset(const HGSMIArea *pArea, const void *pvHeader) noexcept;
void *HGSMIOffsetToPointer(const HGSMIArea *pArea, HGSMIOFFSET off) noexcept;

// The guest heap.
int HGSMIHeapSetup(HGSMIHeap *pHeap, void *pvBase, uint32_t cbArea, HGSMIOFFSET offBase, bool fOffsetBased) noexcept;
void HGSMIHeapDestroy(HGSMIHeap *pHeap) noexcept;
void *HGSMIHeapAlloc(HGSMIHeap *pHeap, uint32_t cbData, uint8_t u8Channel, uint16_t u16ChannelInfo) noexcept;
void HGSMIHeapFree(HGSMIHeap *pHeap, void *pvData) noexcept;
HGSMIOFFSET HGSMIOffsetOfBuffer(const HGSMIHeap *pHeap, const void *pvData) noexcept;

// Guest calls.
void *QuilHGSMIBufferAlloc(HGSMIGuestContext *pCtx, uint32_t cbData, uint8_t u8Ch, uint16_t u16Op) noexcept;
void QuilHGSMIBufferFree(HGSMIGuestContext *pCtx, void *pvBuffer) noexcept;
int QuilHGSMIBufferSubmit(HGSMIGuestContext *pCtx, void *pvBuffer) noexcept;
int QuilHGSMISetupGuestContext(HGSMIGuestContext *pCtx, void *pvGuestHeap, uint32_t cbGuestHeap,
                               uint32_t offVRAMGuestHeap) noexcept;
bool QuilHGSMIIsSupported() noexcept;

// Host-side calls.
int QuilHGSMISetupHostContext(HGSMIHostContext *pCtx, void *pvBaseMapping, uint32_t offHostFlags,
                              void *pvHostAreaMapping, uint32_t offVRAMHostArea, uint32_t cbHostArea) noexcept;
void QuilHGSMIHostCmdComplete(HGSMIHostContext *pCtx, void *pvMem) noexcept;
void QuilHGSMIProcessHostQueue(HGSMIHostContext *pCtx) noexcept;
int HGSMIRegisterChannel(HGSMIChannelTable *pChannelInfo, uint8_t u8Channel, const char *pszName,
                         PFNHGSMICHANNELHANDLER pfnChannelHandler, void *pvChannelHandler,
                         HGSMIChannelHandler *pOldHandler) noexcept;
HGSMIChannel *HGSMIFindChannel(HGSMIChannelTable *pChannelInfo, uint8_t u8Channel) noexcept;
int HGSMIDispatchHostBuffer(const HGSMIArea *pArea, HGSMIChannelTable *pChannelInfo, HGSMIOFFSET offBuffer) noexcept;
void HGSMIProcessHostCommand(HGSMIHostContext *pCtx, HGSMIOFFSET offBuffer) noexcept;
void HGSMIProcessNextHostCommand(HGSMIHostContext *pCtx) noexcept;

// Adapter memory and the common record.
int QuilMapAdapterMemory(QuilHGSMICommon *pCommon, void **ppv, uint32_t ulOffset, uint32_t ulSize) noexcept;
void QuilUnmapAdapterMemory(QuilHGSMICommon *pCommon, void **ppv) noexcept;
void QuilHGSMISetupCommon(QuilHGSMICommon *pCommon, uint32_t cbVRAM, uint32_t fCaps) noexcept;
void QuilHGSMIFreeCommon(QuilHGSMICommon *pCommon) noexcept;
