// QDI, the project's own image format (layout in doc/qdi-format.md): a 512-byte header, a u32
// block map, and 1 MiB data blocks appended in slots. Crash-consistent by order: a map entry
// reaches the file only after the data of its block was flushed.
#include "vd-image-open.h"

#include <rt/string.h>
#include <rt/uuid.h>

#include <zlib.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <vector>

static_assert(std::endian::native == std::endian::little, "QDI fields are stored in host order");

namespace {

constexpr uint8_t g_abQdiMagic[8] = {0x7f, 'Q', 'D', 'I', '\r', '\n', 0x1a, '\n'};
constexpr uint32_t QDI_TYPE_DYNAMIC = 1;
constexpr uint32_t QDI_TYPE_FIXED = 2;
constexpr uint32_t QDI_BLOCK_SIZE = 1024 * 1024;
constexpr uint32_t QDI_BLOCK_FREE = 0xFFFFFFFF;
constexpr uint32_t QDI_BLOCK_ZERO = 0xFFFFFFFE;
/** More map entries than this (a 4 PiB disk at 1 MiB blocks) mark a hostile header. */
constexpr uint32_t QDI_MAX_MAP_ENTRIES = UINT32_C(1) << 30;

struct QdiHeader
{
    uint8_t abMagic[8];
    uint16_t u16Major;
    uint16_t u16Minor;
    uint32_t cbHeader;
    uint32_t u32Type;
    uint32_t fFlags;
    uint32_t cbBlock;
    uint32_t cBlocks;
    uint64_t cbDisk;
    uint64_t offMap;
    uint32_t cMapEntries;
    uint32_t u32Reserved;
    RTUUIDVALUE Uuid;
    RTUUIDVALUE ParentUuid;
    char szComment[256];
    uint8_t abReserved[164];
    uint32_t u32Crc;
};
static_assert(sizeof(QdiHeader) == 512);
static_assert(offsetof(QdiHeader, Uuid) == 56 && offsetof(QdiHeader, szComment) == 88
              && offsetof(QdiHeader, u32Crc) == 508);

uint32_t headerCrc(const QdiHeader &Hdr)
{
    return uint32_t(crc32(0, reinterpret_cast<const Bytef *>(&Hdr), offsetof(QdiHeader, u32Crc)));
}

class QdiImage final : public VDImage
{
public:
    static int open(const VDOpenParams &Params, std::unique_ptr<VDImage> *ppImage);
    static int create(const VDCreateParams &Params, std::unique_ptr<VDImage> *ppImage);

    int read(uint64_t off, void *pv, size_t cb, size_t *pcbRun) override;
    VDHolding holding(uint64_t off, size_t cb, size_t *pcbRun) const override;
    int write(uint64_t off, const void *pv, size_t cb, size_t *pcbRun, uint64_t *poffBlock,
              size_t *pcbBlock) override;
    int flush() override;
    uint64_t size() const override { return m_Hdr.cbDisk; }
    unsigned imageFlags() const override
    {
        return (m_Hdr.u32Type == QDI_TYPE_FIXED ? VD_IMAGE_FLAGS_FIXED : 0)
             | (RTUuidIsNull(&m_Hdr.ParentUuid) ? 0 : VD_IMAGE_FLAGS_DIFF);
    }
    int setUuid(const RTUUIDVALUE &Uuid) override;
    int setParentUuid(const RTUUIDVALUE &Uuid, VDImage *pParent) override;
    int resize(uint64_t cbSize) override;
    int compact(const VDProgress &Progress, const VDBelow &Below) override;
    std::string describe() const override
    {
        return std::string("QDI ") + (m_Hdr.u32Type == QDI_TYPE_FIXED ? "fixed" : "dynamic") + ", comment \""
             + m_Hdr.szComment + "\"";
    }

private:
    int loadAndCheck(uint64_t cbFile, bool fHeaderOnly);
    int writeHeader();
    uint64_t blockBytes(uint32_t iBlock) const
    {
        return std::min<uint64_t>(m_Hdr.cbBlock, m_Hdr.cbDisk - uint64_t(iBlock) * m_Hdr.cbBlock);
    }
    int allocateBlock(uint32_t iBlock, const uint8_t *pbBlock);
    bool isMapSlot(uint32_t iSlot) const { return iSlot >= m_iMapSlot && iSlot < m_iMapEnd; }
    int growFixedBlocks(uint32_t cBlocksNew);
    int relocateMap(uint32_t cBlocksNew);
    int dropZeroBlocks(const VDProgress &Progress, const VDBelow &Below);
    int moveTailBlocksDown();

