// The driver's face towards the platform's OpenGL runtime: the procedure table it hands out at
// every bind, the pixel-format descriptions, and what the driver and WGL entry points share.
#pragma once

#include "stub.h"

#include <guestgl/pixelformat.h>

#include <atomic>
#include <cstdint>

inline constexpr int32_t kStubIcdCount = 336;

/** The runtime's layout: the count, padded to pointer size, then one pointer per function. */
struct StubIcdProcTable
{
    int32_t size;
    SPUSlotFunction table[kStubIcdCount];
};

/** Generated from the call description; constant, one per process. */
extern const StubIcdProcTable stubIcdProcTable;

/** Visual bits as the head unit takes them. */
inline constexpr uint32_t CR_RGB_BIT = 0x1;
inline constexpr uint32_t CR_ALPHA_BIT = 0x2;
inline constexpr uint32_t CR_DEPTH_BIT = 0x4;
inline constexpr uint32_t CR_STENCIL_BIT = 0x8;
inline constexpr uint32_t CR_ACCUM_BIT = 0x10;
inline constexpr uint32_t CR_DOUBLE_BIT = 0x20;
inline constexpr uint32_t CR_STEREO_BIT = 0x40;
inline constexpr uint32_t CR_MULTISAMPLE_BIT = 0x80;

/** The visual words of the two interfaces; each only gains bits. */
extern std::atomic<uint32_t> drvChosenVisual;
extern std::atomic<uint32_t> wglChosenVisual;

/** The visual bits of the device context's current pixel format (0 when it has none). */
uint32_t stubVisualBitsForDC(HDC hdc);
/** A new context record for the device context, undecided; its visual word gains the device
 *  context's bits first when the platform's own OpenGL is there. Returns the id, 0 for none. */
uintptr_t stubIcdCreateContext(HDC hdc, std::atomic<uint32_t> &visual);
/** Makes the context of the handle current on the window of the device context, or releases
 *  the current context when either is missing. */
bool stubIcdBind(HDC hdc, uintptr_t hglrc, bool fWarnUnknown);
/** The window of the device context swaps its buffers. */
void stubIcdSwap(HDC hdc);

/** "wglGetExtensionsStringARB": the extension string; the device context is not read. */
const char *stubWglGetExtensionsStringARB(HDC hdc);

extern "C" {
int DrvDescribePixelFormat(HDC hdc, int iPixelFormat, uint32_t nBytes, PIXELFORMATDESCRIPTOR *pPfd);
BOOL wglChoosePixelFormatEXT(HDC hdc, const int *piAttributes, const float *pfAttributes, uint32_t nMaxFormats,
                             int *piFormats, uint32_t *nNumFormats);
BOOL wglGetPixelFormatAttribivEXT(HDC hdc, int iPixelFormat, int iLayerPlane, uint32_t nAttributes,
                                  const int *piAttributes, int *piValues);
BOOL wglGetPixelFormatAttribfvEXT(HDC hdc, int iPixelFormat, int iLayerPlane, uint32_t nAttributes,
                                  const int *piAttributes, float *pfValues);
const char *wglGetExtensionsStringEXT();
}
