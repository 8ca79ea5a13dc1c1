// The driver entry points the platform's OpenGL runtime calls: start-up check, contexts, the
// bind that hands out the procedure table, the two pixel formats, buffer swaps and name lookup.
//
// Linux notes:
// - The entry points are exported by name with the C calling convention; the runtime stand-in
//   opens the library with RTLD_LOCAL so its plain gl names never stand in for another
//   library's.
#include "stub_icd.h"

#include "cr_error.h"

#include <cstdio>
#include <cstring>

std::atomic<uint32_t> drvChosenVisual{ CR_RGB_BIT };

namespace {

StubContext *icdContextForHandle(uintptr_t hglrc)
{
    if (!stub.contextTable || !static_cast<uint32_t>(hglrc))
        return nullptr;
    return static_cast<StubContext *>(crHashtableSearch(stub.contextTable, static_cast<uint32_t>(hglrc)));
}

/** Format 1 (double-buffered, alpha, 32 depth bits) or 2 (single-buffered, accumulation). */
void icdFillFormat(int iFormat, PIXELFORMATDESCRIPTOR *pPfd)
{
    std::memset(pPfd, 0, sizeof(*pPfd));
    pPfd->nSize = sizeof(*pPfd);
    pPfd->nVersion = 1;
    pPfd->iPixelType = PFD_TYPE_RGBA;
    pPfd->cColorBits = 32;
    pPfd->cRedBits = pPfd->cGreenBits = pPfd->cBlueBits = 8;
    pPfd->cStencilBits = 8;
    if (iFormat == 1)
    {
        pPfd->dwFlags = PFD_DOUBLEBUFFER | PFD_DRAW_TO_WINDOW | PFD_SUPPORT_OPENGL;
        pPfd->cRedShift = 24;
        pPfd->cGreenShift = 16;
        pPfd->cBlueShift = 8;
        pPfd->cAlphaBits = 8;
        pPfd->cDepthBits = 32;
    }
    else
    {
        pPfd->dwFlags = PFD_DRAW_TO_WINDOW | PFD_SUPPORT_OPENGL;
        pPfd->cRedShift = 16;
        pPfd->cGreenShift = 8;
        pPfd->cAccumBits = 64;
        pPfd->cAccumRedBits = pPfd->cAccumGreenBits = pPfd->cAccumBlueBits = 16;
        pPfd->cDepthBits = 16;
    }
}

} // namespace

uint32_t stubVisualBitsForDC(HDC hdc)
{
    int const iFormat = GetPixelFormat(hdc);
    PIXELFORMATDESCRIPTOR pfd{};
    if (!iFormat || !DescribePixelFormat(hdc, iFormat, sizeof(pfd), &pfd))
        return 0;
    uint32_t bits = 0;
    if (pfd.cColorBits > 8)
        bits |= CR_RGB_BIT;
    if (pfd.cAlphaBits > 0)
        bits |= CR_ALPHA_BIT;
    if (pfd.cDepthBits > 0)
        bits |= CR_DEPTH_BIT;
    if (pfd.cStencilBits > 0)
        bits |= CR_STENCIL_BIT;
    if (pfd.cAccumBits > 0)
        bits |= CR_ACCUM_BIT;
    if (pfd.dwFlags & PFD_DOUBLEBUFFER)
        bits |= CR_DOUBLE_BIT;
    if (pfd.dwFlags & PFD_STEREO)
        bits |= CR_STEREO_BIT;
    return bits;
}

uintptr_t stubIcdCreateContext(HDC hdc, std::atomic<uint32_t> &visual)
{
    stubStartUp();
    CRASSERT(stub.contextTable);
    char szName[32];
    std::snprintf(szName, sizeof(szName), "%d",
                  static_cast<int32_t>(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(hdc))));
    if (stub.haveNativeOpenGL)
        visual.fetch_or(stubVisualBitsForDC(hdc));
    StubContext *context = stubCreateContextRecord(szName, visual.load(), UNDECIDED);
    return context ? context->id : 0;
}

bool stubIcdBind(HDC hdc, uintptr_t hglrc, bool fWarnUnknown)
{
    if (!stub.contextTable)
        return stubBindContext(nullptr, nullptr);
    crHashtableLock(stub.windowTable);
    crHashtableLock(stub.contextTable);
    StubContext *context = icdContextForHandle(hglrc);
    if (fWarnUnknown && hglrc && !context)
        crWarning("wglMakeCurrent got unexpected hglrc 0x%x", static_cast<unsigned>(hglrc));
    StubWindow *window = stubWindowForDC(hdc);
    bool const fOk = stubBindContext(window, context);
    crHashtableUnlock(stub.contextTable);
    crHashtableUnlock(stub.windowTable);
    return fOk;
}

void stubIcdSwap(HDC hdc)
{
    if (!stub.windowTable)
        return;
    stubPresent(stubWindowForDC(hdc), 0);
}

