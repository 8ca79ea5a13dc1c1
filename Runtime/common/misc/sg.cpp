// Scatter-gather buffers.
//
// Every step checks that the position lies inside the current segment. A segment larger than
// 5 MiB is reported once per buffer (not on every step of the walk, which would flood the
// report for one large segment) and is then processed like any other.
#include <rt/sg.h>

#include <rt/assert.h>

#include <cstring>

namespace {

// Walks a list of memory segments as if they were one run of bytes. The position is a segment
// index, a pointer and the bytes left in that segment; sgBufGet hands out the next contiguous
// piece and moves the position, and the copy, compare, fill and advance functions loop over such
// pieces. An empty piece ends their loops, so a returned byte count can be less than asked.
// RTSgBufInit must come first, and the segment array must outlive the buffer and its clones, which
// only point to it.
constexpr size_t g_cbSegBig = 0x500000;

bool segRangeOk(PCRTSGBUF pSgBuf) noexcept
{
    if (pSgBuf->idxSeg >= pSgBuf->cSegs)
        return true;
    RTSGSEG const &Seg = pSgBuf->paSegs[pSgBuf->idxSeg];
    auto const uStart = reinterpret_cast<uintptr_t>(Seg.pvSeg);
    auto const uCur = reinterpret_cast<uintptr_t>(pSgBuf->pvSegCur);
    // The first test keeps the subtraction from wrapping, and comparing with the remainder avoids
    // an address sum that could overflow. With a start of 0x1000, 0x100 bytes and a position of
    // 0x1040, at most 0xC0 bytes may be left.
    return uCur >= uStart && uCur - uStart <= Seg.cbSeg && pSgBuf->cbSegLeft <= Seg.cbSeg - (uCur - uStart);
}

void checkInvariant(PRTSGBUF pSgBuf) noexcept
{
    bool const fRangeOk = segRangeOk(pSgBuf);
    bool const fBig = pSgBuf->cbSegLeft > g_cbSegBig;
    // A position out of range is reported on each step, a big segment only while fReportedBig is
    // unset; exactly 5 MiB left does not count as big.
    if (fRangeOk && (!fBig || pSgBuf->fReportedBig))
        return;
    if (fBig)
        pSgBuf->fReportedBig = true;
    RTAssertMsg1Weak(fRangeOk ? "pSgBuf->cbSegLeft <= 5 * _1M"
                              : "(uintptr_t)pSgBuf->pvSegCur + pSgBuf->cbSegLeft <= (uintptr_t)pSgBuf->paSegs[pSgBuf->idxSeg].pvSeg + pSgBuf->paSegs[pSgBuf->idxSeg].cbSeg",
                     __LINE__, __FILE__, "sgBufGet");
    unsigned const idx = pSgBuf->idxSeg < pSgBuf->cSegs ? pSgBuf->idxSeg : 0;
    RTAssertMsg2Weak("pSgBuf->idxSeg=%d pSgBuf->cSegs=%d pSgBuf->pvSegCur=%p pSgBuf->cbSegLeft=%zd "
                     "pSgBuf->paSegs[%d].pvSeg=%p pSgBuf->paSegs[%d].cbSeg=%zd\n",
                     pSgBuf->idxSeg, pSgBuf->cSegs, pSgBuf->pvSegCur, pSgBuf->cbSegLeft,
                     idx, pSgBuf->paSegs[idx].pvSeg, idx, pSgBuf->paSegs[idx].cbSeg);
}

/** The common step: a piece of at most *pcb bytes from the current position; advances past it. */
void *sgBufGet(PRTSGBUF pSgBuf, size_t *pcb) noexcept
{
    checkInvariant(pSgBuf);
    if (pSgBuf->idxSeg == pSgBuf->cSegs)
    {
        *pcb = 0;
        return nullptr;
    }
    size_t const cbPiece = *pcb < pSgBuf->cbSegLeft ? *pcb : pSgBuf->cbSegLeft;
    void *pvPiece = pSgBuf->pvSegCur;
    // Moves on as soon as a segment is used up, so cbSegLeft already describes the next one.
    // Asking for 100 bytes with 40 left returns 40 and leaves the position at the start of the
    // next segment.
    if (cbPiece == pSgBuf->cbSegLeft)
    {
        pSgBuf->idxSeg++;
        if (pSgBuf->idxSeg < pSgBuf->cSegs)
        {
            pSgBuf->pvSegCur = pSgBuf->paSegs[pSgBuf->idxSeg].pvSeg;
            pSgBuf->cbSegLeft = pSgBuf->paSegs[pSgBuf->idxSeg].cbSeg;
        }
        else
        {
            pSgBuf->pvSegCur = nullptr;
            pSgBuf->cbSegLeft = 0;
        }
    }
    else
    {
        pSgBuf->pvSegCur = static_cast<uint8_t *>(pSgBuf->pvSegCur) + cbPiece;
        pSgBuf->cbSegLeft -= cbPiece;
    }
    *pcb = cbPiece;
    return pvPiece;
}

size_t minOf(size_t a, size_t b) noexcept
{
    return a < b ? a : b;
}

} // namespace

