// Helpers of the encoders that take images and arrays out of client memory: whether client
// memory is really an offset into the bound unpack buffer, the pixel word, and image sizes
// counted in 64 bits.
#pragma once

#include "cr_pack.h"
#include "cr_pixeldata.h"

#include "pack_alloc.h"

#include <stdio.h>

/**
 * Whether the calling thread's current state-tracker context has a buffer object bound to
 * target. The state tracker that the packer's carrier links answers it.
 */
extern "C" GLboolean crStateIsBufferBound(GLenum target);

namespace crpack {

/** The low 32 bits of a client pointer: an offset when a buffer object is bound. */
inline uint32_t pointerWord(const void *p)
{
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p));
}

/** Whether client pointers of pixel data are offsets into the bound unpack buffer. */
inline bool unpackBufferBound()
{
    return crStateIsBufferBound(GL_PIXEL_UNPACK_BUFFER_ARB) != GL_FALSE;
}

/** The no-image flag: no pixels, or pixels is an offset into the bound unpack buffer. */
inline bool noImage(const void *pixels)
{
    return !pixels || unpackBufferBound();
}

/** The default pixel-store record: no row length, no skips, alignment 1. */
inline CRPixelStoreState defaultPixelStore()
{
    CRPixelStoreState s{};
    s.alignment = 1;
    return s;
}

/**
 * Bytes of a tightly packed image of width x height x depth pixels, counted as crImageSize
 * (fDepthRoom: four times for depth components other than float) and crTextureSize count
 * them, but in 64 bits and saturating at UINT64_MAX. False for a negative dimension.
 */
inline bool imageBytes(GLenum format, GLenum type, GLsizei width, GLsizei height, GLsizei depth, bool fDepthRoom,
                       uint64_t *pcb)
{
    if (width < 0 || height < 0 || depth < 0)
        return false;
    uint64_t const cPixelRows = mulSaturated(static_cast<uint64_t>(height), static_cast<uint64_t>(depth));
    if (type == GL_BITMAP)
    {
        *pcb = mulSaturated((static_cast<uint64_t>(width) + 7) / 8, cPixelRows);
        return true;
    }
    int const cbPixel = crPixelSize(format, type);
    uint64_t cb = mulSaturated(mulSaturated(static_cast<uint64_t>(cbPixel > 0 ? cbPixel : 0),
                                            static_cast<uint64_t>(width)), cPixelRows);
    if (fDepthRoom && format == GL_DEPTH_COMPONENT && type != GL_FLOAT)
        cb = mulSaturated(cb, 4);
    *pcb = cb;
    return true;
}

/**
 * Reports a refused call through crPackReportError with the message "<name>[SWAP](<what>)",
 * and the refusing encoder's own file and line.
 */
inline void refuse(const char *file, int line, GLenum error, const char *name, bool fSwap, const char *what)
{
    char szMessage[128];
    snprintf(szMessage, sizeof(szMessage), "%s%s(%s)", name, fSwap ? "SWAP" : "", what);
    crPackReportError(line, file, error, szMessage);
}

} // namespace crpack
