// Compressed streams. The first byte names the type; then, by type:
//  - store: the bytes as they are;
//  - zlib:  one zlib stream;
//  - LZF:   blocks of at most 32 KiB, each behind a header of two little-endian 16-bit sizes
//           (stored, plain); a block whose sizes are equal is stored as it is.
#include "zip-internal.h"

#include <rt/err.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include <lzf.h>
#include <zlib.h>

namespace {

// A full block's size, 32768 (0x8000), still fits the 16-bit header fields. Changing this changes
// what the decompressor accepts, since it rejects blocks with a larger plain size.
constexpr size_t kLzfBlock = 32 * 1024;
constexpr size_t kLzfHdr = 4;
// Must be at least kLzfHdr + kLzfBlock (32772 bytes), because the compressor builds a whole LZF
// block with its header in a buffer of this size.
constexpr size_t kIoBuf = 64 * 1024;

// Low byte first whatever the host's byte order: 0x8000 is written as 00 80. Higher bits are
// dropped, so u must stay below 65536.
void putU16(uint8_t *pb, size_t u)
{
    pb[0] = static_cast<uint8_t>(u);
    pb[1] = static_cast<uint8_t>(u >> 8);
}

size_t getU16(const uint8_t *pb)
{
    return size_t(pb[0]) | size_t(pb[1]) << 8;
}

} // namespace

// ---- compressor ----

struct RTZIPCOMP
{
    // Never RTZIPTYPE_AUTO here: RTZipCompCreate resolves that to zlib first, so only store, zlib
    // and LZF reach the methods below.
    RTZIPTYPE enmType;
    void *pvUser;
    PFNRTZIPOUT pfnOut;
    int rc = VINF_SUCCESS;          ///< sticky: the first failure ends the stream
    bool fZInit = false;
    z_stream zs{};
    size_t cbPending = 0;           ///< LZF: plain bytes waiting for a full block
    uint8_t abIn[kLzfBlock];
    uint8_t abOut[kIoBuf];

    RTZIPCOMP(RTZIPTYPE a_enmType, void *a_pvUser, PFNRTZIPOUT a_pfnOut)
        : enmType(a_enmType), pvUser(a_pvUser), pfnOut(a_pfnOut) {}
    ~RTZIPCOMP()
    {
        // deflateEnd may only run after deflateInit has succeeded; creation can fail before that
        // and still destroy the object.
        if (fZInit)
            deflateEnd(&zs);
    }

    // All output goes through here. Once rc holds a failure the callback is not called again, and
    // empty writes are skipped, so the callback never sees a zero size.
    int out(const void *pv, size_t cb)
    {
        if (RT_SUCCESS(rc) && cb)
        {
            int rc2 = pfnOut(pvUser, pv, cb);
            if (RT_FAILURE(rc2))
                rc = rc2;
        }
        return rc;
    }

    // Needs cbPending of at least 1: zero would wrap the size limit below and write a block that
    // the decompressor rejects as corrupt.
    int lzfFlushBlock()
    {
        uint8_t *pbHdr = abOut;
        uint8_t *pbBody = abOut + kLzfHdr;
        // The output limit is one byte less than the input, so a compressed block is always
        // strictly smaller than its plain size. Equal sizes in the header can therefore mean only
        // "stored as it is": 1000 plain bytes give either at most 999 stored bytes or a raw copy
        // of 1000.
        unsigned cbCompr = lzf_compress(abIn, static_cast<unsigned>(cbPending), pbBody,
                                        static_cast<unsigned>(cbPending - 1));
        size_t cbStored = cbCompr ? cbCompr : cbPending;   // 0: it would not shrink
        if (!cbCompr)
            memcpy(pbBody, abIn, cbPending);
        putU16(pbHdr, cbStored);
        putU16(pbHdr + 2, cbPending);
        cbPending = 0;
        return out(abOut, kLzfHdr + cbStored);
    }