void RTSgBufInit(PRTSGBUF pSgBuf, PCRTSGSEG paSegs, size_t cSegs) noexcept
{
    // Bad arguments leave the buffer as it was, and the caller is not told.
    if (!RT_VALID_PTR(pSgBuf) || !RT_VALID_PTR(paSegs) || cSegs == 0 || cSegs > UINT32_MAX)
        return;
    pSgBuf->paSegs = paSegs;
    pSgBuf->cSegs = static_cast<uint32_t>(cSegs);
    // Cleared here and not in RTSgBufReset, so a rewound buffer does not report its big segment
    // again.
    pSgBuf->fReportedBig = false;
    RTSgBufReset(pSgBuf);
}

void RTSgBufReset(PRTSGBUF pSgBuf) noexcept
{
    if (!RT_VALID_PTR(pSgBuf))
        return;
    pSgBuf->idxSeg = 0;
    pSgBuf->pvSegCur = pSgBuf->paSegs[0].pvSeg;
    pSgBuf->cbSegLeft = pSgBuf->paSegs[0].cbSeg;
}

void RTSgBufClone(PRTSGBUF pSgBufNew, PCRTSGBUF pSgBufOld) noexcept
{
    if (!RT_VALID_PTR(pSgBufNew) || !RT_VALID_PTR(pSgBufOld))
        return;
    *pSgBufNew = *pSgBufOld;
}

size_t RTSgBufCopy(PRTSGBUF pSgBufDst, PRTSGBUF pSgBufSrc, size_t cbCopy) noexcept
{
    if (!RT_VALID_PTR(pSgBufDst) || !RT_VALID_PTR(pSgBufSrc))
        return 0;
    size_t cbLeft = cbCopy;
    while (cbLeft)
    {
        // The smallest of the three lengths keeps both pieces inside their segments, so the two
        // sgBufGet calls return the same size. With 100 bytes wanted, 60 left in the target and 30
        // in the source, the first round copies 30.
        size_t cbThis = minOf(minOf(cbLeft, pSgBufDst->cbSegLeft), pSgBufSrc->cbSegLeft);
        if (!cbThis)
            break;
        size_t cbTmp = cbThis;
        void *pvDst = sgBufGet(pSgBufDst, &cbTmp);
        const void *pvSrc = sgBufGet(pSgBufSrc, &cbThis);
        std::memcpy(pvDst, pvSrc, cbThis);
        cbLeft -= cbThis;
    }
    return cbCopy - cbLeft;
}

// Returns 0 for equal data, but also for invalid pointers or when a buffer ends before cbCmp with
// no difference so far. *poffDiff is written only when a difference is found; with fAdvance both
// buffers then stand behind the whole compared piece, not at the differing byte.
int RTSgBufCmpEx(PRTSGBUF pSgBuf1, PRTSGBUF pSgBuf2, size_t cbCmp, size_t *poffDiff, bool fAdvance) noexcept
{
    if (!RT_VALID_PTR(pSgBuf1) || !RT_VALID_PTR(pSgBuf2))
        return 0;
    RTSGBUF Clone1, Clone2;
    PRTSGBUF p1 = pSgBuf1;
    PRTSGBUF p2 = pSgBuf2;
    if (!fAdvance)
    {
        Clone1 = *pSgBuf1;
        Clone2 = *pSgBuf2;
        p1 = &Clone1;
        p2 = &Clone2;
    }
    size_t cbDone = 0;
    while (cbDone < cbCmp)
    {
        size_t cbThis = minOf(minOf(cbCmp - cbDone, p1->cbSegLeft), p2->cbSegLeft);
        if (!cbThis)
            break;
        size_t cbTmp = cbThis;
        auto const *pb1 = static_cast<const uint8_t *>(sgBufGet(p1, &cbTmp));
        auto const *pb2 = static_cast<const uint8_t *>(sgBufGet(p2, &cbThis));
        int const iDiff = std::memcmp(pb1, pb2, cbThis);
        if (iDiff)
        {
            if (poffDiff)
            {
                size_t off = 0;
                while (pb1[off] == pb2[off])
                    off++;
                *poffDiff = cbDone + off;
            }
            return iDiff;
        }
        cbDone += cbThis;
    }
    return 0;
}

