// Compression: streams (compressor and decompressor objects fed through callbacks) and single
// blocks. A compressed stream starts with one byte naming its type, so a decompressor needs no
// type of its own.
#pragma once

#include <rt/types.h>

/** Compression types; the values are stored in streams. */
enum RTZIPTYPE : uint8_t
{
    RTZIPTYPE_INVALID = 0,
    RTZIPTYPE_AUTO,     ///< compressor: the default type (zlib)
    RTZIPTYPE_STORE,    ///< no compression
    RTZIPTYPE_ZLIB,
    RTZIPTYPE_BZLIB,    ///< not supported
    RTZIPTYPE_LZF,
    RTZIPTYPE_LZJB,     ///< blocks only
    RTZIPTYPE_LZO,      ///< blocks only
    RTZIPTYPE_END
};

enum RTZIPLEVEL
{
    RTZIPLEVEL_STORE = 0,
    RTZIPLEVEL_FAST,
    RTZIPLEVEL_DEFAULT,
    RTZIPLEVEL_MAX
};

struct RTZIPCOMP;
struct RTZIPDECOMP;
using PRTZIPCOMP = RTZIPCOMP *;
using PRTZIPDECOMP = RTZIPDECOMP *;

/** Takes compressed bytes; a failure ends the compression with that status. */
using PFNRTZIPOUT = int (*)(void *pvUser, const void *pvBuf, size_t cbBuf);
/** Hands out up to cbBuf compressed bytes; *pcbBuf 0 (or a failure) means the input has ended. */
using PFNRTZIPIN = int (*)(void *pvUser, void *pvBuf, size_t cbBuf, size_t *pcbBuf);

int RTZipCompCreate(PRTZIPCOMP *ppZip, void *pvUser, PFNRTZIPOUT pfnOut, RTZIPTYPE enmType,
                    RTZIPLEVEL enmLevel) noexcept;
int RTZipCompress(PRTZIPCOMP pZip, const void *pvBuf, size_t cbBuf) noexcept;
/** Flushes everything buffered; the stream is complete afterwards. */
int RTZipCompFinish(PRTZIPCOMP pZip) noexcept;
int RTZipCompDestroy(PRTZIPCOMP pZip) noexcept;

int RTZipDecompCreate(PRTZIPDECOMP *ppZip, void *pvUser, PFNRTZIPIN pfnIn) noexcept;
/**
 * Decompresses into pvBuf. Without pcbWritten exactly cbBuf bytes come out or the call fails
 * (VERR_NO_DATA when the stream ends first); with it, fewer only at the stream's end.
 */
int RTZipDecompress(PRTZIPDECOMP pZip, void *pvBuf, size_t cbBuf, size_t *pcbWritten) noexcept;
int RTZipDecompDestroy(PRTZIPDECOMP pZip) noexcept;

/** One block; VERR_BUFFER_OVERFLOW when the result does not fit into cbDst. fFlags must be 0. */
int RTZipBlockCompress(RTZIPTYPE enmType, RTZIPLEVEL enmLevel, uint32_t fFlags, const void *pvSrc,
                       size_t cbSrc, void *pvDst, size_t cbDst, size_t *pcbDstActual) noexcept;
/** One block; *pcbDstActual is the size it decompressed to. */
int RTZipBlockDecompress(RTZIPTYPE enmType, uint32_t fFlags, const void *pvSrc, size_t cbSrc,
                         size_t *pcbSrcActual, void *pvDst, size_t cbDst, size_t *pcbDstActual) noexcept;
