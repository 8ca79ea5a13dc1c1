// What the video present network sources share: the mode sets the miniport builds from its
// mode tables (source, target and monitor modes with their signal timing), the pinned-mode
// queries and the cofunctional narrowing of one path.
#pragma once

#include "QuilWddmMp.h"

#include <dxgk/vidpn.h>

/** A monitor mode of the resolution with the miniport's timing. */
void quilVidPnFillMonitorMode(D3DKMDT_MONITOR_SOURCE_MODE *pMode, const QuilWddmResolution &r, uint32_t uOrigin,
                              bool fPreferred) noexcept;
/** Adds the resolutions to the target's monitor source mode set (a target without a monitor is
 *  success). */
NTSTATUS quilVidPnCheckAddMonitorModes(QuilMpDevExt *pDevExt, uint32_t iTarget, uint32_t uOrigin,
                                       const QuilWddmResolution *paRes, uint32_t cRes, uint32_t iPreferred) noexcept;
/** The display's target mode set (the resolution, preferred and pinned) and its source mode set
 *  (one mode per legacy record, the current one pinned). */
NTSTATUS quilVidPnCreatePopulateVidPnFromLegacy(HANDLE hVidPn, const DXGK_VIDPN_INTERFACE *pIf, uint32_t iDisplay,
                                                const VIDEO_MODE_INFORMATION *paModes, uint32_t cModes, int32_t iCurrent,
                                                const QuilWddmResolution &res) noexcept;
/** The pinned mode of a source's or target's set, copied out; *pfPinned false when none is. */
NTSTATUS quilVidPnHasPinnedSourceMode(HANDLE hVidPn, const DXGK_VIDPN_INTERFACE *pIf, uint32_t iSource,
                                      D3DKMDT_VIDPN_SOURCE_MODE *pOut, bool *pfPinned) noexcept;
NTSTATUS quilVidPnHasPinnedTargetMode(HANDLE hVidPn, const DXGK_VIDPN_INTERFACE *pIf, uint32_t iTarget,
                                      D3DKMDT_VIDPN_TARGET_MODE *pOut, bool *pfPinned) noexcept;
/** The target's or the source's modes offered on an identity path that has none pinned. */
NTSTATUS quilVidPnCofuncModalityForPathTarget(QuilMpDevExt *pDevExt, HANDLE hVidPn, const DXGK_VIDPN_INTERFACE *pIf,
                                              uint32_t iSource, uint32_t iTarget) noexcept;
NTSTATUS quilVidPnCofuncModalityForPathSource(QuilMpDevExt *pDevExt, HANDLE hVidPn, const DXGK_VIDPN_INTERFACE *pIf,
                                              uint32_t iSource, uint32_t iTarget) noexcept;
