// The graphics device and the display driver below it: the port the device offers, the
// connector the driver offers, and the device's completion interface for acceleration commands.
#pragma once

#include <vmm/pdmifs.h>

/** The display port of the graphics device ("vga"), operations in slot order. */
struct PDMIDISPLAYPORT
{
    /** Draws what changed since the last call into the connector's buffer and reports it. */
    int (*pfnUpdateDisplay)(PDMIDISPLAYPORT *pInterface);
    /** Draws everything. */
    int (*pfnUpdateDisplayAll)(PDMIDISPLAYPORT *pInterface);
    int (*pfnQueryColorDepth)(PDMIDISPLAYPORT *pInterface, uint32_t *pcBits);
    /** The period of the device's refresh calls, in milliseconds (0 stops them). */
    int (*pfnSetRefreshRate)(PDMIDISPLAYPORT *pInterface, uint32_t cMilliesInterval);
    /** A 32-bit copy of the picture; freed with pfnFreeScreenshot. */
    int (*pfnTakeScreenshot)(PDMIDISPLAYPORT *pInterface, uint8_t **ppu8Data, size_t *pcbData, uint32_t *pcx,
                             uint32_t *pcy);
    void (*pfnFreeScreenshot)(PDMIDISPLAYPORT *pInterface, uint8_t *pu8Data);
    /** Copies a 32-bit image into the picture. */
    int (*pfnDisplayBlt)(PDMIDISPLAYPORT *pInterface, const void *pvData, uint32_t x, uint32_t y, uint32_t cx,
                         uint32_t cy);
    void (*pfnUpdateDisplayRect)(PDMIDISPLAYPORT *pInterface, int32_t x, int32_t y, uint32_t cx, uint32_t cy);
    void (*pfnSetRenderVRAM)(PDMIDISPLAYPORT *pInterface, bool fRender);
    int (*pfnCopyRect)(PDMIDISPLAYPORT *pInterface, uint32_t w, uint32_t h, const uint8_t *pu8Src, int32_t xSrc,
                       int32_t ySrc, uint32_t u32SrcWidth, uint32_t u32SrcHeight, uint32_t u32SrcLineSize,
                       uint32_t u32SrcBitsPerPixel, uint8_t *pu8Dst, int32_t xDst, int32_t yDst,
                       uint32_t u32DstWidth, uint32_t u32DstHeight, uint32_t u32DstLineSize,
                       uint32_t u32DstBitsPerPixel);
};

/** The connector the display driver offers the graphics device: 17 operations, then the buffer. */
struct PDMIDISPLAYCONNECTOR
{
    int (*pfnResize)(PDMIDISPLAYCONNECTOR *pInterface, uint32_t cBits, void *pvVRAM, uint32_t cbLine, uint32_t cx,
                     uint32_t cy);
    void (*pfnUpdateRect)(PDMIDISPLAYCONNECTOR *pInterface, uint32_t x, uint32_t y, uint32_t cx, uint32_t cy);
    void (*pfnRefresh)(PDMIDISPLAYCONNECTOR *pInterface);
    void (*pfnReset)(PDMIDISPLAYCONNECTOR *pInterface);
    void (*pfnLFBModeChange)(PDMIDISPLAYCONNECTOR *pInterface, bool fEnabled);
    void (*pfnProcessAdapterData)(PDMIDISPLAYCONNECTOR *pInterface, void *pvVRAM, uint32_t u32VRAMSize);
    void (*pfnProcessDisplayData)(PDMIDISPLAYCONNECTOR *pInterface, void *pvVRAM, unsigned uScreenId);
    void (*pfnVHWACommandProcess)(PDMIDISPLAYCONNECTOR *pInterface, void *pCommand);
    void (*pfnCrHgsmiCommandProcess)(PDMIDISPLAYCONNECTOR *pInterface, void *pCmd, uint32_t cbCmd);
    void (*pfnCrHgsmiControlProcess)(PDMIDISPLAYCONNECTOR *pInterface, void *pCtl, uint32_t cbCtl);
    int (*pfnQLVAEnable)(PDMIDISPLAYCONNECTOR *pInterface, unsigned uScreenId, void *pHostFlags);
    void (*pfnQLVADisable)(PDMIDISPLAYCONNECTOR *pInterface, unsigned uScreenId);
    void (*pfnQLVAUpdateBegin)(PDMIDISPLAYCONNECTOR *pInterface, unsigned uScreenId);
    void (*pfnQLVAUpdateProcess)(PDMIDISPLAYCONNECTOR *pInterface, unsigned uScreenId, const void *pCmd, size_t cbCmd);
    void (*pfnQLVAUpdateEnd)(PDMIDISPLAYCONNECTOR *pInterface, unsigned uScreenId, int32_t x, int32_t y, uint32_t cx,
                             uint32_t cy);
    int (*pfnQLVAResize)(PDMIDISPLAYCONNECTOR *pInterface, const void *pView, const void *pScreen, void *pvVRAM);
    int (*pfnQLVAMousePointerShape)(PDMIDISPLAYCONNECTOR *pInterface, bool fVisible, bool fAlpha, uint32_t xHot,
                                    uint32_t yHot, uint32_t cx, uint32_t cy, const void *pvShape);
    /** Screen 0's buffer, which the device draws into (null: the device draws nothing). */
    uint8_t *pu8Data;
    uint32_t cbScanline;
    uint32_t cBits;
    uint32_t cx;
    uint32_t cy;
};

/** The graphics device's completions of asynchronous acceleration commands. */
struct PDMIDISPLAYQLVACALLBACKS
{
    int (*pfnVHWACommandCompleteAsync)(PDMIDISPLAYQLVACALLBACKS *pInterface, void *pCmd);
    int (*pfnCrHgsmiCommandCompleteAsync)(PDMIDISPLAYQLVACALLBACKS *pInterface, void *pCmd, int rc);
    int (*pfnCrHgsmiControlCompleteAsync)(PDMIDISPLAYQLVACALLBACKS *pInterface, void *pCmd, int rc);
};