    // Feeds cb bytes to deflate and passes on whatever comes out, one abOut at a time. cb must fit
    // zlib's 32-bit counter; RTZipCompress splits larger input.
    int zlibRun(const void *pv, size_t cb, int iFlush)
    {
        zs.next_in = static_cast<Bytef *>(const_cast<void *>(pv));
        zs.avail_in = static_cast<uInt>(cb);
        for (;;)
        {
            zs.next_out = abOut;
            zs.avail_out = sizeof(abOut);
            int rcZ = deflate(&zs, iFlush);
            if (rcZ == Z_STREAM_ERROR)
                return rc = VERR_ZIP_ERROR;
            if (RT_FAILURE(out(abOut, sizeof(abOut) - zs.avail_out)))
                return rc;
            // When finishing, only Z_STREAM_END means that the trailer is out. Otherwise a
            // completely filled abOut may hide more pending output, so the loop goes round again.
            // If nothing was pending, that extra round yields zero bytes, leaves avail_out
            // non-zero and ends here.
            if (iFlush == Z_FINISH ? rcZ == Z_STREAM_END : (zs.avail_in == 0 && zs.avail_out != 0))
                return VINF_SUCCESS;
        }
    }
};

int RTZipCompCreate(PRTZIPCOMP *ppZip, void *pvUser, PFNRTZIPOUT pfnOut, RTZIPTYPE enmType,
                    RTZIPLEVEL enmLevel) noexcept
{
    if (!ppZip || !pfnOut)
        return VERR_INVALID_POINTER;
    *ppZip = nullptr;
    if (enmType == RTZIPTYPE_AUTO)
        enmType = RTZIPTYPE_ZLIB;
    // Known types that this stream writer does not produce get a different status from values that
    // are no type at all.
    if (enmType == RTZIPTYPE_BZLIB || enmType == RTZIPTYPE_LZJB || enmType == RTZIPTYPE_LZO)
        return VERR_NOT_SUPPORTED;
    if (enmType != RTZIPTYPE_STORE && enmType != RTZIPTYPE_ZLIB && enmType != RTZIPTYPE_LZF)
        return VERR_INVALID_PARAMETER;
    // Owned here until release(), so each early return below frees the object and, through fZInit,
    // its zlib state.
    std::unique_ptr<RTZIPCOMP> pZip(new (std::nothrow) RTZIPCOMP(enmType, pvUser, pfnOut));
    if (!pZip)
        return VERR_NO_MEMORY;
    if (enmType == RTZIPTYPE_ZLIB)
    {
        if (deflateInit(&pZip->zs, rtZipZlibLevel(enmLevel)) != Z_OK)
            return VERR_ZIP_NO_MEMORY;
        pZip->fZInit = true;
    }
    // The type byte goes out during creation, so pfnOut is called before the caller has a handle.
    // If it fails, *ppZip stays null.
    uint8_t bType = enmType;
    int rc = pZip->out(&bType, 1);
    if (RT_FAILURE(rc))
        return rc;
    *ppZip = pZip.release();
    return VINF_SUCCESS;
}

int RTZipCompress(PRTZIPCOMP pZip, const void *pvBuf, size_t cbBuf) noexcept
{
    if (!pZip || (!pvBuf && cbBuf))
        return VERR_INVALID_POINTER;
    if (RT_FAILURE(pZip->rc))
        return pZip->rc;
    const uint8_t *pb = static_cast<const uint8_t *>(pvBuf);
    switch (pZip->enmType)
    {
        case RTZIPTYPE_STORE:
            return pZip->out(pb, cbBuf);
        case RTZIPTYPE_ZLIB:
            // zlib counts its input in 32 bits.
            while (cbBuf)
            {
                // Pieces of at most 1 GiB: a 2.5 GiB buffer takes three rounds, the last with 0.5
                // GiB.
                size_t cb = std::min<size_t>(cbBuf, 1u << 30);
                int rc = pZip->zlibRun(pb, cb, Z_NO_FLUSH);
                if (RT_FAILURE(rc))
                    return rc;
                pb += cb;
                cbBuf -= cb;
            }
            return VINF_SUCCESS;
        // Only LZF is left. A full block is flushed at once, so cbPending is below kLzfBlock on
        // entry and each round takes at least one byte.
        default:
            while (cbBuf)
            {
                // With 30000 bytes pending and 5000 arriving, 2768 complete the block, which is
                // flushed, and the other 2232 start the next one.
                size_t cb = std::min(cbBuf, kLzfBlock - pZip->cbPending);
                memcpy(&pZip->abIn[pZip->cbPending], pb, cb);
                pZip->cbPending += cb;
                pb += cb;
                cbBuf -= cb;
                if (pZip->cbPending == kLzfBlock && RT_FAILURE(pZip->lzfFlushBlock()))
                    return pZip->rc;
            }
            return VINF_SUCCESS;
    }
}

