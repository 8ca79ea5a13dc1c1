// Pixel formats as the guest's window system describes them: the 40-byte descriptor, its flag
// values, and the format number a device context carries.
#pragma once

#include <guestgl/winsys.h>

#include <cstddef>
#include <cstdint>

struct PIXELFORMATDESCRIPTOR
{
    uint16_t nSize;
    uint16_t nVersion;
    uint32_t dwFlags;
    uint8_t iPixelType;
    uint8_t cColorBits;
    uint8_t cRedBits;
    uint8_t cRedShift;
    uint8_t cGreenBits;
    uint8_t cGreenShift;
    uint8_t cBlueBits;
    uint8_t cBlueShift;
    uint8_t cAlphaBits;
    uint8_t cAlphaShift;
    uint8_t cAccumBits;
    uint8_t cAccumRedBits;
    uint8_t cAccumGreenBits;
    uint8_t cAccumBlueBits;
    uint8_t cAccumAlphaBits;
    uint8_t cDepthBits;
    uint8_t cStencilBits;
    uint8_t cAuxBuffers;
    uint8_t iLayerType;
    uint8_t bReserved;
    uint32_t dwLayerMask;
    uint32_t dwVisibleMask;
    uint32_t dwDamageMask;
};
static_assert(sizeof(PIXELFORMATDESCRIPTOR) == 40, "the platform's descriptor is 40 bytes");
static_assert(offsetof(PIXELFORMATDESCRIPTOR, dwLayerMask) == 28);

inline constexpr uint32_t PFD_DOUBLEBUFFER = 0x1;
inline constexpr uint32_t PFD_STEREO = 0x2;
inline constexpr uint32_t PFD_DRAW_TO_WINDOW = 0x4;
inline constexpr uint32_t PFD_DRAW_TO_BITMAP = 0x8;
inline constexpr uint32_t PFD_SUPPORT_GDI = 0x10;
inline constexpr uint32_t PFD_SUPPORT_OPENGL = 0x20;
inline constexpr uint32_t PFD_SWAP_EXCHANGE = 0x200;
inline constexpr uint32_t PFD_SWAP_COPY = 0x400;
inline constexpr uint32_t PFD_DEPTH_DONTCARE = 0x20000000;
inline constexpr uint32_t PFD_DOUBLEBUFFER_DONTCARE = 0x40000000;
inline constexpr uint32_t PFD_STEREO_DONTCARE = 0x80000000;
inline constexpr uint8_t PFD_TYPE_RGBA = 0;
inline constexpr uint8_t PFD_MAIN_PLANE = 0;

extern "C" {
/** The format number set on the device context's window, 0 for none. */
int GetPixelFormat(HDC hDc);
/** Sets the window's format; the descriptor is what DescribePixelFormat then answers. */
BOOL SetPixelFormat(HDC hDc, int iFormat, const PIXELFORMATDESCRIPTOR *pPfd);
/** The descriptor of the window's format; 0 when the number is not the one set. */
int DescribePixelFormat(HDC hDc, int iFormat, uint32_t cb, PIXELFORMATDESCRIPTOR *pPfd);
} // extern "C"