extern "C" {

__attribute__((visibility("default"))) BOOL DrvValidateVersion(uint32_t version)
{
    if (stubStartUp())
    {
        crDebug("DrvValidateVersion %x -> TRUE\n", version);
        return 1;
    }
    crDebug("DrvValidateVersion %x -> FALSE, going to use system default opengl32.dll\n", version);
    return 0;
}

__attribute__((visibility("default"))) uintptr_t DrvCreateContext(HDC hdc)
{
    crDebug("DrvCreateContext(0x%x) called.", static_cast<unsigned>(reinterpret_cast<uintptr_t>(hdc)));
    return stubIcdCreateContext(hdc, drvChosenVisual);
}

__attribute__((visibility("default"))) uintptr_t DrvCreateLayerContext(HDC hdc, int iLayerPlane)
{
    crDebug("DrvCreateLayerContext(0x%x, %i) called.", static_cast<unsigned>(reinterpret_cast<uintptr_t>(hdc)),
            iLayerPlane);
    if (iLayerPlane != 0)
        crError("DrvCreateLayerContext (%x,%x): unsupported", static_cast<unsigned>(reinterpret_cast<uintptr_t>(hdc)),
                static_cast<unsigned>(iLayerPlane));
    return stubIcdCreateContext(hdc, drvChosenVisual);
}

__attribute__((visibility("default"))) const StubIcdProcTable *DrvSetContext(HDC hdc, uintptr_t hglrc, void *)
{
    return stubIcdBind(hdc, hglrc, false) ? &stubIcdProcTable : nullptr;
}

__attribute__((visibility("default"))) BOOL DrvReleaseContext(uintptr_t)
{
    stubBindContext(nullptr, nullptr);
    return 1;
}

__attribute__((visibility("default"))) BOOL DrvDeleteContext(uintptr_t hglrc)
{
    crDestroyContext(static_cast<GLint>(static_cast<uint32_t>(hglrc)));
    return 1;
}

__attribute__((visibility("default"))) BOOL DrvCopyContext(uintptr_t, uintptr_t, uint32_t)
{
    crWarning("DrvCopyContext: unsupported");
    return 0;
}

__attribute__((visibility("default"))) BOOL DrvShareLists(uintptr_t, uintptr_t)
{
    crWarning("DrvShareLists: unsupported");
    return 1;
}

__attribute__((visibility("default"))) int DrvDescribePixelFormat(HDC, int iPixelFormat, uint32_t nBytes,
                                                                  PIXELFORMATDESCRIPTOR *pPfd)
{
    if (!pPfd)
        return 2;
    if (nBytes != sizeof(*pPfd))
    {
        crWarning("DrvDescribePixelFormat: nBytes=%u?", nBytes);
        return 2;
    }
    icdFillFormat(iPixelFormat == 1 ? 1 : 2, pPfd);
    return 2;
}

__attribute__((visibility("default"))) BOOL DrvSetPixelFormat(HDC hdc, int iPixelFormat)
{
    crDebug("DrvSetPixelFormat(0x%x, %i) called.", static_cast<unsigned>(reinterpret_cast<uintptr_t>(hdc)),
            iPixelFormat);
    if (iPixelFormat < 1 || iPixelFormat > 2)
        crError("wglSetPixelFormat: iPixelFormat=%d?", iPixelFormat);
    return 1;
}

__attribute__((visibility("default"))) BOOL DrvSwapBuffers(HDC hdc)
{
    stubIcdSwap(hdc);
    return 1;
}

__attribute__((visibility("default"))) BOOL DrvSwapLayerBuffers(HDC hdc, uint32_t fuPlanes)
{
    if (fuPlanes != 1)
    {
        crWarning("DrvSwapLayerBuffers: unsupported");
        return 0;
    }
    stubIcdSwap(hdc);
    return 1;
}

__attribute__((visibility("default"))) BOOL DrvDescribeLayerPlane(HDC, int, int, uint32_t, void *)
{
    crWarning("DrvDescribeLayerPlane: unimplemented");
    return 0;
}

__attribute__((visibility("default"))) int DrvGetLayerPaletteEntries(HDC, int, int, int, uint32_t *)
{
    crWarning("DrvGetLayerPaletteEntries: unsupported");
    return 0;
}

__attribute__((visibility("default"))) int DrvSetLayerPaletteEntries(HDC, int, int, int, const uint32_t *)
{
    crWarning("DrvSetLayerPaletteEntries: unsupported");
    return 0;
}

__attribute__((visibility("default"))) BOOL DrvRealizeLayerPalette(HDC, int, BOOL)
{
    crWarning("DrvRealizeLayerPalette: unsupported");
    return 0;
}

__attribute__((visibility("default"))) SPUSlotFunction DrvGetProcAddress(const char *pszName)
{
    return crGetProcAddress(pszName);
}

} // extern "C"
