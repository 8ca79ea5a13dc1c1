// Display configuration over the channel: the base-area layout at the end of video memory, the
// configuration queries, the host context information sent at start, view and screen records,
// the pointer shape, and the mode registers behind the index and data ports.
#pragma once

#include <QuilDev/QLVA.h>

#include <cstdint>

struct HGSMIGuestContext;

/** The base area at the end of video memory: the guest heap, then the 16-byte host flags. The
 *  older-model miniport's build (QUIL_VIDEO_BASE_AREA_16K) keeps it at 16 KB. */
#ifdef QUIL_VIDEO_BASE_AREA_16K
inline constexpr uint32_t QUIL_VIDEO_BASE_AREA_SIZE = 0x4000;
#else
inline constexpr uint32_t QUIL_VIDEO_BASE_AREA_SIZE = 0x10000;
#endif
inline constexpr uint32_t QUIL_VIDEO_HOST_FLAGS_OFFSET = QUIL_VIDEO_BASE_AREA_SIZE - 0x10;

void QuilHGSMIGetBaseMappingInfo(uint32_t cbVRAM, uint32_t *poffVRAMBaseMapping, uint32_t *pcbMapping,
                                 uint32_t *poffGuestHeap, uint32_t *pcbGuestHeap, uint32_t *poffHostFlags) noexcept;
int QuilQueryConfHGSMI(HGSMIGuestContext *pCtx, uint32_t u32Index, uint32_t *pulValue) noexcept;
void QuilHGSMIGetHostAreaMapping(HGSMIGuestContext *pCtx, uint32_t cbVRAM, uint32_t offVRAMBaseMapping,
                                 uint32_t *poffVRAMHostArea, uint32_t *pcbHostArea) noexcept;
uint32_t QuilHGSMIGetMonitorCount(HGSMIGuestContext *pCtx) noexcept;
int QuilHGSMISendHostCtxInfo(HGSMIGuestContext *pCtx, HGSMIOFFSET offVRAMFlagsLocation, uint32_t fCaps,
                             uint32_t offVRAMHostArea, uint32_t cbHostArea) noexcept;

/** Fills cViews view records; a failure status stops the message. */
using PFNHGSMIFILLVIEWINFO = int (*)(void *pvData, QLVAINFOVIEW *paViews, uint32_t cViews);
int QuilHGSMISendViewInfo(HGSMIGuestContext *pCtx, uint32_t cViews, PFNHGSMIFILLVIEWINFO pfnFill,
                          void *pvData) noexcept;
void QuilHGSMIProcessDisplayInfo(HGSMIGuestContext *pCtx, uint32_t cDisplay, int32_t cOriginX, int32_t cOriginY,
                                 uint32_t offStart, uint32_t cbPitch, uint32_t cWidth, uint32_t cHeight,
                                 uint16_t cBPP, uint16_t fFlags) noexcept;
bool QuilHGSMIUpdatePointerShape(HGSMIGuestContext *pCtx, uint32_t fFlags, uint32_t cHotX, uint32_t cHotY,
                                 uint32_t cWidth, uint32_t cHeight, const uint8_t *pPixels, uint32_t cbLength) noexcept;

void QuilVideoSetModeRegisters(uint16_t cWidth, uint16_t cHeight, uint16_t cVirtWidth, uint16_t cBPP,
                               uint16_t fFlags, uint16_t cx, uint16_t cy) noexcept;
bool QuilVideoGetModeRegisters(uint16_t *pcWidth, uint16_t *pcHeight, uint16_t *pcVirtWidth, uint16_t *pcBPP,
                               uint16_t *pfFlags) noexcept;
int QuilVideoDisableVBE() noexcept;