int RTSgBufCmp(PCRTSGBUF pSgBuf1, PCRTSGBUF pSgBuf2, size_t cbCmp) noexcept
{
    if (!RT_VALID_PTR(pSgBuf1) || !RT_VALID_PTR(pSgBuf2))
        return 0;
    RTSGBUF Clone1 = *pSgBuf1;
    RTSGBUF Clone2 = *pSgBuf2;
    // The clones keep the caller's positions, so the call may advance them and need not clone
    // again.
    return RTSgBufCmpEx(&Clone1, &Clone2, cbCmp, nullptr, true);
}

size_t RTSgBufSet(PRTSGBUF pSgBuf, uint8_t ubFill, size_t cbSet) noexcept
{
    if (!RT_VALID_PTR(pSgBuf))
        return 0;
    size_t cbLeft = cbSet;
    while (cbLeft)
    {
        size_t cbThis = cbLeft;
        void *pv = sgBufGet(pSgBuf, &cbThis);
        if (!cbThis)
            break;
        std::memset(pv, ubFill, cbThis);
        cbLeft -= cbThis;
    }
    return cbSet - cbLeft;
}

size_t RTSgBufCopyToBuf(PRTSGBUF pSgBuf, void *pvBuf, size_t cbCopy) noexcept
{
    // A null pvBuf is accepted when there is nothing to copy.
    if (!RT_VALID_PTR(pSgBuf) || (cbCopy && !RT_VALID_PTR(pvBuf)))
        return 0;
    size_t cbLeft = cbCopy;
    while (cbLeft)
    {
        size_t cbThis = cbLeft;
        const void *pv = sgBufGet(pSgBuf, &cbThis);
        if (!cbThis)
            break;
        // The bytes done so far give the offset: with 100 wanted and 70 left, the piece goes to
        // offset 30.
        std::memcpy(static_cast<uint8_t *>(pvBuf) + (cbCopy - cbLeft), pv, cbThis);
        cbLeft -= cbThis;
    }
    return cbCopy - cbLeft;
}

size_t RTSgBufCopyFromBuf(PRTSGBUF pSgBuf, const void *pvBuf, size_t cbCopy) noexcept
{
    if (!RT_VALID_PTR(pSgBuf) || (cbCopy && !RT_VALID_PTR(pvBuf)))
        return 0;
    size_t cbLeft = cbCopy;
    while (cbLeft)
    {
        size_t cbThis = cbLeft;
        void *pv = sgBufGet(pSgBuf, &cbThis);
        if (!cbThis)
            break;
        std::memcpy(pv, static_cast<const uint8_t *>(pvBuf) + (cbCopy - cbLeft), cbThis);
        cbLeft -= cbThis;
    }
    return cbCopy - cbLeft;
}

size_t RTSgBufAdvance(PRTSGBUF pSgBuf, size_t cbAdvance) noexcept
{
    if (!RT_VALID_PTR(pSgBuf))
        return 0;
    size_t cbLeft = cbAdvance;
    while (cbLeft)
    {
        size_t cbThis = cbLeft;
        sgBufGet(pSgBuf, &cbThis);
        if (!cbThis)
            break;
        cbLeft -= cbThis;
    }
    return cbAdvance - cbLeft;
}

// With paSeg, fills entries that point into the buffer's own memory and advances the buffer;
// *pcSeg is the capacity on entry and the number used on return, and a full array ends the walk
// early. Without paSeg it only counts, and the incoming *pcSeg is ignored.
size_t RTSgBufSegArrayCreate(PRTSGBUF pSgBuf, PRTSGSEG paSeg, unsigned *pcSeg, size_t cbData) noexcept
{
    if (!RT_VALID_PTR(pSgBuf) || !RT_VALID_PTR(pcSeg))
        return 0;
    size_t cb = 0;
    unsigned cSeg = 0;
    if (paSeg)
    {
        while (cbData && cSeg < *pcSeg)
        {
            size_t cbThis = cbData;
            void *pv = sgBufGet(pSgBuf, &cbThis);
            if (!cbThis)
                break;
            paSeg[cSeg].pvSeg = pv;
            paSeg[cSeg].cbSeg = cbThis;
            cSeg++;
            cbData -= cbThis;
            cb += cbThis;
        }
    }
    else if (pSgBuf->idxSeg < pSgBuf->cSegs)
    {
        // Count without moving the buffer.
        size_t cbThis = minOf(cbData, pSgBuf->cbSegLeft);
        cb = cbThis;
        cbData -= cbThis;
        cSeg = 1;
        // With 40 bytes left here, a next segment of 100 and cbData of 120, the pieces are 40 and
        // 80, which makes two segments.
        for (uint32_t idx = pSgBuf->idxSeg + 1; cbData && idx < pSgBuf->cSegs; idx++)
        {
            cbThis = minOf(cbData, pSgBuf->paSegs[idx].cbSeg);
            cb += cbThis;
            cbData -= cbThis;
            cSeg++;
        }
    }
    *pcSeg = cSeg;
    return cb;
}