    QdiHeader m_Hdr = {};
    std::vector<uint32_t> m_aMap;
    std::vector<uint32_t> m_aDirty;
    uint32_t m_iNextSlot = 0;
    /** Slots in front that data never takes: the header, and the map while it sits there. */
    uint32_t m_cMetaSlots = 0;
    /** The slots of the map, [m_iMapSlot, m_iMapEnd); slot 0 while the map follows the header. */
    uint32_t m_iMapSlot = 0;
    uint32_t m_iMapEnd = 0;
};

int QdiImage::loadAndCheck(uint64_t cbFile, bool fHeaderOnly)
{
    if (cbFile < sizeof(m_Hdr))
        return VERR_VD_QDI_INVALID_HEADER;
    int rc = m_pStorage->readAt(0, &m_Hdr, sizeof(m_Hdr));
    if (RT_FAILURE(rc))
        return rc;
    if (memcmp(m_Hdr.abMagic, g_abQdiMagic, sizeof(g_abQdiMagic)) != 0)
        return VERR_VD_QDI_INVALID_SIGNATURE;
    if (m_Hdr.u16Major != 1)
        return VERR_VD_QDI_UNSUPPORTED_VERSION;
    if (m_Hdr.u32Crc != headerCrc(m_Hdr))
        return VERR_VD_QDI_INVALID_HEADER;
    // Every field is checked before it sizes anything.
    QdiHeader const &H = m_Hdr;
    if (H.cbHeader != sizeof(QdiHeader) || (H.u32Type != QDI_TYPE_DYNAMIC && H.u32Type != QDI_TYPE_FIXED)
        || H.fFlags != 0 || H.cbBlock < 4096 || H.cbBlock > 64 * QDI_BLOCK_SIZE || !std::has_single_bit(H.cbBlock)
        || H.cbDisk % 512 != 0 || (H.offMap != sizeof(QdiHeader) && (H.offMap % H.cbBlock != 0 || H.offMap == 0))
        || H.cMapEntries > QDI_MAX_MAP_ENTRIES
        || H.cBlocks > H.cMapEntries || (H.cbDisk + H.cbBlock - 1) / H.cbBlock != H.cBlocks
        || memchr(H.szComment, '\0', sizeof(H.szComment)) == nullptr)
        return VERR_VD_QDI_INVALID_HEADER;
    if (H.offMap > cbFile || cbFile / H.cbBlock >= QDI_BLOCK_ZERO)
        return VERR_VD_QDI_INVALID_HEADER; // a map past the end, or slots beyond the entries' range
    uint64_t const cbMeta = H.offMap + uint64_t(H.cMapEntries) * 4;
    if (cbMeta > cbFile)
        return VERR_VD_QDI_INVALID_HEADER; // truncated map
    // A map moved to the end by a resize takes its own slots; only the header stays in front.
    m_iMapSlot = uint32_t(H.offMap / H.cbBlock);
    m_iMapEnd = uint32_t((cbMeta + H.cbBlock - 1) / H.cbBlock);
    m_cMetaSlots = H.offMap == sizeof(QdiHeader) ? m_iMapEnd : 1;
    if (fHeaderOnly)
        return VINF_SUCCESS;

    m_aMap.resize(H.cBlocks);
    rc = m_pStorage->readAt(H.offMap, m_aMap.data(), m_aMap.size() * 4);
    if (RT_FAILURE(rc))
        return rc == VERR_EOF ? VERR_VD_QDI_INVALID_HEADER : rc;
    uint32_t iNext = m_iMapEnd;
    std::vector<uint32_t> aSlots;
    for (uint32_t uEntry : m_aMap)
    {
        if (uEntry == QDI_BLOCK_FREE || uEntry == QDI_BLOCK_ZERO)
            continue;
        if (uEntry < m_cMetaSlots || isMapSlot(uEntry) || (uint64_t(uEntry) + 1) * H.cbBlock > cbFile)
            return VERR_VD_QDI_INVALID_HEADER;
        aSlots.push_back(uEntry);
        iNext = std::max(iNext, uEntry + 1);
    }
    // Two blocks in one slot would make writes to one show up in the other.
    std::sort(aSlots.begin(), aSlots.end());
    if (std::adjacent_find(aSlots.begin(), aSlots.end()) != aSlots.end())
        return VERR_VD_QDI_INVALID_HEADER;
    m_iNextSlot = iNext;
    return VINF_SUCCESS;
}

int QdiImage::open(const VDOpenParams &Params, std::unique_ptr<VDImage> *ppImage)
{
    std::unique_ptr<QdiImage> pImage(new QdiImage());
    int rc = vdOpenImageStorage(Params, &pImage->m_pStorage);
    if (RT_FAILURE(rc))
        return rc;
    uint64_t cbFile = 0;
    rc = pImage->m_pStorage->getSize(&cbFile);
    if (RT_SUCCESS(rc))
        rc = pImage->loadAndCheck(cbFile, (Params.fOpen & VD_OPEN_FLAGS_INFO) != 0);
    if (RT_FAILURE(rc))
        return rc;
    pImage->m_Uuid = pImage->m_Hdr.Uuid;
    pImage->m_ParentUuid = pImage->m_Hdr.ParentUuid;
    // Read forward only: the map must come before the data and the blocks lie in disk order.
    if ((Params.fOpen & VD_OPEN_FLAGS_SEQUENTIAL) && !(Params.fOpen & VD_OPEN_FLAGS_INFO))
    {
        if (pImage->m_Hdr.offMap != sizeof(QdiHeader))
            return VERR_NOT_SUPPORTED;
        uint32_t uLast = 0;
        for (uint32_t uEntry : pImage->m_aMap)
        {
            if (uEntry == QDI_BLOCK_FREE || uEntry == QDI_BLOCK_ZERO)
                continue;
            if (uEntry < uLast)
                return VERR_NOT_SUPPORTED;
            uLast = uEntry;
        }
    }

    // Slots past the last referenced one were appended before a crash and never mapped. Only an
    // open that holds the lock may drop them: a running machine may own them otherwise.
    bool const fLocked = !(Params.fOpen & (VD_OPEN_FLAGS_READONLY | VD_OPEN_FLAGS_INFO | VD_OPEN_FLAGS_SHAREABLE));
    uint64_t const cbUsed = uint64_t(pImage->m_iNextSlot) * pImage->m_Hdr.cbBlock;
    if (fLocked && pImage->m_Hdr.u32Type == QDI_TYPE_DYNAMIC && cbFile > cbUsed)
    {
        rc = pImage->m_pStorage->setSize(cbUsed);
        if (RT_FAILURE(rc))
            return rc;
    }
    *ppImage = std::move(pImage);
    return VINF_SUCCESS;
}

int QdiImage::create(const VDCreateParams &Params, std::unique_ptr<VDImage> *ppImage)
{
    if (Params.pszComment && strlen(Params.pszComment) > 255)
        return VERR_VD_QDI_COMMENT_TOO_LONG;
    if (Params.cbSize % 512 != 0 || Params.cbSize / QDI_BLOCK_SIZE >= QDI_MAX_MAP_ENTRIES)
        return VERR_VD_INVALID_SIZE;
    if (Params.fOpen & VD_OPEN_FLAGS_SEQUENTIAL)
        return VERR_NOT_SUPPORTED; // the map is written behind the data

    std::unique_ptr<QdiImage> pImage(new QdiImage());
    QdiHeader &H = pImage->m_Hdr;
    memcpy(H.abMagic, g_abQdiMagic, sizeof(H.abMagic));
    H.u16Major = 1;
    H.u16Minor = 0;
    H.cbHeader = sizeof(QdiHeader);
    bool const fFixed = (Params.uImageFlags & VD_IMAGE_FLAGS_FIXED) != 0;
    H.u32Type = fFixed ? QDI_TYPE_FIXED : QDI_TYPE_DYNAMIC;
    H.cbBlock = QDI_BLOCK_SIZE;
    H.cbDisk = Params.cbSize;
    H.cBlocks = uint32_t((Params.cbSize + QDI_BLOCK_SIZE - 1) / QDI_BLOCK_SIZE);
    H.offMap = sizeof(QdiHeader);
    // The header and the map take whole slots; the map fills them, leaving room to grow.
    pImage->m_cMetaSlots = uint32_t((sizeof(QdiHeader) + uint64_t(H.cBlocks) * 4 + QDI_BLOCK_SIZE - 1) / QDI_BLOCK_SIZE);
    H.cMapEntries = uint32_t((uint64_t(pImage->m_cMetaSlots) * QDI_BLOCK_SIZE - sizeof(QdiHeader)) / 4);
    pImage->m_iMapEnd = pImage->m_cMetaSlots;
    H.Uuid = Params.Uuid;
    H.ParentUuid = Params.ParentUuid;
    if (Params.pszComment)
        RTStrCopy(H.szComment, sizeof(H.szComment), Params.pszComment);
    H.u32Crc = headerCrc(H);
    pImage->m_Uuid = H.Uuid;
    pImage->m_ParentUuid = H.ParentUuid;

    int rc = vdCreateImageStorage(Params, &pImage->m_pStorage);
    if (RT_FAILURE(rc))
        return rc;
    std::vector<uint32_t> aMapFile(H.cMapEntries, QDI_BLOCK_FREE);
    pImage->m_aMap.assign(H.cBlocks, QDI_BLOCK_FREE);
    if (fFixed)
        for (uint32_t i = 0; i < H.cBlocks; i++)
            pImage->m_aMap[i] = aMapFile[i] = pImage->m_cMetaSlots + i;
    pImage->m_iNextSlot = pImage->m_cMetaSlots + (fFixed ? H.cBlocks : 0);

    rc = pImage->m_pStorage->writeAt(0, &H, sizeof(H));
    if (RT_SUCCESS(rc))
        rc = pImage->m_pStorage->writeAt(H.offMap, aMapFile.data(), aMapFile.size() * 4);
    if (RT_SUCCESS(rc))
        rc = Params.Progress.report(0);
    // Fixed images get their blocks now, in steps that report progress and can be cancelled.
    uint64_t const offData = uint64_t(pImage->m_cMetaSlots) * QDI_BLOCK_SIZE;
    uint64_t const cbData = fFixed ? uint64_t(H.cBlocks) * QDI_BLOCK_SIZE : 0;
    uint64_t const cbStep = 64 * uint64_t(QDI_BLOCK_SIZE);
    for (uint64_t offDone = 0; RT_SUCCESS(rc) && offDone < cbData; offDone += cbStep)
    {
        rc = pImage->m_pStorage->allocate(offData + offDone, std::min(cbStep, cbData - offDone));
        if (RT_SUCCESS(rc))
            rc = Params.Progress.report(unsigned((offDone + std::min(cbStep, cbData - offDone)) * 99 / cbData));
    }
    if (RT_SUCCESS(rc))
        rc = pImage->m_pStorage->flush();
    if (RT_SUCCESS(rc))
        rc = Params.Progress.report(100);
    if (RT_FAILURE(rc))
    {
        vdAbandonCreated(Params, pImage->m_pStorage);
        return rc;
    }
    *ppImage = std::move(pImage);
    return VINF_SUCCESS;
}

int QdiImage::read(uint64_t off, void *pv, size_t cb, size_t *pcbRun)
{
    if (m_aMap.empty() && m_Hdr.cBlocks != 0)
        return VERR_VD_INVALID_STATE; // information-only open
    uint32_t const iBlock = uint32_t(off / m_Hdr.cbBlock);
    uint64_t const offIn = off % m_Hdr.cbBlock;
    size_t const cbRun = size_t(std::min<uint64_t>(cb, m_Hdr.cbBlock - offIn));
    *pcbRun = cbRun;
    uint32_t const uEntry = m_aMap[iBlock];
    if (uEntry == QDI_BLOCK_FREE)
        return VERR_VD_BLOCK_FREE;
    if (uEntry == QDI_BLOCK_ZERO)
    {
        memset(pv, 0, cbRun);
        return VINF_SUCCESS;
    }
    return m_pStorage->readAt(uint64_t(uEntry) * m_Hdr.cbBlock + offIn, pv, cbRun);
}

VDHolding QdiImage::holding(uint64_t off, size_t cb, size_t *pcbRun) const
{
    uint64_t const offIn = off % m_Hdr.cbBlock;
    *pcbRun = size_t(std::min<uint64_t>(cb, m_Hdr.cbBlock - offIn));
    if (m_aMap.empty())
        return VDHolding::Data; // information-only open: reads fail, as they should
    uint32_t const uEntry = m_aMap[uint32_t(off / m_Hdr.cbBlock)];
    return uEntry == QDI_BLOCK_FREE ? VDHolding::Free : uEntry == QDI_BLOCK_ZERO ? VDHolding::Zero : VDHolding::Data;
}

int QdiImage::allocateBlock(uint32_t iBlock, const uint8_t *pbBlock)
{
    uint32_t const iSlot = m_iNextSlot;
    if (iSlot >= QDI_BLOCK_ZERO)
        return VERR_DISK_FULL;
    int const rc = m_pStorage->writeAt(uint64_t(iSlot) * m_Hdr.cbBlock, pbBlock, m_Hdr.cbBlock);
    if (RT_FAILURE(rc))
        return rc;
    m_iNextSlot++;
    m_aMap[iBlock] = iSlot;
    m_aDirty.push_back(iBlock);
    return VINF_SUCCESS;
}

int QdiImage::write(uint64_t off, const void *pv, size_t cb, size_t *pcbRun, uint64_t *poffBlock, size_t *pcbBlock)
{
    if (m_aMap.empty() && m_Hdr.cBlocks != 0)
        return VERR_VD_INVALID_STATE;
    uint32_t const iBlock = uint32_t(off / m_Hdr.cbBlock);
    uint64_t const offIn = off % m_Hdr.cbBlock;
    size_t const cbRun = size_t(std::min<uint64_t>(cb, m_Hdr.cbBlock - offIn));
    *pcbRun = cbRun;
    uint32_t const uEntry = m_aMap[iBlock];
    if (uEntry != QDI_BLOCK_FREE && uEntry != QDI_BLOCK_ZERO)
        return m_pStorage->writeAt(uint64_t(uEntry) * m_Hdr.cbBlock + offIn, pv, cbRun);

    uint64_t const cbBlock = blockBytes(iBlock);
    if (uEntry == QDI_BLOCK_FREE && (offIn != 0 || cbRun < cbBlock))
    {
        *poffBlock = uint64_t(iBlock) * m_Hdr.cbBlock;
        *pcbBlock = size_t(cbBlock);
        return VERR_VD_BLOCK_FREE;
    }
    // A whole block, or part of a block that reads as zeros: the slot is written in full.
    std::vector<uint8_t> abBlock(m_Hdr.cbBlock, 0);
    memcpy(&abBlock[offIn], pv, cbRun);
    return allocateBlock(iBlock, abBlock.data());
}

int QdiImage::flush()
{
    if (m_aDirty.empty())
        return m_pStorage->flush();
    // The data first, then the map entries that point at it.
    int rc = m_pStorage->flush();
    if (RT_FAILURE(rc))
        return rc;
    std::sort(m_aDirty.begin(), m_aDirty.end());
    for (size_t i = 0; i < m_aDirty.size();)
    {
        size_t j = i + 1;
        while (j < m_aDirty.size() && m_aDirty[j] == m_aDirty[j - 1] + 1)
            j++;
        uint32_t const iFirst = m_aDirty[i];
        rc = m_pStorage->writeAt(m_Hdr.offMap + uint64_t(iFirst) * 4, &m_aMap[iFirst], (j - i) * 4);
        if (RT_FAILURE(rc))
            return rc;
        i = j;
    }
    m_aDirty.clear();
    return m_pStorage->flush();
}

int QdiImage::writeHeader()
{
    m_Hdr.u32Crc = headerCrc(m_Hdr);
    int const rc = m_pStorage->writeAt(0, &m_Hdr, sizeof(m_Hdr));
    return RT_SUCCESS(rc) ? m_pStorage->flush() : rc;
}

int QdiImage::setUuid(const RTUUIDVALUE &Uuid)
{
    m_Hdr.Uuid = m_Uuid = Uuid;
    return writeHeader();
}

int QdiImage::setParentUuid(const RTUUIDVALUE &Uuid, VDImage *)
{
    m_Hdr.ParentUuid = m_ParentUuid = Uuid;
    return writeHeader();
}

int QdiImage::resize(uint64_t cbSize)
{
    // Divided without rounding up first: the API passes a negative size on as 2^64-1.
    uint64_t const cBlocks = cbSize / m_Hdr.cbBlock + (cbSize % m_Hdr.cbBlock != 0);
    if (cbSize % 512 != 0 || cBlocks >= QDI_MAX_MAP_ENTRIES)
        return VERR_VD_INVALID_SIZE;
    if (cbSize < m_Hdr.cbDisk)
        return VERR_NOT_SUPPORTED; // the guest's file systems would lose their tail
    if (cbSize == m_Hdr.cbDisk)
        return VINF_SUCCESS;
    int rc = flush();
    if (RT_FAILURE(rc))
        return rc;
    if (cBlocks > m_Hdr.cMapEntries)
        rc = relocateMap(uint32_t(cBlocks));
    else if (m_Hdr.u32Type == QDI_TYPE_FIXED)
        rc = growFixedBlocks(uint32_t(cBlocks));
    else
        m_aMap.resize(size_t(cBlocks), QDI_BLOCK_FREE); // the map on file already holds free entries
    if (RT_FAILURE(rc))
        return rc;
    // The header switches last: until then the file still describes the old disk.
    m_Hdr.cBlocks = uint32_t(cBlocks);
    m_Hdr.cbDisk = cbSize;
    return writeHeader();
}

/** Appends and maps preallocated slots for the new blocks of a fixed image (map entries on flush). */
int QdiImage::growFixedBlocks(uint32_t cBlocksNew)
{
    uint32_t const cOld = uint32_t(m_aMap.size());
    if (uint64_t(m_iNextSlot) + (cBlocksNew - cOld) >= QDI_BLOCK_ZERO)
        return VERR_DISK_FULL;
    int rc = m_pStorage->allocate(uint64_t(m_iNextSlot) * m_Hdr.cbBlock, uint64_t(cBlocksNew - cOld) * m_Hdr.cbBlock);
    if (RT_FAILURE(rc))
        return rc;
    m_aMap.resize(cBlocksNew);
    for (uint32_t i = cOld; i < cBlocksNew; i++)
    {
        m_aMap[i] = m_iNextSlot++;
        m_aDirty.push_back(i);
    }
    return flush();
}

/**
 * Writes a larger map in new slots at the end (with a fixed image's new blocks after it); the
 * header, written by the caller, then switches to it. A crash before that leaves the old image.
 */
int QdiImage::relocateMap(uint32_t cBlocksNew)
{
    uint64_t const cbMap = uint64_t(cBlocksNew) * 4;
    uint32_t const cMapSlots = uint32_t((cbMap + m_Hdr.cbBlock - 1) / m_Hdr.cbBlock);
    uint32_t const iMapSlot = m_iNextSlot;
    uint32_t const cMapEntries = uint32_t(uint64_t(cMapSlots) * m_Hdr.cbBlock / 4);
    uint32_t const iSavedNext = m_iNextSlot;
    size_t const cOld = m_aMap.size();
    m_iNextSlot = iMapSlot + cMapSlots;
    int rc = VINF_SUCCESS;
    if (m_Hdr.u32Type == QDI_TYPE_FIXED)
    {
        rc = m_pStorage->allocate(uint64_t(m_iNextSlot) * m_Hdr.cbBlock, uint64_t(cBlocksNew - cOld) * m_Hdr.cbBlock);
        m_aMap.resize(cBlocksNew);
        for (size_t i = cOld; i < cBlocksNew; i++)
            m_aMap[i] = m_iNextSlot++;
    }
    else
        m_aMap.resize(cBlocksNew, QDI_BLOCK_FREE);
    std::vector<uint32_t> aMapFile(cMapEntries, QDI_BLOCK_FREE);
    std::copy(m_aMap.begin(), m_aMap.end(), aMapFile.begin());
    uint64_t const offMap = uint64_t(iMapSlot) * m_Hdr.cbBlock;
    if (RT_SUCCESS(rc))
        rc = m_pStorage->writeAt(offMap, aMapFile.data(), aMapFile.size() * 4);
    if (RT_SUCCESS(rc))
        rc = m_pStorage->flush();
    if (RT_FAILURE(rc))
    {
        m_aMap.resize(cOld);
        m_iNextSlot = iSavedNext;
        return rc;
    }
    if (m_Hdr.offMap == sizeof(QdiHeader))
        m_cMetaSlots = 1; // the old map's slots are now unreferenced, for compaction to reuse
    m_Hdr.offMap = offMap;
    m_Hdr.cMapEntries = cMapEntries;
    m_iMapSlot = iMapSlot;
    m_iMapEnd = iMapSlot + cMapSlots;
    return VINF_SUCCESS;
}

int QdiImage::compact(const VDProgress &Progress, const VDBelow &Below)
{
    // A fixed image would turn dynamic, and shareable writers rely on fixed images never growing.
    if (m_Hdr.u32Type == QDI_TYPE_FIXED)
        return VERR_NOT_SUPPORTED;
    if (m_aMap.empty() && m_Hdr.cBlocks != 0)
        return VERR_VD_INVALID_STATE;
    int rc = flush();
    if (RT_SUCCESS(rc))
        rc = dropZeroBlocks(Progress, Below);
    if (RT_SUCCESS(rc))
        rc = moveTailBlocksDown();
    return rc;
}

/** Unmaps every all-zero block; the map reaches the file at the flush that ends this. */
int QdiImage::dropZeroBlocks(const VDProgress &Progress, const VDBelow &Below)
{
    std::vector<uint8_t> abBlock(m_Hdr.cbBlock);
    for (uint32_t iBlock = 0; iBlock < m_aMap.size(); iBlock++)
    {
        uint32_t const uEntry = m_aMap[iBlock];
        if (uEntry != QDI_BLOCK_FREE && uEntry != QDI_BLOCK_ZERO)
        {
            size_t const cb = size_t(blockBytes(iBlock));
            int const rc = m_pStorage->readAt(uint64_t(uEntry) * m_Hdr.cbBlock, abBlock.data(), cb);
            if (RT_FAILURE(rc))
                return rc;
            if (std::all_of(abBlock.begin(), abBlock.begin() + long(cb), [](uint8_t b) { return b == 0; }))
            {
                // Unallocated would show the parent's data through; a zero entry keeps the zeros.
                m_aMap[iBlock] = Below.holdsData(uint64_t(iBlock) * m_Hdr.cbBlock, cb) ? QDI_BLOCK_ZERO
                                                                                          : QDI_BLOCK_FREE;
                m_aDirty.push_back(iBlock);
            }
        }
        int const rc = Progress.report(unsigned(uint64_t(iBlock + 1) * 90 / m_aMap.size()));
        if (RT_FAILURE(rc))
            return rc; // nothing on file changed yet: the map entries are written at the flush
    }
    return flush();
}

/**
 * Copies the blocks of the last slots into the free slots below them, flushes, re-points the
 * map, flushes, and only then cuts the file: a crash leaves either copy referenced.
 */
int QdiImage::moveTailBlocksDown()
{
    std::vector<uint32_t> aOwner(m_iNextSlot, QDI_BLOCK_FREE);
    for (uint32_t iBlock = 0; iBlock < m_aMap.size(); iBlock++)
        if (m_aMap[iBlock] != QDI_BLOCK_FREE && m_aMap[iBlock] != QDI_BLOCK_ZERO)
            aOwner[m_aMap[iBlock]] = iBlock;
    auto isFree = [&](uint32_t iSlot) {
        return iSlot >= m_cMetaSlots && !isMapSlot(iSlot) && aOwner[iSlot] == QDI_BLOCK_FREE;
    };
    std::vector<uint8_t> abBlock(m_Hdr.cbBlock);
    std::vector<std::pair<uint32_t, uint32_t>> aMoves; // block, new slot
    uint32_t iLow = 0, iHigh = m_iNextSlot;
    for (;;)
    {
        while (iLow < iHigh && !isFree(iLow))
            iLow++;
        while (iHigh > iLow && aOwner[iHigh - 1] == QDI_BLOCK_FREE)
            iHigh--;
        if (iLow >= iHigh)
            break;
        uint32_t const iSrc = iHigh - 1;
        int rc = m_pStorage->readAt(uint64_t(iSrc) * m_Hdr.cbBlock, abBlock.data(), m_Hdr.cbBlock);
        if (RT_SUCCESS(rc))
            rc = m_pStorage->writeAt(uint64_t(iLow) * m_Hdr.cbBlock, abBlock.data(), m_Hdr.cbBlock);
        if (RT_FAILURE(rc))
            return rc;
        aMoves.emplace_back(aOwner[iSrc], iLow);
        aOwner[iLow] = aOwner[iSrc];
        aOwner[iSrc] = QDI_BLOCK_FREE;
    }
    int rc = m_pStorage->flush();
    if (RT_FAILURE(rc))
        return rc;
    for (auto [iBlock, iSlot] : aMoves)
    {
        m_aMap[iBlock] = iSlot;
        m_aDirty.push_back(iBlock);
    }
    rc = flush();
    if (RT_FAILURE(rc))
        return rc;
    uint32_t iEnd = std::max(m_cMetaSlots, m_iMapEnd);
    for (uint32_t iSlot = iEnd; iSlot < m_iNextSlot; iSlot++)
        if (aOwner[iSlot] != QDI_BLOCK_FREE)
            iEnd = iSlot + 1;
    rc = m_pStorage->setSize(uint64_t(iEnd) * m_Hdr.cbBlock);
    if (RT_SUCCESS(rc))
        m_iNextSlot = iEnd;
    return rc;
}

int qdiProbe(VDStorage &Storage, uint64_t cbFile, VDTYPE *penmType)
{
    uint8_t abMagic[8];
    if (cbFile < sizeof(QdiHeader) || RT_FAILURE(Storage.readAt(0, abMagic, sizeof(abMagic)))
        || memcmp(abMagic, g_abQdiMagic, sizeof(abMagic)) != 0)
        return VERR_VD_QDI_INVALID_SIGNATURE;
    *penmType = VDTYPE_HDD;
    return VINF_SUCCESS;
}

const VDFILEEXTENSION g_aQdiExtensions[] = {{"qdi", VDTYPE_HDD}, {nullptr, VDTYPE_INVALID}};

} // namespace

const VDBackend g_VDBackendQdi = {"QDI",
                                  VD_CAP_UUID | VD_CAP_CREATE_FIXED | VD_CAP_CREATE_DYNAMIC | VD_CAP_DIFF | VD_CAP_FILE,
                                  g_aQdiExtensions,
                                  nullptr,
                                  qdiProbe,
                                  QdiImage::open,
                                  QdiImage::create,
                                  nullptr};
