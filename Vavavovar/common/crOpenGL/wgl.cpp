// The window-system binding functions a program calls when it loads the driver in place of the
// platform runtime: one pixel format (number 1), contexts and make-current through the driver's
// tracking, and the pixel-format extensions handed out by name.
#include "stub_icd.h"

#include "cr_environment.h"
#include "cr_error.h"

#include <cstring>

// Visual bits asked for so far, shared by the whole process rather than kept per device context.
// The two choose functions only add bits, and wglCreateContext passes on whatever has gathered.
// Because it is atomic, each |= is a single step, so threads choosing at the same time lose no
// bits.
std::atomic<uint32_t> wglChosenVisual{ CR_RGB_BIT };

namespace {

const char kWglExtensions[] = "WGL_EXT_pixel_format WGL_ARB_pixel_format WGL_ARB_multisample";
constexpr uint32_t kWglSupportedFlags = 0xe0000637;

constexpr int WGL_NUMBER_PIXEL_FORMATS_ARB = 0x2000;
constexpr int WGL_PIXEL_TYPE_ARB = 0x2013;
constexpr int WGL_TYPE_RGBA_ARB = 0x202b;

/** The bit a chosen attribute adds when its value is above 0; -1 accepted without a bit; -2
 *  refused. */
int64_t wglChooseAttribBit(int attrib)
{
    // The result is an int64_t so that any 32-bit visual bit fits beside the two negative markers.
    // The caller must test for the markers before it narrows the value to uint32_t.
    switch (attrib)
    {
        case 0x2001: case 0x2003: case 0x2010: case 0x2014: case 0x2015: case 0x2017: case 0x2019:
        case WGL_PIXEL_TYPE_ARB:
            return -1;
        case 0x2011: return CR_DOUBLE_BIT;
        case 0x2012: return CR_STEREO_BIT;
        case 0x201b: case 0x2021: return CR_ALPHA_BIT;
        case 0x201e: case 0x201f: case 0x2020: return CR_ACCUM_BIT;
        case 0x2022: return CR_DEPTH_BIT;
        case 0x2023: return CR_STENCIL_BIT;
        case 0x2041: case 0x2042: return CR_MULTISAMPLE_BIT;
        default: return -2;
    }
}

/** The answer for an attribute of format 1; false when it is not answered. */
bool wglAttribValue(int attrib, int *piValue)
{
    // The answers are constants because there is one format to describe. A 0 stored with true is a
    // real answer; false means the attribute is unknown and *piValue was left alone.
    switch (attrib)
    {
        case 0x2000: case 0x2001: case 0x2010: case 0x2011: case 0x2012: case 0x2041: case 0x2042:
            *piValue = 1; return true;
        case 0x2003: *piValue = 0x2027; return true;
        case 0x2007: *piValue = 0x202a; return true;
        case WGL_PIXEL_TYPE_ARB: *piValue = WGL_TYPE_RGBA_ARB; return true;
        case 0x2014: case 0x2022: *piValue = 32; return true;
        case 0x2015: case 0x2017: case 0x2019: case 0x201a: case 0x201b: case 0x2023: *piValue = 8; return true;
        case 0x2016: *piValue = 24; return true;
        case 0x2018: *piValue = 16; return true;
        case 0x2002: case 0x2004: case 0x2005: case 0x2006: case 0x2008: case 0x2009: case 0x200a:
        case 0x200c: case 0x200d: case 0x200e: case 0x200f: case 0x201c: case 0x201d: case 0x201e:
        case 0x201f: case 0x2020: case 0x2021: case 0x2024: case 0x2037: case 0x2038: case 0x2039:
        case 0x203a: case 0x203b:
            *piValue = 0; return true;
        default: return false;
    }
}

// Shared by the integer and float queries, which differ just in the type the int answers are cast
// to: 32 is stored as 32 or as 32.0f.
template <typename T>
BOOL wglGetAttribs(int iPixelFormat, uint32_t nAttributes, const int *piAttributes, T *pValues)
{
    if (!pValues || !piAttributes)
        return 0;
    // The number of formats may be asked for with any format number, but only as the sole
    // attribute. With iPixelFormat 0, a query for 0x2000 alone gets 1, while the same query with a
    // second attribute is refused.
    if (!(nAttributes == 1 && piAttributes[0] == WGL_NUMBER_PIXEL_FORMATS_ARB) && iPixelFormat != 1)
    {
        crDebug("wglGetPixelFormatAttribivARB: bad pf:%i", iPixelFormat);
        return 0;
    }
    for (uint32_t i = 0; i < nAttributes; i++)
    {
        int iValue = 0;
        // The first unknown attribute ends the query. Values stored before it stay in the caller's
        // array, so on a 0 return the array may be partly filled.
        if (!wglAttribValue(piAttributes[i], &iValue))
        {
            crWarning("wglGetPixelFormatAttribivARB: bad attrib=0x%x", static_cast<unsigned>(piAttributes[i]));
            return 0;
        }
        pValues[i] = static_cast<T>(iValue);
    }
    return 1;
}

} // namespace

