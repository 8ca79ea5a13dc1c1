// What the block and stream compressors share.
#pragma once

#include <rt/zip.h>

#include <zlib.h>

/** zlib's level for a runtime level. */
inline int rtZipZlibLevel(RTZIPLEVEL enmLevel)
{
    switch (enmLevel)
    {
        case RTZIPLEVEL_STORE: return Z_NO_COMPRESSION;
        case RTZIPLEVEL_FAST: return Z_BEST_SPEED;
        case RTZIPLEVEL_MAX: return Z_BEST_COMPRESSION;
        default: return Z_DEFAULT_COMPRESSION;
    }
}

/* The hand-written LZJB and liblzo2's LZO1X blocks. Each writes at most cbDst bytes, answers
   VERR_BUFFER_OVERFLOW when they do not suffice and (decompressing) VERR_ZIP_CORRUPTED for data
   that is not a block; *pcbDstActual is set on success only. */
int rtZipLzjbCompress(const void *pvSrc, size_t cbSrc, void *pvDst, size_t cbDst, size_t *pcbDstActual) noexcept;
int rtZipLzjbDecompress(const void *pvSrc, size_t cbSrc, void *pvDst, size_t cbDst, size_t *pcbDstActual) noexcept;
int rtZipLzoCompress(const void *pvSrc, size_t cbSrc, void *pvDst, size_t cbDst, size_t *pcbDstActual) noexcept;
int rtZipLzoDecompress(const void *pvSrc, size_t cbSrc, void *pvDst, size_t cbDst, size_t *pcbDstActual) noexcept;
