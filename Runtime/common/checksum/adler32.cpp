// Adler-32 through zlib (the compressors' own checksum).
#include <rt/crc.h>

#include <climits>

#include <zlib.h>

uint32_t RTAdler32Start() noexcept
{
    return static_cast<uint32_t>(adler32(0L, Z_NULL, 0));
}

uint32_t RTAdler32Process(uint32_t u32Adler, const void *pv, size_t cb) noexcept
{
    /* zlib takes at most a uInt at a time. */
    auto const *pb = static_cast<const Bytef *>(pv);
    uLong uAdler = u32Adler;
    while (cb > 0)
    {
        uInt const cbChunk = cb > UINT_MAX ? UINT_MAX : static_cast<uInt>(cb);
        uAdler = adler32(uAdler, pb, cbChunk);
        pb += cbChunk;
        cb -= cbChunk;
    }
    return static_cast<uint32_t>(uAdler);
}

uint32_t RTAdler32Finish(uint32_t u32Adler) noexcept
{
    return u32Adler;
}
