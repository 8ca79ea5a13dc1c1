// What the pack fuzz targets share: a finding on a broken invariant, and a stream over the input.
#pragma once

#include <rt/err.h>
#include <rt/vfs.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace extpackfuzz {

inline void check(bool fOk, const char *pszWhat)
{
    if (!fOk)
    {
        std::fprintf(stderr, "invariant broken: %s\n", pszWhat);
        std::abort();
    }
}

/** A stream over a copy of the input (the caller releases it). */
inline RTVFSIOSTREAM streamOf(const uint8_t *pb, size_t cb)
{
    RTVFSFILE hFile = NIL_RTVFSFILE;
    check(RT_SUCCESS(RTVfsFileFromBuffer(RTFILE_O_READ, pb, cb, &hFile)), "in-memory file");
    RTVFSIOSTREAM hIos = RTVfsFileToIoStream(hFile);
    RTVfsFileRelease(hFile);
    return hIos;
}

} // namespace extpackfuzz