// Writes what is still held back: zlib's buffered data and trailer, or the last short LZF block.
// Store holds nothing back.
int RTZipCompFinish(PRTZIPCOMP pZip) noexcept
{
    if (!pZip)
        return VERR_INVALID_POINTER;
    if (RT_FAILURE(pZip->rc))
        return pZip->rc;
    if (pZip->enmType == RTZIPTYPE_ZLIB)
        return pZip->zlibRun(nullptr, 0, Z_FINISH);
    // An empty block is never written, so LZF data of zero length is just the type byte.
    if (pZip->enmType == RTZIPTYPE_LZF && pZip->cbPending)
        return pZip->lzfFlushBlock();
    return VINF_SUCCESS;
}

// Does not finish the stream: without RTZipCompFinish before it, pending bytes are lost.
int RTZipCompDestroy(PRTZIPCOMP pZip) noexcept
{
    delete pZip;
    return VINF_SUCCESS;
}

// ---- decompressor ----

struct RTZIPDECOMP
{
    void *pvUser;
    PFNRTZIPIN pfnIn;
    RTZIPTYPE enmType = RTZIPTYPE_INVALID;   ///< read from the stream's first byte
    int rc = VINF_SUCCESS;                   ///< sticky failure
    bool fEnd = false;                       ///< the stream's data has ended
    bool fInputEnd = false;                  ///< the callback has no more bytes
    bool fZInit = false;
    z_stream zs{};
    const uint8_t *pbIn = nullptr;           ///< unread input in abIn
    size_t cbIn = 0;
    const uint8_t *pbPlain = nullptr;        ///< LZF: unread plain bytes of the current block
    size_t cbPlain = 0;
    uint8_t abIn[kIoBuf];
    uint8_t abBlock[kLzfBlock];
    uint8_t abPlain[kLzfBlock];

    RTZIPDECOMP(void *a_pvUser, PFNRTZIPIN a_pfnIn) : pvUser(a_pvUser), pfnIn(a_pfnIn) {}
    ~RTZIPDECOMP()
    {
        if (fZInit)
            inflateEnd(&zs);
    }

    /** Refills the input buffer; false at the end of the input (or on a failure, in rc). */
    bool fill()
    {
        if (cbIn)
            return true;
        if (fInputEnd)
            return false;
        size_t cb = 0;
        int rc2 = pfnIn(pvUser, abIn, sizeof(abIn), &cb);
        // Success with zero bytes and VERR_EOF both mean a normal end. Any other failure becomes
        // sticky, and bytes delivered along with a failure are ignored.
        if (RT_FAILURE(rc2) || cb == 0)
        {
            fInputEnd = true;
            if (RT_FAILURE(rc2) && rc2 != VERR_EOF)
                rc = rc2;
            return false;
        }
        pbIn = abIn;
        // Keeps cbIn within abIn even if the callback reports more than it was offered.
        cbIn = std::min(cb, sizeof(abIn));
        return true;
    }

