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

    QdiHeader m_Hdr = {};
    std::vector<uint32_t> m_aMap;
    std::vector<uint32_t> m_aDirty;
    uint32_t m_iNextSlot = 0;
    uint32_t m_cMetaSlots = 0;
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
        || H.cbDisk % 512 != 0 || H.offMap != sizeof(QdiHeader) || H.cMapEntries > QDI_MAX_MAP_ENTRIES
        || H.cBlocks > H.cMapEntries || (H.cbDisk + H.cbBlock - 1) / H.cbBlock != H.cBlocks
        || memchr(H.szComment, '\0', sizeof(H.szComment)) == nullptr)
        return VERR_VD_QDI_INVALID_HEADER;
    uint64_t const cbMeta = H.offMap + uint64_t(H.cMapEntries) * 4;
    if (cbMeta > cbFile)
        return VERR_VD_QDI_INVALID_HEADER; // truncated map
    m_cMetaSlots = uint32_t((cbMeta + H.cbBlock - 1) / H.cbBlock);
    if (fHeaderOnly)
        return VINF_SUCCESS;

    m_aMap.resize(H.cBlocks);
    rc = m_pStorage->readAt(H.offMap, m_aMap.data(), m_aMap.size() * 4);
    if (RT_FAILURE(rc))
        return rc == VERR_EOF ? VERR_VD_QDI_INVALID_HEADER : rc;
    uint32_t iNext = m_cMetaSlots;
    std::vector<uint32_t> aSlots;
    for (uint32_t uEntry : m_aMap)
    {
        if (uEntry == QDI_BLOCK_FREE || uEntry == QDI_BLOCK_ZERO)
            continue;
        if (uEntry < m_cMetaSlots || (uint64_t(uEntry) + 1) * H.cbBlock > cbFile)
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
    if (cbSize % 512 != 0 || cbSize < m_Hdr.cbDisk)
        return VERR_VD_INVALID_SIZE;
    uint64_t const cBlocks = (cbSize + m_Hdr.cbBlock - 1) / m_Hdr.cbBlock;
    if (cBlocks > m_Hdr.cMapEntries || m_Hdr.u32Type != QDI_TYPE_DYNAMIC)
        return VERR_NOT_SUPPORTED; // the map would have to move
    int rc = flush();
    if (RT_FAILURE(rc))
        return rc;
    m_aMap.resize(size_t(cBlocks), QDI_BLOCK_FREE);
    m_Hdr.cBlocks = uint32_t(cBlocks);
    m_Hdr.cbDisk = cbSize;
    return writeHeader();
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
