// What the remote display glue's files share: the process-wide module and its entry points,
// the callback tables, the remote USB backend record, the 3D output-redirect records and the
// clipboard extension's parameter record.
#pragma once

#include <client/console-qrdp-server.h>

#include <qrdp/qrde-interface.h>

#include <hgsvc/shared-cr-opengl-svc.h>

#include "usb/remote-usb-backend.h"

#include <rt/uuid.h>

#include <atomic>
#include <cstdint>

struct RTLDRMODINTERNAL;

/** The module and its entries, one per process; written only by a successful Launch. */
struct QRDPModule
{
    RTLDRMODINTERNAL *hModule = nullptr;
    PFNQRDECREATESERVER pfnCreateServer = nullptr;
    QRDEENTRYPOINTS entries{};
};
QRDPModule &qrdpModule() noexcept;

/** The three callback tables, versions 4, 3 and 1. */
const QRDECALLBACKS *qrdpCallbacks(uint32_t uVersion) noexcept;

/** The clipboard extension's parameter record, as the clipboard service passes it. */
struct QRDPClipboardExtParms
{
    uint32_t u32Format;
    union
    {
        int (*pfnCallback)(uint32_t u32Function, uint32_t u32Format, void *pvData, uint32_t cbData);
        void *pvData;
    } u;
    uint32_t cbData;
};

/** The output-redirect table handed to the 3D service (56 bytes), as the service reads it. */
using H3DOutputRedirect = QUILCRGLOUTPUTREDIRECT;
static_assert(sizeof(H3DOutputRedirect) == 56);
inline constexpr char H3DOR_FMT_RGBA_TOPDOWN[] = "H3DOR_FMT_RGBA_TOPDOWN";

/** The image interface the module gave (version 4 only). */
struct QRDPImageState
{
    bool fUsable = false;
    QRDEIMAGEINTERFACE iface{};
    QRDEIMAGECALLBACKS callbacks{};
};

/** One redirected 3D window. */
struct H3DORInstance
{
    ConsoleQRDPServer *pThis = nullptr;
    HQRDEIMAGE hImage = 0;
    int32_t x = 0, y = 0;
    uint32_t w = 0, h = 0;
    bool fCreated = false;
};

/** The 3D output-redirect table of a glue (its callbacks are in qrdp-3d-redirect.cpp). */
H3DOutputRedirect qrdp3DOutputRedirect(ConsoleQRDPServer *pThis) noexcept;
int qrdeImageNotify(void *pvContext, void *pvUser, HQRDEIMAGE hImage, uint32_t u32Id, void *pvData, uint32_t cbData);

/** The clipboard extension the glue registers with "QuilSharedClipboard". */
int qrdeClipboardServiceExtension(void *pvExtension, uint32_t u32Function, void *pvParms, uint32_t cbParms);

/** The pointer shape conversion into the 3212-byte record (pointer-shape.cpp). */
bool qrdpConvertPointerShape(bool fAlpha, uint32_t xHot, uint32_t yHot, uint32_t uWidth, uint32_t uHeight,
                             const uint8_t *pu8Shape, size_t cbShape, QRDECOLORPOINTER *pPointer) noexcept;

// The channel callbacks and helpers (qrdp-channels.cpp).
int qrdpUSBCallback(void *pvCallback, void *pvIntercept, uint32_t u32ClientId, uint8_t u8Code, const void *pvRet,
                    uint32_t cbRet);
int qrdpClipboardCallback(void *pvCallback, uint32_t u32ClientId, uint32_t u32Function, uint32_t u32Format,
                          const void *pvData, uint32_t cbData);
void qrdpAudioInCallback(void *pvCallback, void *pvCtx, uint32_t u32ClientId, uint32_t u32Event, const void *pvData,
                         uint32_t cbData);
void qrdpAudioInputIntercept(ConsoleQRDPServer *pThis, uint32_t u32ClientId, void **ppvIntercept);
void qrdpAudioInputRelease(ConsoleQRDPServer *pThis, uint32_t u32ClientId);

/** The test seam standing in for the module (null: none). */
ConsoleQRDPServerTestSeam *qrdpTestSeam() noexcept;
