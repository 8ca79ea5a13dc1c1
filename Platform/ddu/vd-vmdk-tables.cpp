// The grain table cache of a VMDK image.
#include "vd-vmdk-tables.h"

#include "vd-storage.h"

#include <rt/err.h>

int vmdkCheckTable(const VmdkTable &aTable, uint64_t cGrainSectors, uint64_t cFileSectors)
{
    // The first comparison keeps the subtraction from wrapping. With 128-sector grains in a file
    // of 1000 sectors, entry 872 just fits and 873 fails.
    for (uint32_t uEntry : aTable)
        if (uEntry > 1 && (uEntry >= cFileSectors || cFileSectors - uEntry < cGrainSectors))
            return VERR_VD_VMDK_INVALID_HEADER;
    return VINF_SUCCESS;
}

// Slots are allocated at first use. Table 300 lands in slot 44, displacing table 44 or 556.
VmdkTableCache::Slot &VmdkTableCache::slotOf(uint32_t iTable)
{
    if (m_aSlots.empty())
        m_aSlots.resize(kcSlots);
    return m_aSlots[iTable % kcSlots];
}

int VmdkTableCache::get(VDStorage &Storage, uint32_t iTable, uint32_t uSector, uint64_t cGrainSectors,
                        uint64_t cFileSectors, VmdkTable **ppTable)
{
    Slot &rSlot = slotOf(iTable);
    if (rSlot.iTable != iTable)
    {
        // Disowned before the read, so a failed read or check cannot leave bad entries passing for
        // a held table. Unwritten changes are forgotten here, hence wouldDropPending() comes
        // first.
        rSlot.iTable = UINT32_MAX;
        rSlot.fPending = false;
        int rc = Storage.readAt(uint64_t(uSector) * 512, rSlot.aEntries.data(), sizeof(rSlot.aEntries));
        if (RT_SUCCESS(rc))
            rc = vmdkCheckTable(rSlot.aEntries, cGrainSectors, cFileSectors);
        if (RT_FAILURE(rc))
            return rc;
        rSlot.iTable = iTable;
    }
    *ppTable = &rSlot.aEntries;
    return VINF_SUCCESS;
}

VmdkTable &VmdkTableCache::putZeroed(uint32_t iTable)
{
    Slot &rSlot = slotOf(iTable);
    rSlot.iTable = iTable;
    rSlot.fPending = false;
    rSlot.aEntries.fill(0);
    return rSlot.aEntries;
}

// With table 5 pending, asking for 261 gives true, for 5 itself false.
bool VmdkTableCache::wouldDropPending(uint32_t iTable) const
{
    if (m_aSlots.empty())
        return false;
    const Slot &rSlot = m_aSlots[iTable % kcSlots];
    return rSlot.fPending && rSlot.iTable != iTable;
}

void VmdkTableCache::markPending(uint32_t iTable)
{
    Slot &rSlot = slotOf(iTable);
    if (rSlot.iTable == iTable)
        rSlot.fPending = true;
}

// Covers every slot, so call it only once all changed entries are written, as VmdkImage::flush()
// does.
void VmdkTableCache::clearPending()
{
    for (Slot &rSlot : m_aSlots)
        rSlot.fPending = false;
}