    /** Exactly cb input bytes; a stream that ends inside a record is corrupt. */
    int readIn(void *pv, size_t cb)
    {
        uint8_t *pb = static_cast<uint8_t *>(pv);
        while (cb)
        {
            // A failure of the callback takes precedence over the corruption status, so the caller
            // sees the real cause.
            if (!fill())
                return RT_FAILURE(rc) ? rc : (rc = VERR_ZIP_CORRUPTED);
            size_t cbNow = std::min(cb, cbIn);
            memcpy(pb, pbIn, cbNow);
            pbIn += cbNow;
            cbIn -= cbNow;
            pb += cbNow;
            cb -= cbNow;
        }
        return VINF_SUCCESS;
    }

    int readType()
    {
        uint8_t bType;
        // fEnd with enmType still invalid marks the empty stream; RTZipDecompress then neither
        // reads the type again nor enters the loop in produce().
        if (!fill())
            return RT_FAILURE(rc) ? rc : (fEnd = true, VINF_SUCCESS);   // an empty stream holds no data
        bType = *pbIn++;
        cbIn--;
        switch (bType)
        {
            case RTZIPTYPE_STORE:
            case RTZIPTYPE_LZF:
                break;
            case RTZIPTYPE_ZLIB:
                // Input is attached later, in produce(); zlib starts with the byte after the type
                // byte.
                if (inflateInit(&zs) != Z_OK)
                    return rc = VERR_ZIP_NO_MEMORY;
                fZInit = true;
                break;
            case RTZIPTYPE_BZLIB:
            case RTZIPTYPE_LZJB:
            case RTZIPTYPE_LZO:
                return rc = VERR_ZIP_UNSUPPORTED_METHOD;
            default:
                return rc = VERR_ZIP_BAD_HEADER;
        }
        enmType = static_cast<RTZIPTYPE>(bType);
        return VINF_SUCCESS;
    }

    // On success either cbPlain is non-zero or fEnd is set. Input may end only between blocks;
    // once a header has begun, readIn() treats the end as corruption.
    int nextLzfBlock()
    {
        if (!fill())
        {
            if (RT_FAILURE(rc))
                return rc;
            fEnd = true;
            return VINF_SUCCESS;
        }
        uint8_t abHdr[kLzfHdr];
        int rc2 = readIn(abHdr, sizeof(abHdr));
        if (RT_FAILURE(rc2))
            return rc2;
        size_t cbStored = getU16(abHdr);
        size_t cbPlainBlk = getU16(abHdr + 2);
        // These limits keep both reads and the decoder inside the 32 KiB buffers. For stored and
        // plain sizes, 100 and 200 is a compressed block, 200 and 200 a raw one, and 201 and 200
        // is rejected.
        if (cbPlainBlk == 0 || cbPlainBlk > kLzfBlock || cbStored == 0 || cbStored > cbPlainBlk)
            return rc = VERR_ZIP_CORRUPTED;
        if (cbStored == cbPlainBlk)
        {
            rc2 = readIn(abPlain, cbPlainBlk);
            if (RT_FAILURE(rc2))
                return rc2;
        }
        else
        {
            rc2 = readIn(abBlock, cbStored);
            if (RT_FAILURE(rc2))
                return rc2;
            unsigned cbOut = lzf_decompress(abBlock, static_cast<unsigned>(cbStored), abPlain,
                                            static_cast<unsigned>(cbPlainBlk));
            // lzf_decompress returns 0 on bad data, which never equals the non-zero plain size, so
            // this catches errors as well as short blocks.
            if (cbOut != cbPlainBlk)
                return rc = VERR_ZIP_CORRUPTED;
        }
        pbPlain = abPlain;
        cbPlain = cbPlainBlk;
        return VINF_SUCCESS;
    }