extern "C" {

__attribute__((visibility("default"))) int wglChoosePixelFormat(HDC, const PIXELFORMATDESCRIPTOR *pfd)
{
    stubStartUp();
    // Set before the descriptor is looked at, so the variable is in the environment even when the
    // request is then refused.
    crSetenv("CR_WGL_DO_NOT_USE_GDI", "yes");
    if (pfd->nSize != sizeof(*pfd) || pfd->nVersion != 1)
        crError("wglChoosePixelFormat: bad pfd\n");
    // One flag outside the mask refuses the whole request, before any visual bit is added. For
    // example, dwFlags 0x8 fails because 0x637, the low part of the mask, does not contain it.
    if (pfd->dwFlags & ~kWglSupportedFlags)
    {
        crWarning("wglChoosePixelFormat: only support flags=0x%x, but you gave me flags=0x%x", kWglSupportedFlags,
                  pfd->dwFlags);
        return 0;
    }
    if (pfd->iPixelType != PFD_TYPE_RGBA)
        crError("wglChoosePixelFormat: only support RGBA\n");
    // Too much colour precision is only logged: a request for 10 red bits gets the warning and
    // still goes on to format 1.
    if (pfd->cColorBits > 32 || pfd->cRedBits > 8 || pfd->cGreenBits > 8 || pfd->cBlueBits > 8
        || pfd->cAlphaBits > 8)
        crWarning("wglChoosePixelFormat: too much color precision requested\n");
    if (pfd->dwFlags & PFD_DOUBLEBUFFER)
        wglChosenVisual |= CR_DOUBLE_BIT;
    if (pfd->dwFlags & PFD_STEREO)
        wglChosenVisual |= CR_STEREO_BIT;
    if (pfd->cColorBits > 8)
        wglChosenVisual |= CR_RGB_BIT;
    if (pfd->cAccumBits > 0 || pfd->cAccumRedBits > 0 || pfd->cAccumGreenBits > 0 || pfd->cAccumBlueBits > 0
        || pfd->cAccumAlphaBits > 0)
        crWarning("wglChoosePixelFormat: asked for accumulation buffer, ignoring\n");
    if (pfd->cAccumBits > 0)
        wglChosenVisual |= CR_ACCUM_BIT;
    if (pfd->cDepthBits > 32)
        crError("wglChoosePixelFormat; asked for too many depth bits\n");
    // Only the wish for a depth buffer is kept, not its size: 16 and 24 bits both add the same
    // single bit. Stencil is handled in the same way below.
    if (pfd->cDepthBits > 0)
        wglChosenVisual |= CR_DEPTH_BIT;
    if (pfd->cStencilBits > 8)
        crError("wglChoosePixelFormat: asked for too many stencil bits\n");
    if (pfd->cStencilBits > 0)
        wglChosenVisual |= CR_STENCIL_BIT;
    if (pfd->cAuxBuffers > 0)
        crError("wglChoosePixelFormat: asked for aux buffers\n");
    if (pfd->iLayerType != PFD_MAIN_PLANE)
        crError("wglChoosePixelFormat: asked for a strange layer\n");
    // The wishes do not change the format number; they live on in wglChosenVisual until a context
    // is created.
    return 1;
}

__attribute__((visibility("default"))) BOOL wglSetPixelFormat(HDC, int iPixelFormat, const PIXELFORMATDESCRIPTOR *)
{
    if (iPixelFormat != 1)
        crError("wglSetPixelFormat: pixelFormat=%d?\n", iPixelFormat);
    return 1;
}

// No format is remembered per device context, so the answer is 1 even if wglSetPixelFormat was
// never called.
__attribute__((visibility("default"))) int wglGetPixelFormat(HDC)
{
    return 1;
}

__attribute__((visibility("default"))) int wglDescribePixelFormat(HDC, int, uint32_t nBytes,
                                                                  PIXELFORMATDESCRIPTOR *pPfd)
{
    // The return value is the highest format number, as with the platform's DescribePixelFormat,
    // so a call without a descriptor still learns that there is one format. A wrong size also
    // returns 1 and leaves the descriptor untouched.
    if (!pPfd)
    {
        crWarning("wglDescribePixelFormat: pfd=NULL\n");
        return 1;
    }
    if (nBytes != sizeof(*pPfd))
    {
        crWarning("wglDescribePixelFormat: nBytes=%u?\n", nBytes);
        return 1;
    }
    // Format 1 of the driver entries, with the platform's drawing allowed too.
    DrvDescribePixelFormat(nullptr, 1, nBytes, pPfd);
    // Added after the driver entry has had the descriptor, so that nothing it writes can drop the
    // flag.
    pPfd->dwFlags |= PFD_SUPPORT_GDI;
    return 1;
}

__attribute__((visibility("default"))) uintptr_t wglCreateContext(HDC hdc)
{
    // Takes the bits as they stand now. A later choose call affects only contexts created after
    // it, and a choice made for one device context counts for the others too.
    return stubIcdCreateContext(hdc, wglChosenVisual);
}

__attribute__((visibility("default"))) uintptr_t wglCreateLayerContext(HDC, int)
{
    stubStartUp();
    crWarning("wglCreateLayerContext: unsupported");
    return 0;
}

__attribute__((visibility("default"))) BOOL wglDeleteContext(uintptr_t hglrc)
{
    // A handle is the context's id, as wglGetCurrentContext returns it, so only the low 32 bits
    // are used: 0x100000005 would name context 5. The result is 1 whatever the id.
    crDestroyContext(static_cast<GLint>(static_cast<uint32_t>(hglrc)));
    return 1;
}

__attribute__((visibility("default"))) BOOL wglMakeCurrent(HDC hdc, uintptr_t hglrc)
{
    return stubIcdBind(hdc, hglrc, true) ? 1 : 0;
}

__attribute__((visibility("default"))) uintptr_t wglGetCurrentContext()
{
    // Read once into a local, so that the null test and the use see the same pointer.
    StubContext *context = stub.currentContext;
    return context ? context->id : 0;
}

__attribute__((visibility("default"))) HDC wglGetCurrentDC()
{
    StubContext *context = stub.currentContext;
    // Null has two causes: no current context, or a current context that has no window.
    return context && context->currentWindow ? context->currentWindow->hdc : nullptr;
}

__attribute__((visibility("default"))) BOOL wglSwapBuffers(HDC hdc)
{
    stubIcdSwap(hdc);
    return 1;
}

__attribute__((visibility("default"))) BOOL wglSwapLayerBuffers(HDC hdc, uint32_t fuPlanes)
{
    // Just the main plane can be swapped, and the comparison is exact: a mask of 3 is refused
    // although it includes plane bit 1.
    if (fuPlanes != 1)
    {
        crWarning("wglSwapLayerBuffers: unsupported");
        return 0;
    }
    stubIcdSwap(hdc);
    return 1;
}

__attribute__((visibility("default"))) SPUSlotFunction wglGetProcAddress(const char *pszName)
{
    return crGetProcAddress(pszName);
}

__attribute__((visibility("default"))) BOOL wglShareLists(uintptr_t, uintptr_t)
{
    // Like the other entries down to wglSwapMultipleBuffers, this one is exported so that a
    // program can resolve the name, but it only logs and returns 0.
    crWarning("wglShareLists: unsupported");
    return 0;
}

__attribute__((visibility("default"))) BOOL wglCopyContext(uintptr_t, uintptr_t, uint32_t)
{
    crWarning("wglCopyContext: unsupported");
    return 0;
}

__attribute__((visibility("default"))) BOOL wglUseFontBitmapsA(HDC, uint32_t, uint32_t, uint32_t)
{
    crWarning("wglUseFontBitmapsA: unsupported");
    return 0;
}

__attribute__((visibility("default"))) BOOL wglUseFontBitmapsW(HDC, uint32_t, uint32_t, uint32_t)
{
    crWarning("wglUseFontBitmapsW: unsupported");
    return 0;
}

__attribute__((visibility("default"))) BOOL wglUseFontOutlinesA(HDC, uint32_t, uint32_t, uint32_t, float, float,
                                                                int, void *)
{
    crWarning("wglUseFontOutlinesA: unsupported");
    return 0;
}

__attribute__((visibility("default"))) BOOL wglUseFontOutlinesW(HDC, uint32_t, uint32_t, uint32_t, float, float,
                                                                int, void *)
{
    crWarning("wglUseFontOutlinesW: unsupported");
    return 0;
}

__attribute__((visibility("default"))) BOOL wglDescribeLayerPlane(HDC, int, int, uint32_t, void *)
{
    crWarning("wglDescribeLayerPlane: unimplemented");
    return 0;
}

__attribute__((visibility("default"))) int wglSetLayerPaletteEntries(HDC, int, int, int, const uint32_t *)
{
    crWarning("wglSetLayerPaletteEntries: unsupported");
    return 0;
}

__attribute__((visibility("default"))) int wglGetLayerPaletteEntries(HDC, int, int, int, uint32_t *)
{
    crWarning("wglGetLayerPaletteEntries: unsupported");
    return 0;
}

__attribute__((visibility("default"))) BOOL wglRealizeLayerPalette(HDC, int, BOOL)
{
    crWarning("wglRealizeLayerPalette: unsupported");
    return 0;
}

__attribute__((visibility("default"))) uint32_t wglSwapMultipleBuffers(uint32_t, const void *)
{
    crWarning("wglSwapMultipleBuffer: unsupported");
    return 0;
}

__attribute__((visibility("default"))) BOOL wglChoosePixelFormatEXT(HDC, const int *piAttributes, const float *,
                                                                    uint32_t nMaxFormats, int *piFormats,
                                                                    uint32_t *nNumFormats)
{
    stubStartUp();
    // The list is made of attribute and value pairs and ends at a 0 attribute. A null list counts
    // as empty and succeeds. The float list is ignored.
    for (const int *pi = piAttributes; pi && pi[0]; pi += 2)
    {
        int64_t const bit = wglChooseAttribBit(pi[0]);
        // Refusal ends the walk at this pair; bits added by earlier pairs stay in wglChosenVisual.
        if (bit == -2)
        {
            crWarning("wglChoosePixelFormatEXT: bad pi=0x%x", static_cast<unsigned>(pi[0]));
            return 0;
        }
        if (pi[0] == WGL_PIXEL_TYPE_ARB && pi[1] != WGL_TYPE_RGBA_ARB)
        {
            crWarning("WGL_PIXEL_TYPE 0x%x not supported!", static_cast<unsigned>(pi[1]));
            return 0;
        }
        // Skips the accepted attributes that have no bit (-1) and values of 0 or less. The pair
        // 0x2022, 24 adds CR_DEPTH_BIT, while 0x2012, 0 adds nothing and clears nothing.
        if (bit > 0 && pi[1] > 0)
            wglChosenVisual |= static_cast<uint32_t>(bit);
    }
    // The count is 1 even when nMaxFormats is 0 and no format is stored, so a caller can ask for
    // the number first. Either output pointer may be null.
    if (nNumFormats)
        *nNumFormats = 1;
    if (nMaxFormats && piFormats)
        piFormats[0] = 1;
    return 1;
}

__attribute__((visibility("default"))) BOOL wglGetPixelFormatAttribivEXT(HDC, int iPixelFormat, int,
                                                                         uint32_t nAttributes,
                                                                         const int *piAttributes, int *piValues)
{
    // The device context and the layer plane play no part in the answer.
    return wglGetAttribs(iPixelFormat, nAttributes, piAttributes, piValues);
}

__attribute__((visibility("default"))) BOOL wglGetPixelFormatAttribfvEXT(HDC, int iPixelFormat, int,
                                                                         uint32_t nAttributes,
                                                                         const int *piAttributes, float *pfValues)
{
    return wglGetAttribs(iPixelFormat, nAttributes, piAttributes, pfValues);
}

__attribute__((visibility("default"))) const char *wglGetExtensionsStringEXT()
{
    return kWglExtensions;
}

} // extern "C"

const char *stubWglGetExtensionsStringARB(HDC)
{
    // The same static string as wglGetExtensionsStringEXT returns, so callers must not free it and
    // both queries agree.
    return kWglExtensions;
}
