// The tray's display interface: hides which driver model the guest's display runs on. It sends
// driver escapes to the display driver and applies a set of per-display modes. Results are
// Windows error codes. No platform header: the records are only named here.
#pragma once

#include <cstdint>

struct DISPLAY_DEVICEA;
struct DEVMODEA;
struct D3DKMT_OPENADAPTERFROMHDC;
struct D3DKMT_CLOSEADAPTER;
struct D3DKMT_ESCAPE;
struct D3DKMT_INVALIDATEACTIVEVIDPN;

/** The driver models: the NT 4 older model, the older model (display driver and miniport), the
 *  display-driver model (kernel thunks, the modes offered before a change). */
inline constexpr uint32_t QUILDISPIF_MODE_NT4 = 1;
inline constexpr uint32_t QUILDISPIF_MODE_OLDER = 2;
inline constexpr uint32_t QUILDISPIF_MODE_DRIVER_MODEL = 3;

/** Windows error codes the interface answers. */
inline constexpr uint32_t QUILDISPIF_ERROR_GEN_FAILURE = 31;
inline constexpr uint32_t QUILDISPIF_ERROR_NOT_SUPPORTED = 50;
inline constexpr uint32_t QUILDISPIF_ERROR_INVALID_PARAMETER = 87;
inline constexpr uint32_t QUILDISPIF_ERROR_RETRY = 1237;

struct QuilDispIf
{
    uint32_t uMode = 0;        ///< 0: not initialised
    uint32_t uOsMajor = 0;
    long (*pfnChangeDisplaySettingsExA)(const char *, DEVMODEA *, void *, uint32_t, void *) = nullptr;
    bool (*pfnEnumDisplayDevicesA)(const char *, uint32_t, DISPLAY_DEVICEA *, uint32_t) = nullptr;
    int32_t (*pfnD3DKMTOpenAdapterFromHdc)(D3DKMT_OPENADAPTERFROMHDC *) = nullptr;
    int32_t (*pfnD3DKMTOpenAdapterFromGdiDisplayName)(void *) = nullptr;
    int32_t (*pfnD3DKMTCloseAdapter)(const D3DKMT_CLOSEADAPTER *) = nullptr;
    int32_t (*pfnD3DKMTEscape)(const D3DKMT_ESCAPE *) = nullptr;
    int32_t (*pfnD3DKMTInvalidateActiveVidPn)(const D3DKMT_INVALIDATEACTIVEVIDPN *) = nullptr;
};

/** The head of an escape record; the escape's data bytes follow it. */
struct QuilDispIfEscapeHead
{
    uint32_t uEscapeCode;
    uint32_t uReserved;   ///< 0
};

/** Mode 2, with the user-interface and graphics entries looked up (an OS major version of 4
 *  looks up nothing). */
void QuilDispIfInit(QuilDispIf *pDispIf, uint32_t uOsMajor);
uint32_t QuilDispIfSwitchMode(QuilDispIf *pDispIf, uint32_t uNewMode, uint32_t *puOldMode);
/** pRecord is the head followed by cbData data bytes. */
uint32_t QuilDispIfEscape(const QuilDispIf *pDispIf, const QuilDispIfEscapeHead *pRecord, uint32_t cbData);
uint32_t QuilDispIfResizeModes(const QuilDispIf *pDispIf, const DISPLAY_DEVICEA *paDevices, DEVMODEA *paModes,
                               uint32_t cDevModes);
