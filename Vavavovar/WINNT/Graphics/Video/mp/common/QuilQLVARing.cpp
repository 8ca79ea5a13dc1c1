// The ring arithmetic shared by both writers.
#include "QuilQLVARing.h"

#include <cstring>

namespace {

uint32_t qlvaLoad(const uint32_t *pu32)
{
    return __atomic_load_n(pu32, __ATOMIC_ACQUIRE);
}

void qlvaStore(uint32_t *pu32, uint32_t u32)
{
    __atomic_store_n(pu32, u32, __ATOMIC_RELEASE);
}

/** Free bytes of the data area: equal offsets mean an empty ring, and the writer always leaves
 *  a byte free, so a full ring never looks empty. */
uint32_t qlvaFreeSpace(QLVABuffer *pQLVA)
{
    int32_t const i32Diff = int32_t(qlvaLoad(&pQLVA->off32Data) - pQLVA->off32Free);
    return i32Diff > 0 ? uint32_t(i32Diff) : uint32_t(i32Diff) + pQLVA->cbData;
}

} // namespace

void quilQLVARingInit(QLVABuffer *pQLVA, uint32_t cbBuffer) noexcept
{
    qlvaStore(&pQLVA->u32HostEvents, 0);
    qlvaStore(&pQLVA->u32SupportedOrders, 0);
    pQLVA->off32Data = 0;
    pQLVA->off32Free = 0;
    memset(pQLVA->aRecords, 0, sizeof(pQLVA->aRecords));
    pQLVA->indexRecordFirst = 0;
    pQLVA->indexRecordFree = 0;
    pQLVA->cbPartialWriteThreshold = QLVA_RING_PARTIAL_THRESHOLD;
    pQLVA->cbData = cbBuffer - uint32_t(sizeof(QLVABuffer));
}

bool quilQLVARingBegin(QLVABufferContext *pCtx, PFNQUILQLVAFLUSH pfnFlush, void *pvFlush) noexcept
{
    QLVABuffer *pQLVA = pCtx->pQLVA;
    if (!pQLVA || !(qlvaLoad(&pQLVA->u32HostEvents) & QLVA_F_MODE_ENABLED))
        return false;
    uint32_t const indexFree = pQLVA->indexRecordFree;
    uint32_t const indexNext = (indexFree + 1) % QLVA_MAX_RECORDS;
    if (indexNext == qlvaLoad(&pQLVA->indexRecordFirst))
    {
        // Every slot but the one that must stay free is taken: let the host drain them.
        pfnFlush(pvFlush);
        if (indexNext == qlvaLoad(&pQLVA->indexRecordFirst))
            return false;
    }
    qlvaStore(&pQLVA->aRecords[indexFree], QLVA_F_RECORD_PARTIAL);
    qlvaStore(&pQLVA->indexRecordFree, indexNext);
    pCtx->pRecord = &pQLVA->aRecords[indexFree];
    return true;
}

QuilQLVAWriteResult quilQLVARingWrite(QLVABufferContext *pCtx, const void *pv, uint32_t cb, PFNQUILQLVAFLUSH pfnFlush,
                                      void *pvFlush) noexcept
{
    QLVABuffer *pQLVA = pCtx->pQLVA;
    // Outside an update there is no record to count the bytes in.
    if (!pQLVA || pCtx->fHwBufferOverflow || !pCtx->pRecord)
        return QuilQLVAWriteResult::NoRing;
    const auto *pu8 = static_cast<const uint8_t *>(pv);
    uint32_t cbFree = qlvaFreeSpace(pQLVA);
    while (cb > 0)
    {
        uint32_t cbChunk = cb;
        if (cbChunk >= cbFree)
        {
            pfnFlush(pvFlush);
            cbFree = qlvaFreeSpace(pQLVA);
            if (cbChunk >= cbFree)
            {
                // Write what fits while leaving the threshold free, and go on once the host
                // has drained some; with no more than the threshold free, give up.
                if (cbFree <= pQLVA->cbPartialWriteThreshold)
                {
                    pCtx->fHwBufferOverflow = true;
                    return QuilQLVAWriteResult::Overflow;
                }
                cbChunk = cbFree - pQLVA->cbPartialWriteThreshold;
            }
        }

        uint8_t *pu8Data = reinterpret_cast<uint8_t *>(pQLVA + 1);
        uint32_t const offFree = pQLVA->off32Free;
        uint32_t const cbToEnd = pQLVA->cbData - offFree;
        if (cbChunk <= cbToEnd)
            memcpy(pu8Data + offFree, pu8, cbChunk);
        else
        {
            memcpy(pu8Data + offFree, pu8, cbToEnd);
            memcpy(pu8Data, pu8 + cbToEnd, cbChunk - cbToEnd);
        }
        qlvaStore(&pQLVA->off32Free, (offFree + cbChunk) % pQLVA->cbData);
        qlvaStore(pCtx->pRecord, qlvaLoad(pCtx->pRecord) + cbChunk);
        pu8 += cbChunk;
        cb -= cbChunk;
        cbFree -= cbChunk;
    }
    return QuilQLVAWriteResult::Done;
}

void quilQLVARingEnd(QLVABufferContext *pCtx) noexcept
{
    if (pCtx->pRecord)
        qlvaStore(pCtx->pRecord, qlvaLoad(pCtx->pRecord) & ~QLVA_F_RECORD_PARTIAL);
    pCtx->fHwBufferOverflow = false;
    pCtx->pRecord = nullptr;
}