    /** Up to cb bytes into pb; *pcbDone short only at the stream's end. */
    int produce(uint8_t *pb, size_t cb, size_t *pcbDone)
    {
        size_t cbDone = 0;
        while (cbDone < cb && !fEnd)
        {
            switch (enmType)
            {
                case RTZIPTYPE_STORE:
                {
                    if (!fill())
                    {
                        fEnd = true;
                        break;
                    }
                    size_t cbNow = std::min(cb - cbDone, cbIn);
                    memcpy(pb + cbDone, pbIn, cbNow);
                    pbIn += cbNow;
                    cbIn -= cbNow;
                    cbDone += cbNow;
                    break;
                }
                case RTZIPTYPE_ZLIB:
                {
                    if (cbIn == 0 && !fill())
                    {
                        if (RT_SUCCESS(rc))
                            rc = VERR_ZIP_CORRUPTED;   // the zlib stream was cut short
                        break;
                    }
                    // zlib works directly on abIn. The position is copied back after the call,
                    // because fill() goes by pbIn and cbIn.
                    zs.next_in = const_cast<Bytef *>(pbIn);
                    zs.avail_in = static_cast<uInt>(cbIn);
                    zs.next_out = pb + cbDone;
                    zs.avail_out = static_cast<uInt>(std::min<size_t>(cb - cbDone, 1u << 30));
                    uInt cbOutBefore = zs.avail_out;
                    int rcZ = inflate(&zs, Z_NO_FLUSH);
                    // Counted before rcZ is looked at, since the call that returns Z_STREAM_END
                    // usually delivers the last bytes too.
                    cbDone += cbOutBefore - zs.avail_out;
                    pbIn = zs.next_in;
                    cbIn = zs.avail_in;
                    if (rcZ == Z_STREAM_END)
                        fEnd = true;
                    else if (rcZ == Z_MEM_ERROR)
                        rc = VERR_ZIP_NO_MEMORY;
                    else if (rcZ != Z_OK && rcZ != Z_BUF_ERROR)
                        rc = VERR_ZIP_CORRUPTED;
                    break;
                }
                default:
                {
                    // The break leaves only the switch; the loop then stops through rc or fEnd.
                    if (cbPlain == 0 && (RT_FAILURE(nextLzfBlock()) || fEnd))
                        break;
                    size_t cbNow = std::min(cb - cbDone, cbPlain);
                    memcpy(pb + cbDone, pbPlain, cbNow);
                    pbPlain += cbNow;
                    cbPlain -= cbNow;
                    cbDone += cbNow;
                    break;
                }
            }
            if (RT_FAILURE(rc))
                break;
        }
        *pcbDone = cbDone;
        return rc;
    }
};

// Reads no input yet, so callback errors and a bad type byte first appear in RTZipDecompress.
int RTZipDecompCreate(PRTZIPDECOMP *ppZip, void *pvUser, PFNRTZIPIN pfnIn) noexcept
{
    if (!ppZip || !pfnIn)
        return VERR_INVALID_POINTER;
    *ppZip = new (std::nothrow) RTZIPDECOMP(pvUser, pfnIn);
    return *ppZip ? VINF_SUCCESS : VERR_NO_MEMORY;
}

int RTZipDecompress(PRTZIPDECOMP pZip, void *pvBuf, size_t cbBuf, size_t *pcbWritten) noexcept
{
    if (!pZip || (!pvBuf && cbBuf))
        return VERR_INVALID_POINTER;
    if (pcbWritten)
        *pcbWritten = 0;
    if (RT_FAILURE(pZip->rc))
        return pZip->rc;
    if (pZip->enmType == RTZIPTYPE_INVALID && !pZip->fEnd)
    {
        int rc = pZip->readType();
        if (RT_FAILURE(rc))
            return rc;
    }
    size_t cbDone = 0;
    int rc = pZip->produce(static_cast<uint8_t *>(pvBuf), cbBuf, &cbDone);
    // Bytes decoded before a failure in this call are not reported: *pcbWritten stays 0.
    if (RT_FAILURE(rc))
        return rc;
    // Without pcbWritten the caller wants exactly cbBuf bytes. With 60 bytes left and 100 asked
    // for, that gives VERR_NO_DATA; with pcbWritten it is success and 60, and later calls report
    // 0.
    if (pcbWritten)
        *pcbWritten = cbDone;
    else if (cbDone < cbBuf)
        return VERR_NO_DATA;
    return VINF_SUCCESS;
}

int RTZipDecompDestroy(PRTZIPDECOMP pZip) noexcept
{
    delete pZip;
    return VINF_SUCCESS;
}
