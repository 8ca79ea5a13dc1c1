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
