// The host's reader of a screen's acceleration ring: complete records in slot order, each handed
// to the host as one update; a partial record is left alone until the guest ends it. The host
// only ever advances the data offset and the first index.
#include "graphics-state.h"

#include <guestdev/graphics-host.h>

#include <cstring>
#include <vector>

namespace guestdev {

void WriteQlvaHostFlags(void *pvHostFlags, uint32_t fEvents, uint32_t fOrders)
{
    auto *pu32 = static_cast<uint32_t *>(pvHostFlags);
    __atomic_exchange_n(&pu32[0], fEvents, __ATOMIC_ACQ_REL);
    __atomic_exchange_n(&pu32[1], fOrders, __ATOMIC_ACQ_REL);
}

void GraphicsDevice::State::DrainRingLocked(unsigned uScreen, uint32_t offRing)
{
    auto *pRing = reinterpret_cast<QLVABuffer *>(m_pbVRAM + offRing);
    uint32_t const cbData = __atomic_load_n(&pRing->cbData, __ATOMIC_ACQUIRE);
    // A ring whose data area would run past video memory is not read.
    if (!cbData || cbData > m_Config.cbVRAM - offRing - sizeof(QLVABuffer))
        return;
    const uint8_t *pbData = reinterpret_cast<uint8_t *>(pRing + 1);
    std::vector<uint8_t> abRecord;
    for (;;)
    {
        uint32_t const iFirst = __atomic_load_n(&pRing->indexRecordFirst, __ATOMIC_ACQUIRE);
        uint32_t const iFree = __atomic_load_n(&pRing->indexRecordFree, __ATOMIC_ACQUIRE);
        if (iFirst == iFree || iFirst >= QLVA_MAX_RECORDS || iFree >= QLVA_MAX_RECORDS)
            return;
        uint32_t const uRecord = __atomic_load_n(&pRing->aRecords[iFirst], __ATOMIC_ACQUIRE);
        if (uRecord & QLVA_F_RECORD_PARTIAL)
            return;
        uint32_t const cb = uRecord & ~QLVA_F_RECORD_PARTIAL;
        uint32_t const offData = __atomic_load_n(&pRing->off32Data, __ATOMIC_ACQUIRE);
        if (cb >= cbData || offData >= cbData)
            return;   // not a record this ring can hold
        abRecord.resize(cb);
        uint32_t const cbToEnd = cbData - offData;
        if (cb <= cbToEnd)
            memcpy(abRecord.data(), pbData + offData, cb);
        else
        {
            memcpy(abRecord.data(), pbData + offData, cbToEnd);
            memcpy(abRecord.data() + cbToEnd, pbData, cb - cbToEnd);
        }
        __atomic_store_n(&pRing->off32Data, (offData + cb) % cbData, __ATOMIC_RELEASE);
        __atomic_store_n(&pRing->indexRecordFirst, (iFirst + 1) % QLVA_MAX_RECORDS, __ATOMIC_RELEASE);
        if (m_pHost && cb >= sizeof(QLVACMDHDR))
        {
            QLVACMDHDR Hdr;
            memcpy(&Hdr, abRecord.data(), sizeof(Hdr));
            m_pHost->QlvaUpdateBegin(uScreen);
            m_pHost->QlvaUpdateProcess(uScreen, abRecord.data(), cb);
            m_pHost->QlvaUpdateEnd(uScreen, Hdr.x, Hdr.y, Hdr.w, Hdr.h);
        }
    }
}

} // namespace guestdev
