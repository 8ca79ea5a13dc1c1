// The grain tables of a VMDK image with a directory: read from the file when a read or a write
// needs one and only the last few kept, so that an image's memory stays flat whatever the size
// of its disk (a table of 512 entries maps 32 MiB; a 4 TiB disk has 131,072 of them).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

class VDStorage;

constexpr uint32_t VMDK_GT_ENTRIES = 512;

using VmdkTable = std::array<uint32_t, VMDK_GT_ENTRIES>;

/**
 * Whether every entry of the table points at a run of cGrainSectors inside a file of
 * cFileSectors (0 is a grain not allocated, 1 a zero grain): VERR_VD_VMDK_INVALID_HEADER if not.
 */
int vmdkCheckTable(const VmdkTable &aTable, uint64_t cGrainSectors, uint64_t cFileSectors);

class VmdkTableCache
{
public:
    /**
     * Table iTable, stored at sector uSector: the one held, or read from the storage and
     * checked with vmdkCheckTable first. The reference lasts until the next call.
     */
    int get(VDStorage &Storage, uint32_t iTable, uint32_t uSector, uint64_t cGrainSectors, uint64_t cFileSectors,
            VmdkTable **ppTable);
    /** Holds table iTable, just written as zeros, without reading it. */
    VmdkTable &putZeroed(uint32_t iTable);
    /**
     * Whether holding table iTable would give up another whose changes the file does not
     * have yet: the image writes them before it asks for iTable.
     */
    bool wouldDropPending(uint32_t iTable) const;
    /** Table iTable (held) has changes the file does not have yet. */
    void markPending(uint32_t iTable);
    /** The file has every change. */
    void clearPending();

private:
    struct Slot
    {
        uint32_t iTable = UINT32_MAX;
        bool fPending = false;
        VmdkTable aEntries{};
    };
    /** Slots taken by table index modulo their count (8 GiB of disk): a run of tables takes all. */
    static constexpr size_t kcSlots = 256;
    Slot &slotOf(uint32_t iTable);

    std::vector<Slot> m_aSlots;
};
