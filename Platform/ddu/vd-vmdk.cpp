// VMDK: monolithic sparse images (bases and diffs) and stream-optimized ones (read with random
// access; written as new images strictly forward). 64 KiB grains, 512-entry grain tables kept
// in the same crash order as QDI's map: table entries reach the file after their grains' data.
// UUIDs live in disk-database keys of our own; other tools follow chains through CID,
// parentCID and parentFileNameHint, which re-pointing rewrites together.
#include "vd-image-open.h"
#include "vd-vmdk-descriptor.h"
#include "vd-vmdk-grains.h"
#include "vd-vmdk-tables.h"

#include <rt/path.h>
#include <rt/rand.h>
#include <rt/string.h>
#include <rt/uuid.h>

#include <zlib.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <vector>

namespace {

constexpr uint32_t VMDK_MAGIC = 0x564d444b; // "KDMV"
constexpr uint32_t VMDK_FLAG_NL_TEST = 0x1;
constexpr uint32_t VMDK_FLAG_RGD = 0x2;
constexpr uint32_t VMDK_FLAG_COMPRESSED = 0x10000;
constexpr uint32_t VMDK_FLAG_MARKERS = 0x20000;
constexpr uint64_t VMDK_GD_AT_END = ~UINT64_C(0);
constexpr uint64_t VMDK_GRAIN_SECTORS = 128;
constexpr uint64_t VMDK_DESC_SECTORS = 20;
constexpr uint32_t VMDK_MARKER_EOS = 0, VMDK_MARKER_GT = 1, VMDK_MARKER_GD = 2, VMDK_MARKER_FOOTER = 3;
/** Limits that keep a hostile header from sizing a huge allocation. */
constexpr uint64_t VMDK_MAX_GD_ENTRIES = UINT64_C(1) << 20;
constexpr uint64_t VMDK_MAX_SECTORS = UINT64_C(1) << 40;
const char g_szKeyImageUuid[] = "ddb.quil.uuid.image";
const char g_szKeyParentUuid[] = "ddb.quil.uuid.parent";

#pragma pack(push, 1)
struct SparseExtentHeader
{
    uint32_t magicNumber;
    uint32_t version;
    uint32_t flags;
    uint64_t capacity;
    uint64_t grainSize;
    uint64_t descriptorOffset;
    uint64_t descriptorSize;
    uint32_t numGTEsPerGT;
    uint64_t rgdOffset;
    uint64_t gdOffset;
    uint64_t overHead;
    uint8_t uncleanShutdown;
    char singleEndLineChar;
    char nonEndLineChar;
    char doubleEndLineChar1;
    char doubleEndLineChar2;
    uint16_t compressAlgorithm;
    uint8_t pad[433];
};
struct Marker
{
    uint64_t uValue; ///< sectors of metadata, or the grain's first sector
    uint32_t cbSize; ///< compressed bytes of a grain, 0 for metadata markers
    uint32_t uType;  ///< metadata marker type (only when cbSize is 0)
};
#pragma pack(pop)
static_assert(sizeof(SparseExtentHeader) == 512);
static_assert(sizeof(Marker) == 16);

uint64_t sectorsFor(uint64_t cb)
{
    return (cb + 511) / 512;
}

std::string cidText(uint32_t uCid)
{
    char sz[16];
    snprintf(sz, sizeof(sz), "%08x", uCid);
    return sz;
}

class VmdkImage final : public VDImage
{
public:
    static int open(const VDOpenParams &Params, std::unique_ptr<VDImage> *ppImage);
    static int create(const VDCreateParams &Params, std::unique_ptr<VDImage> *ppImage);

    int read(uint64_t off, void *pv, size_t cb, size_t *pcbRun) override;
    VDHolding holding(uint64_t off, size_t cb, size_t *pcbRun) const override;
    int write(uint64_t off, const void *pv, size_t cb, size_t *pcbRun, uint64_t *poffBlock,
              size_t *pcbBlock) override;
    int flush() override;
    int finish() override;
    uint64_t size() const override { return m_Hdr.capacity * 512; }
    unsigned imageFlags() const override
    {
        return (m_fStream ? VD_VMDK_IMAGE_FLAGS_STREAM_OPTIMIZED : 0)
             | (RTUuidIsNull(&m_ParentUuid) ? 0 : VD_IMAGE_FLAGS_DIFF);
    }
    int setUuid(const RTUUIDVALUE &Uuid) override;
    int setParentUuid(const RTUUIDVALUE &Uuid, VDImage *pParent) override;
    std::string describe() const override
    {
        const std::string *pType = m_Desc.get("createType");
        return "VMDK " + (pType ? *pType : std::string("?")) + ", CID " + cidText(m_uCid);
    }

private:
    int loadHeader(uint64_t cbFile, const VDErrorSink &Err);
    int loadDirectory(uint64_t cbFile, uint64_t offGd, std::vector<uint32_t> *paDir, bool *pfInDiskOrder);
    uint64_t cTableGrainSectors() const { return m_fStream ? 1 : m_Hdr.grainSize; }
    int tableOf(uint32_t iTable, VmdkTable **ppTable);
    int entryOf(uint64_t iGrain, uint32_t *puEntry);
    int writeDescriptor();
    void setUuidKey(const char *pszKey, const RTUUIDVALUE &Uuid);
    void pointAtParent(const RTUUIDVALUE &Uuid, VDImage *pParent);
    uint64_t cbGrain() const { return m_Hdr.grainSize * 512; }
    int readStreamGrain(uint64_t iGrain, uint32_t uSector);
    int readForward(uint64_t off, void *pv, size_t cbRun);
    int peekGrainMarker();
    int allocTable(uint32_t iTable, VmdkTable **ppTable);
    int emitGrain();
    int writeGrains(bool fWait);
    int emitTablesBelow(uint64_t iTableLimit);
    int writeMarker(uint64_t uValue, uint32_t uType);

    SparseExtentHeader m_Hdr = {};
    VmdkDescriptor m_Desc;
    uint32_t m_uCid = 0;
    bool m_fStream = false;
    /** Stream-optimized image being written: only forward writes. */
    bool m_fStreamWrite = false;
    std::vector<uint32_t> m_aDir, m_aRDir;
    /** The tables of reads and sparse writes, read when needed. */
    VmdkTableCache m_Tables;
    /** Stream writes: table m_iTablesEmitted, the only one grains are still entered in. */
    VmdkTable m_aStreamTable{};
    /** Table entries the file does not have yet, written by the next flush. */
    struct DirtyEntry
    {
        uint32_t iTable, iEntry, uSector;
    };
    std::vector<DirtyEntry> m_aDirtyEntries;
    std::vector<uint32_t> m_aDirtyDir;
    uint64_t m_offNextSector = 0;
    // Decompressed grain cache (stream reads).
    std::vector<uint8_t> m_abGrain;
    std::vector<uint8_t> m_abCompressed;
    uint64_t m_iGrainCached = UINT64_MAX;
    // Stream writes: the grain being gathered (m_iGrainCached), of which the first
    // m_cbGrainSet bytes have been written or zeroed (the rest holds no defined value), and the
    // compressor that has the grains gathered before it.
    std::unique_ptr<VmdkGrain> m_pGrain;
    size_t m_cbGrainSet = 0;
    bool m_fGrainDirty = false;
    std::unique_ptr<VmdkGrainCompressor> m_pCompressor;
    uint64_t m_iTablesEmitted = 0;
    /** Stream-optimized image read forward only (open flags 0x41): the markers in file order. */
    bool m_fForwardRead = false;
    uint64_t m_cbFile = 0;
    uint64_t m_offStream = 0;   ///< sector of the next marker not yet consumed
    uint64_t m_offReadPos = 0;  ///< the disk offset reads must not go below
    uint64_t m_iPeekGrain = UINT64_MAX - 1; ///< grain of the marker at m_offStream; UINT64_MAX at the end
    uint64_t m_iLastGrain = UINT64_MAX;     ///< the last grain passed, for the order check
    uint32_t m_cbPeekCompressed = 0;
    uint8_t m_abPeekSector[512] = {};
};
constexpr uint64_t VMDK_PEEK_NONE = UINT64_MAX - 1;

int VmdkImage::loadHeader(uint64_t cbFile, const VDErrorSink &Err)
{
    if (cbFile < 512)
        return VERR_VD_VMDK_INVALID_HEADER;
    int rc = m_pStorage->readAt(0, &m_Hdr, sizeof(m_Hdr));
    if (RT_FAILURE(rc))
        return rc;
    if (m_Hdr.magicNumber != VMDK_MAGIC)
        return VERR_VD_VMDK_INVALID_HEADER;
    if (m_Hdr.version < 1 || m_Hdr.version > 3)
        return VERR_VD_VMDK_UNSUPPORTED_VERSION;
    m_fStream = (m_Hdr.flags & VMDK_FLAG_COMPRESSED) != 0;
    // A stream-optimized image written forward keeps its directory in the footer.
    if (m_fStream && m_Hdr.gdOffset == VMDK_GD_AT_END && !m_fForwardRead)
    {
        if (cbFile < 2048)
            return VERR_VD_VMDK_INVALID_HEADER;
        SparseExtentHeader Footer;
        rc = m_pStorage->readAt((cbFile & ~UINT64_C(511)) - 1024, &Footer, sizeof(Footer));
        if (RT_FAILURE(rc))
            return rc;
        if (Footer.magicNumber != VMDK_MAGIC || Footer.gdOffset == VMDK_GD_AT_END)
            return VERR_VD_VMDK_INVALID_HEADER;
        m_Hdr.gdOffset = Footer.gdOffset;
    }
    uint64_t const cFileSectors = cbFile / 512;
    SparseExtentHeader const &H = m_Hdr;
    if (H.capacity == 0 || H.capacity > VMDK_MAX_SECTORS || H.grainSize < 8 || H.grainSize > 2048
        || !std::has_single_bit(H.grainSize) || H.numGTEsPerGT != VMDK_GT_ENTRIES || H.descriptorOffset == 0
        || H.descriptorSize == 0 || H.descriptorSize > 2048 || H.descriptorOffset > cFileSectors
        || H.descriptorSize > cFileSectors - H.descriptorOffset || (m_fStream && H.compressAlgorithm != 1))
        return VERR_VD_VMDK_INVALID_HEADER;
    uint64_t const cGrains = (H.capacity + H.grainSize - 1) / H.grainSize;
    uint64_t const cDirEntries = (cGrains + VMDK_GT_ENTRIES - 1) / VMDK_GT_ENTRIES;
    if (cDirEntries > VMDK_MAX_GD_ENTRIES)
        return VERR_VD_VMDK_INVALID_HEADER;

    std::vector<char> achDesc(size_t(H.descriptorSize * 512));
    rc = m_pStorage->readAt(H.descriptorOffset * 512, achDesc.data(), achDesc.size());
    if (RT_FAILURE(rc))
        return rc;
    if (!m_Desc.parse(achDesc.data(), achDesc.size()))
        return VERR_VD_VMDK_INVALID_HEADER;
    const std::string *pType = m_Desc.get("createType");
    if (!pType || (*pType != "monolithicSparse" && *pType != "streamOptimized") || m_Desc.extents().size() != 1
        || m_Desc.extents()[0].strType != "SPARSE")
        return VD_ERROR(Err, VERR_VD_VMDK_INVALID_FORMAT, "Only monolithic sparse and stream-optimized VMDK images are supported");
    const std::string *pCid = m_Desc.get("CID");
    m_uCid = pCid ? uint32_t(strtoul(pCid->c_str(), nullptr, 16)) : 0;
    const std::string *pUuid = m_Desc.get(g_szKeyImageUuid);
    if (pUuid && RT_FAILURE(RTUuidFromStr(&m_Uuid, pUuid->c_str())))
        return VERR_VD_VMDK_INVALID_HEADER;
    const std::string *pParent = m_Desc.get(g_szKeyParentUuid);
    if (pParent && RT_FAILURE(RTUuidFromStr(&m_ParentUuid, pParent->c_str())))
        return VERR_VD_VMDK_INVALID_HEADER;
    // A diff written by another tool names its parent by CID only; reading it as a base would
    // show zeros where the parent has data.
    const std::string *pParentCid = m_Desc.get("parentCID");
    if (!pParent && pParentCid && *pParentCid != "ffffffff")
        return VD_ERROR(Err, VERR_VD_VMDK_VALUE_NOT_FOUND,
                        "The differencing VMDK image names its parent without a parent UUID");
    return VINF_SUCCESS;
}

/**
 * Reads a directory and checks every table it names (each read on its own and not kept): no
 * entry points outside the file, no two entries share a table. pfInDiskOrder, when given, tells
 * whether the grains lie in the file in the order of the disk.
 */
int VmdkImage::loadDirectory(uint64_t cbFile, uint64_t offGd, std::vector<uint32_t> *paDir, bool *pfInDiskOrder)
{
    uint64_t const cFileSectors = cbFile / 512;
    uint64_t const cGrains = (m_Hdr.capacity + m_Hdr.grainSize - 1) / m_Hdr.grainSize;
    uint64_t const cDirEntries = (cGrains + VMDK_GT_ENTRIES - 1) / VMDK_GT_ENTRIES;
    if (offGd == 0 || offGd >= cFileSectors || sectorsFor(cDirEntries * 4) > cFileSectors - offGd)
        return VERR_VD_VMDK_INVALID_HEADER;
    paDir->resize(size_t(cDirEntries));
    int rc = m_pStorage->readAt(offGd * 512, paDir->data(), paDir->size() * 4);
    if (RT_FAILURE(rc))
        return rc;
    std::vector<uint32_t> aSeen;
    VmdkTable aTable;
    uint32_t uLast = 0;
    bool fInOrder = true;
    for (uint32_t uTable : *paDir)
    {
        if (uTable == 0)
            continue;
        if (uTable >= cFileSectors || cFileSectors - uTable < 4)
            return VERR_VD_VMDK_INVALID_HEADER;
        aSeen.push_back(uTable);
        rc = m_pStorage->readAt(uint64_t(uTable) * 512, aTable.data(), sizeof(aTable));
        if (RT_SUCCESS(rc))
            rc = vmdkCheckTable(aTable, cTableGrainSectors(), cFileSectors);
        if (RT_FAILURE(rc))
            return rc;
        for (uint32_t uEntry : aTable)
            if (uEntry > 1)
            {
                fInOrder = fInOrder && uEntry >= uLast;
                uLast = uEntry;
            }
    }
    // Two directory entries sharing a table would alias their grains.
    std::sort(aSeen.begin(), aSeen.end());
    if (std::adjacent_find(aSeen.begin(), aSeen.end()) != aSeen.end())
        return VERR_VD_VMDK_INVALID_HEADER;
    if (pfInDiskOrder)
        *pfInDiskOrder = fInOrder;
    return VINF_SUCCESS;
}

int VmdkImage::tableOf(uint32_t iTable, VmdkTable **ppTable)
{
    if (m_Tables.wouldDropPending(iTable))
    {
        int const rc = flush();
        if (RT_FAILURE(rc))
            return rc;
    }
    return m_Tables.get(*m_pStorage, iTable, m_aDir[iTable], cTableGrainSectors(), m_offNextSector, ppTable);
}

int VmdkImage::entryOf(uint64_t iGrain, uint32_t *puEntry)
{
    uint32_t const iTable = uint32_t(iGrain / VMDK_GT_ENTRIES);
    *puEntry = 0;
    if (m_aDir[iTable] == 0)
        return VINF_SUCCESS;
    VmdkTable *pTable = nullptr;
    int const rc = tableOf(iTable, &pTable);
    if (RT_SUCCESS(rc))
        *puEntry = (*pTable)[iGrain % VMDK_GT_ENTRIES];
    return rc;
}

int VmdkImage::open(const VDOpenParams &Params, std::unique_ptr<VDImage> *ppImage)
{
    std::unique_ptr<VmdkImage> pImage(new VmdkImage());
    int rc = vdOpenImageStorage(Params, &pImage->m_pStorage);
    if (RT_FAILURE(rc))
        return rc;
    uint64_t cbFile = 0;
    bool const fForward = (Params.fOpen & VD_OPEN_FLAGS_SEQUENTIAL) != 0;
    pImage->m_fForwardRead = fForward;
    rc = pImage->m_pStorage->getSize(&cbFile);
    if (RT_SUCCESS(rc))
        rc = pImage->loadHeader(cbFile, Params.Err);
    // Images other tools wrote carry no UUID of ours; any open that may write gives them one.
    if (RT_SUCCESS(rc) && !(Params.fOpen & VD_OPEN_FLAGS_READONLY) && !pImage->m_fStream
        && RTUuidIsNull(&pImage->m_Uuid))
    {
        RTUuidCreate(&pImage->m_Uuid);
        pImage->setUuidKey(g_szKeyImageUuid, pImage->m_Uuid);
        rc = pImage->writeDescriptor();
    }
    if (RT_FAILURE(rc) || (Params.fOpen & VD_OPEN_FLAGS_INFO))
    {
        if (RT_SUCCESS(rc))
            *ppImage = std::move(pImage);
        return rc;
    }
    if (fForward && pImage->m_fStream)
    {
        // No directory: the grains are met in file order as the reads move up the disk.
        pImage->m_fForwardRead = true;
        pImage->m_cbFile = cbFile;
        pImage->m_offStream = pImage->m_Hdr.overHead;
        pImage->m_abGrain.resize(size_t(pImage->cbGrain()));
        *ppImage = std::move(pImage);
        return VINF_SUCCESS;
    }
    pImage->m_fForwardRead = false;
    bool fInDiskOrder = true;
    rc = pImage->loadDirectory(cbFile, pImage->m_Hdr.gdOffset, &pImage->m_aDir, &fInDiskOrder);
    if (RT_SUCCESS(rc) && (pImage->m_Hdr.flags & VMDK_FLAG_RGD) && pImage->m_Hdr.rgdOffset && !pImage->m_fStream
        && !fForward)
        rc = pImage->loadDirectory(cbFile, pImage->m_Hdr.rgdOffset, &pImage->m_aRDir, nullptr);
    // A sparse image read forward: its grains must lie in the file in the order of the disk.
    if (RT_SUCCESS(rc) && fForward && !fInDiskOrder)
        rc = VERR_NOT_SUPPORTED;
    if (RT_FAILURE(rc))
        return rc;
    pImage->m_offNextSector = sectorsFor(cbFile);
    pImage->m_abGrain.resize(size_t(pImage->cbGrain()));

    *ppImage = std::move(pImage);
    return VINF_SUCCESS;
}

void VmdkImage::setUuidKey(const char *pszKey, const RTUUIDVALUE &Uuid)
{
    if (RTUuidIsNull(&Uuid))
    {
        m_Desc.remove(pszKey);
        return;
    }
    char szUuid[RTUUID_STR_LENGTH];
    RTUuidToStr(&Uuid, szUuid, sizeof(szUuid));
    m_Desc.set(pszKey, szUuid);
}

/** Parent UUID, parentCID and the hint change together: other tools refuse a CID mismatch. */
void VmdkImage::pointAtParent(const RTUUIDVALUE &Uuid, VDImage *pParent)
{
    m_ParentUuid = Uuid;
    setUuidKey(g_szKeyParentUuid, Uuid);
    auto *pVmdkParent = dynamic_cast<VmdkImage *>(pParent);
    if (RTUuidIsNull(&Uuid) || !pVmdkParent)
    {
        m_Desc.set("parentCID", "ffffffff");
        m_Desc.remove("parentFileNameHint");
        return;
    }
    m_Desc.set("parentCID", cidText(pVmdkParent->m_uCid));
    // A parent in the same folder is named without a path, so the pair can be moved together.
    std::string strHint = pParent->filename();
    std::string strChildDir = filename(), strParentDir = strHint;
    strChildDir.resize(strChildDir.size() - strlen(RTPathFilename(strChildDir.c_str())));
    strParentDir.resize(strParentDir.size() - strlen(RTPathFilename(strParentDir.c_str())));
    char szAbs[4096];
    if (strChildDir == strParentDir)
        strHint = RTPathFilename(strHint.c_str());
    else if (RT_SUCCESS(RTPathAbs(strHint.c_str(), szAbs, sizeof(szAbs))))
        strHint = szAbs;
    m_Desc.set("parentFileNameHint", strHint);
}

int VmdkImage::writeDescriptor()
{
    std::string const strText = m_Desc.text();
    if (strText.size() >= m_Hdr.descriptorSize * 512)
        return VERR_VD_NOT_ENOUGH_METADATA;
    std::vector<char> ach(size_t(m_Hdr.descriptorSize * 512), '\0');
    memcpy(ach.data(), strText.data(), strText.size());
    int const rc = m_pStorage->writeAt(m_Hdr.descriptorOffset * 512, ach.data(), ach.size());
    return RT_SUCCESS(rc) ? m_pStorage->flush() : rc;
}

int VmdkImage::create(const VDCreateParams &Params, std::unique_ptr<VDImage> *ppImage)
{
    bool const fStream = (Params.uImageFlags & VD_VMDK_IMAGE_FLAGS_STREAM_OPTIMIZED) != 0;
    if (Params.cbSize == 0 || Params.cbSize % 512 != 0 || Params.cbSize / 512 > VMDK_MAX_SECTORS)
        return VERR_VD_INVALID_SIZE;
    if (fStream && Params.pParent)
        return VERR_NOT_SUPPORTED; // stream-optimized images are whole disks
    bool const fSequential = (Params.fOpen & VD_OPEN_FLAGS_SEQUENTIAL) != 0;
    if (fSequential && !fStream)
        return VERR_NOT_SUPPORTED; // sparse tables are patched behind the data
    std::unique_ptr<VmdkImage> pImage(new VmdkImage());
    pImage->m_fStream = pImage->m_fStreamWrite = fStream;
    pImage->m_Uuid = Params.Uuid;
    pImage->setIdentity("VMDK", Params.pszFilename, Params.fOpen, Params.Ifs.Io);

    SparseExtentHeader &H = pImage->m_Hdr;
    H.magicNumber = VMDK_MAGIC;
    H.version = fStream ? 3 : 1;
    H.flags = VMDK_FLAG_NL_TEST | (fStream ? VMDK_FLAG_COMPRESSED | VMDK_FLAG_MARKERS : 0);
    H.capacity = Params.cbSize / 512;
    H.grainSize = VMDK_GRAIN_SECTORS;
    H.descriptorOffset = 1;
    H.descriptorSize = VMDK_DESC_SECTORS;
    H.numGTEsPerGT = VMDK_GT_ENTRIES;
    H.singleEndLineChar = '\n';
    H.nonEndLineChar = ' ';
    H.doubleEndLineChar1 = '\r';
    H.doubleEndLineChar2 = '\n';
    H.compressAlgorithm = fStream ? 1 : 0;
    uint64_t const cGrains = (H.capacity + H.grainSize - 1) / H.grainSize;
    uint64_t const cDirEntries = (cGrains + VMDK_GT_ENTRIES - 1) / VMDK_GT_ENTRIES;
    uint64_t const cDirSectors = sectorsFor(cDirEntries * 4);
    uint64_t const offGd = H.descriptorOffset + H.descriptorSize;
    // Sparse: directory and every table preallocated after the descriptor. Stream: they follow
    // the grains, and the header says "at end".
    H.gdOffset = fStream ? VMDK_GD_AT_END : offGd;
    uint64_t const cMetaSectors = fStream ? offGd : offGd + cDirSectors + cDirEntries * 4;
    H.overHead = (cMetaSectors + VMDK_GRAIN_SECTORS - 1) / VMDK_GRAIN_SECTORS * VMDK_GRAIN_SECTORS;

    uint32_t uCid;
    do
        uCid = RTRandU32();
    while (uCid >= 0xfffffffe);
    pImage->m_uCid = uCid;
    VmdkDescriptor &D = pImage->m_Desc;
    D.parse("# Disk DescriptorFile\n", 23);
    D.set("version", "1");
    D.set("CID", cidText(uCid));
    D.set("parentCID", "ffffffff");
    D.set("createType", fStream ? "streamOptimized" : "monolithicSparse");
    VmdkDescriptor::Extent Ext;
    Ext.strAccess = "RW";
    Ext.cSectors = H.capacity;
    Ext.strType = "SPARSE";
    Ext.strFile = RTPathFilename(Params.pszFilename);
    D.parse("\n# Extent description\n", 22);
    D.addExtent(Ext);
    D.parse("\n# The disk Data Base\n#DDB\n\n", 28);
    D.set("ddb.virtualHWVersion", "4");
    D.set("ddb.adapterType", "ide");
    pImage->setUuidKey(g_szKeyImageUuid, Params.Uuid);
    if (!RTUuidIsNull(&Params.ParentUuid))
        pImage->pointAtParent(Params.ParentUuid, Params.pParent);

    int rc = vdCreateImageStorage(Params, &pImage->m_pStorage);
    if (RT_FAILURE(rc))
        return rc;
    rc = pImage->m_pStorage->writeAt(0, &H, sizeof(H));
    if (RT_SUCCESS(rc))
        rc = pImage->writeDescriptor();
    pImage->m_aDir.assign(size_t(cDirEntries), 0);
    if (RT_SUCCESS(rc) && !fStream)
    {
        // The tables are zeros: the size set below gives them, so only the directory is
        // written (a big disk's tables are neither held nor written out in full).
        for (uint64_t i = 0; i < cDirEntries; i++)
            pImage->m_aDir[size_t(i)] = uint32_t(offGd + cDirSectors + i * 4);
        std::vector<uint8_t> abDir(size_t(cDirSectors * 512), 0);
        memcpy(abDir.data(), pImage->m_aDir.data(), pImage->m_aDir.size() * 4);
        rc = pImage->m_pStorage->writeAt(offGd * 512, abDir.data(), abDir.size());
    }
    if (RT_SUCCESS(rc) && fSequential)
    {
        // A forward-only sink cannot change its size: the gap to the first grain is written.
        uint64_t const offEnd = (H.descriptorOffset + H.descriptorSize) * 512;
        std::vector<uint8_t> const abZero(size_t(H.overHead * 512 - offEnd), 0);
        rc = pImage->m_pStorage->writeAt(offEnd, abZero.data(), abZero.size());
    }
    else if (RT_SUCCESS(rc))
        rc = pImage->m_pStorage->setSize(H.overHead * 512);
    if (RT_SUCCESS(rc))
        rc = pImage->m_pStorage->flush();
    if (RT_SUCCESS(rc))
        rc = Params.Progress.report(100);
    if (RT_FAILURE(rc))
    {
        vdAbandonCreated(Params, pImage->m_pStorage);
        return rc;
    }
    pImage->m_offNextSector = H.overHead;
    if (fStream)
    {
        pImage->m_pCompressor.reset(new VmdkGrainCompressor(size_t(pImage->cbGrain()), H.grainSize));
        pImage->m_pGrain = pImage->m_pCompressor->newGrain();
    }
    *ppImage = std::move(pImage);
    return VINF_SUCCESS;
}

int VmdkImage::readStreamGrain(uint64_t iGrain, uint32_t uSector)
{
    if (m_iGrainCached == iGrain)
        return VINF_SUCCESS;
    m_iGrainCached = UINT64_MAX;
    Marker Mk;
    int rc = m_pStorage->readAt(uint64_t(uSector) * 512, &Mk, VMDK_GRAIN_MARKER_BYTES);
    if (RT_FAILURE(rc))
        return rc == VERR_EOF ? VERR_VD_VMDK_INVALID_FORMAT : rc;
    // zlib never grows a grain by more than a small fraction; anything larger is corrupt.
    if (Mk.uValue != iGrain * m_Hdr.grainSize || Mk.cbSize == 0 || Mk.cbSize > cbGrain() + cbGrain() / 8 + 1024)
        return VERR_VD_VMDK_INVALID_FORMAT;
    m_abCompressed.resize(Mk.cbSize);
    rc = m_pStorage->readAt(uint64_t(uSector) * 512 + VMDK_GRAIN_MARKER_BYTES, m_abCompressed.data(), Mk.cbSize);
    if (RT_FAILURE(rc))
        return rc == VERR_EOF ? VERR_VD_VMDK_INVALID_FORMAT : rc;
    uLongf cbOut = uLongf(m_abGrain.size());
    if (uncompress(m_abGrain.data(), &cbOut, m_abCompressed.data(), Mk.cbSize) != Z_OK)
        return VERR_VD_VMDK_INVALID_FORMAT;
    uint64_t const cbNeeded = std::min(cbGrain(), size() - iGrain * cbGrain());
    if (cbOut < cbNeeded)
        return VERR_VD_VMDK_INVALID_FORMAT;
    memset(&m_abGrain[cbOut], 0, m_abGrain.size() - cbOut);
    m_iGrainCached = iGrain;
    return VINF_SUCCESS;
}

/**
 * Reads markers from m_offStream until a grain marker (its first sector kept) or the end of
 * the stream; metadata on the way is skipped.
 */
int VmdkImage::peekGrainMarker()
{
    for (;;)
    {
        if ((m_offStream + 1) * 512 > m_cbFile)
        {
            m_iPeekGrain = UINT64_MAX; // a stream cut short ends like one with its end marker
            return VINF_SUCCESS;
        }
        int rc = m_pStorage->readAt(m_offStream * 512, m_abPeekSector, sizeof(m_abPeekSector));
        if (RT_FAILURE(rc))
            return rc;
        Marker Mk;
        memcpy(&Mk, m_abPeekSector, sizeof(Mk));
        if (Mk.cbSize != 0)
        {
            if (Mk.uValue % m_Hdr.grainSize != 0 || Mk.uValue >= m_Hdr.capacity
                || Mk.cbSize > cbGrain() + cbGrain() / 8 + 1024)
                return VERR_VD_VMDK_INVALID_FORMAT;
            uint64_t const iGrain = Mk.uValue / m_Hdr.grainSize;
            // A grain behind one already passed would have to be read backwards: never zeros.
            if (m_iLastGrain != UINT64_MAX && iGrain <= m_iLastGrain)
                return VERR_VD_VMDK_INVALID_FORMAT;
            m_iPeekGrain = iGrain;
            m_cbPeekCompressed = Mk.cbSize;
            return VINF_SUCCESS;
        }
        if (Mk.uType == VMDK_MARKER_EOS)
        {
            m_iPeekGrain = UINT64_MAX;
            return VINF_SUCCESS;
        }
        if (Mk.uType != VMDK_MARKER_GT && Mk.uType != VMDK_MARKER_GD && Mk.uType != VMDK_MARKER_FOOTER)
            return VERR_VD_VMDK_INVALID_FORMAT;
        if (Mk.uValue > m_cbFile / 512)
            return VERR_VD_VMDK_INVALID_FORMAT;
        m_offStream += 1 + Mk.uValue;
    }
}

int VmdkImage::readForward(uint64_t off, void *pv, size_t cbRun)
{
    if (off < m_offReadPos)
        return VERR_VD_VMDK_INVALID_STATE;
    uint64_t const iGrain = off / cbGrain();
    while (m_iGrainCached != iGrain)
    {
        if (m_iPeekGrain == VMDK_PEEK_NONE)
        {
            int const rc = peekGrainMarker();
            if (RT_FAILURE(rc))
                return rc;
        }
        if (m_iPeekGrain > iGrain)
        {
            m_offReadPos = off + cbRun;
            return VERR_VD_BLOCK_FREE; // a gap in the stream
        }
        uint64_t const cSectors = sectorsFor(VMDK_GRAIN_MARKER_BYTES + m_cbPeekCompressed);
        if (m_iPeekGrain == iGrain)
        {
            size_t const cbFirst = std::min<size_t>(m_cbPeekCompressed, 512 - VMDK_GRAIN_MARKER_BYTES);
            m_abCompressed.resize(m_cbPeekCompressed);
            memcpy(m_abCompressed.data(), &m_abPeekSector[VMDK_GRAIN_MARKER_BYTES], cbFirst);
            if (m_cbPeekCompressed > cbFirst)
            {
                int const rc = m_pStorage->readAt((m_offStream + 1) * 512, &m_abCompressed[cbFirst],
                                                  m_cbPeekCompressed - cbFirst);
                if (RT_FAILURE(rc))
                    return rc == VERR_EOF ? VERR_VD_VMDK_INVALID_FORMAT : rc;
            }
            uLongf cbOut = uLongf(m_abGrain.size());
            if (uncompress(m_abGrain.data(), &cbOut, m_abCompressed.data(), m_cbPeekCompressed) != Z_OK)
                return VERR_VD_VMDK_INVALID_FORMAT;
            memset(&m_abGrain[cbOut], 0, m_abGrain.size() - cbOut);
            m_iGrainCached = iGrain;
        }
        // Passed, read or not: the stream moves on.
        m_iLastGrain = m_iPeekGrain;
        m_offStream += cSectors;
        m_iPeekGrain = VMDK_PEEK_NONE;
    }
    memcpy(pv, &m_abGrain[off % cbGrain()], cbRun);
    m_offReadPos = off + cbRun;
    return VINF_SUCCESS;
}

int VmdkImage::read(uint64_t off, void *pv, size_t cb, size_t *pcbRun)
{
    uint64_t const iGrain = off / cbGrain();
    uint64_t const offIn = off % cbGrain();
    size_t const cbRun = size_t(std::min<uint64_t>(cb, cbGrain() - offIn));
    *pcbRun = cbRun;
    if (m_fForwardRead)
        return readForward(off, pv, cbRun);
    if (m_aDir.empty())
        return VERR_VD_INVALID_STATE; // information-only open
    if (m_fStreamWrite)
    {
        // Only the grain still being gathered can be read back; the rest is (still) zeros.
        if (iGrain != m_iGrainCached)
            return VERR_VD_BLOCK_FREE;
        size_t const cbSet = offIn < m_cbGrainSet ? std::min(cbRun, size_t(m_cbGrainSet - offIn)) : 0;
        memcpy(pv, &m_pGrain->abRaw[offIn], cbSet);
        memset(static_cast<uint8_t *>(pv) + cbSet, 0, cbRun - cbSet);
        return VINF_SUCCESS;
    }
    uint32_t uEntry = 0;
    int rc = entryOf(iGrain, &uEntry);
    if (RT_FAILURE(rc))
        return rc;
    if (uEntry == 0)
        return VERR_VD_BLOCK_FREE;
    if (uEntry == 1)
    {
        memset(pv, 0, cbRun); // a zero grain
        return VINF_SUCCESS;
    }
    if (!m_fStream)
        return m_pStorage->readAt(uint64_t(uEntry) * 512 + offIn, pv, cbRun);
    rc = readStreamGrain(iGrain, uEntry);
    if (RT_SUCCESS(rc))
        memcpy(pv, &m_abGrain[offIn], cbRun);
    return rc;
}

VDHolding VmdkImage::holding(uint64_t off, size_t cb, size_t *pcbRun) const
{
    uint64_t const iGrain = off / cbGrain();
    *pcbRun = size_t(std::min<uint64_t>(cb, cbGrain() - off % cbGrain()));
    // A stream read forward or being written has no table to look at.
    if (m_fForwardRead || m_fStreamWrite || m_aDir.empty())
        return VDHolding::Data;
    // The table cache is the image's memory of its file, not its state: looking one up changes
    // nothing a reader sees. A table that cannot be read holds data as far as the caller knows.
    uint32_t uEntry = 0;
    if (RT_FAILURE(const_cast<VmdkImage *>(this)->entryOf(iGrain, &uEntry)))
        return VDHolding::Data;
    return uEntry == 0 ? VDHolding::Free : uEntry == 1 ? VDHolding::Zero : VDHolding::Data;
}

int VmdkImage::allocTable(uint32_t iTable, VmdkTable **ppTable)
{
    if (m_Tables.wouldDropPending(iTable))
    {
        int const rc = flush();
        if (RT_FAILURE(rc))
            return rc;
    }
    // A table of another tool's image that was never needed: a zeroed one at the end of the
    // file; the directory entry follows at the next flush.
    static const uint8_t s_abZero[VMDK_GT_ENTRIES * 4] = {};
    for (int iCopy = 0; iCopy < (m_aRDir.empty() ? 1 : 2); iCopy++)
    {
        uint64_t const uSector = m_offNextSector;
        if (uSector + 4 > UINT32_MAX)
            return VERR_DISK_FULL;
        int const rc = m_pStorage->writeAt(uSector * 512, s_abZero, sizeof(s_abZero));
        if (RT_FAILURE(rc))
            return rc;
        m_offNextSector += 4;
        (iCopy == 0 ? m_aDir : m_aRDir)[iTable] = uint32_t(uSector);
    }
    m_aDirtyDir.push_back(iTable);
    *ppTable = &m_Tables.putZeroed(iTable);
    return VINF_SUCCESS;
}

int VmdkImage::write(uint64_t off, const void *pv, size_t cb, size_t *pcbRun, uint64_t *poffBlock, size_t *pcbBlock)
{
    if (m_aDir.empty())
        return VERR_VD_INVALID_STATE;
    uint64_t const iGrain = off / cbGrain();
    uint64_t const offIn = off % cbGrain();
    size_t const cbRun = size_t(std::min<uint64_t>(cb, cbGrain() - offIn));
    *pcbRun = cbRun;
    if (m_fStream && !m_fStreamWrite)
        return VERR_VD_IMAGE_READ_ONLY;
    if (m_fStreamWrite)
    {
        if (m_iGrainCached != iGrain)
        {
            // Strictly forward: a grain before the one being gathered was written or skipped.
            if (m_iGrainCached != UINT64_MAX && iGrain < m_iGrainCached)
                return VERR_VD_VMDK_INVALID_WRITE;
            int const rc = emitGrain();
            if (RT_FAILURE(rc))
                return rc;
            m_iGrainCached = iGrain;
            m_cbGrainSet = 0;
        }
        // Whole grains are the rule: only a gap before the bytes written is zeroed now, and the
        // tail at the grain's end.
        uint8_t *const pbGrain = m_pGrain->abRaw.data();
        if (offIn > m_cbGrainSet)
            memset(pbGrain + m_cbGrainSet, 0, size_t(offIn - m_cbGrainSet));
        memcpy(pbGrain + offIn, pv, cbRun);
        m_cbGrainSet = std::max(m_cbGrainSet, size_t(offIn + cbRun));
        m_fGrainDirty = true;
        return VINF_SUCCESS;
    }

    uint32_t const iTable = uint32_t(iGrain / VMDK_GT_ENTRIES);
    uint32_t const iEntry = uint32_t(iGrain % VMDK_GT_ENTRIES);
    VmdkTable *pTable = nullptr;
    int rc = m_aDir[iTable] == 0 ? VINF_SUCCESS : tableOf(iTable, &pTable);
    if (RT_FAILURE(rc))
        return rc;
    uint32_t const uEntry = pTable ? (*pTable)[iEntry] : 0;
    if (uEntry > 1)
        return m_pStorage->writeAt(uint64_t(uEntry) * 512 + offIn, pv, cbRun);
    uint64_t const cbThisGrain = std::min(cbGrain(), size() - iGrain * cbGrain());
    if (uEntry == 0 && (offIn != 0 || cbRun < cbThisGrain))
    {
        *poffBlock = iGrain * cbGrain();
        *pcbBlock = size_t(cbThisGrain);
        return VERR_VD_BLOCK_FREE;
    }
    if (!pTable)
    {
        rc = allocTable(iTable, &pTable);
        if (RT_FAILURE(rc))
            return rc;
    }
    uint64_t const uSector = m_offNextSector;
    if (uSector + m_Hdr.grainSize > UINT32_MAX)
        return VERR_DISK_FULL;
    std::vector<uint8_t> abGrain(size_t(cbGrain()), 0);
    memcpy(&abGrain[offIn], pv, cbRun);
    rc = m_pStorage->writeAt(uSector * 512, abGrain.data(), abGrain.size());
    if (RT_FAILURE(rc))
        return rc;
    m_offNextSector += m_Hdr.grainSize;
    (*pTable)[iEntry] = uint32_t(uSector);
    m_Tables.markPending(iTable);
    m_aDirtyEntries.push_back({iTable, iEntry, uint32_t(uSector)});
    return VINF_SUCCESS;
}

int VmdkImage::flush()
{
    if (m_fStreamWrite || (m_aDirtyEntries.empty() && m_aDirtyDir.empty()))
        return m_pStorage->flush();
    // Grains first, then the tables that point at them, then the directory.
    int rc = m_pStorage->flush();
    for (const DirtyEntry &rDirty : m_aDirtyEntries)
        for (int iCopy = 0; iCopy < (m_aRDir.empty() ? 1 : 2) && RT_SUCCESS(rc); iCopy++)
        {
            uint32_t const uTable = (iCopy == 0 ? m_aDir : m_aRDir)[rDirty.iTable];
            rc = m_pStorage->writeAt(uint64_t(uTable) * 512 + rDirty.iEntry * 4, &rDirty.uSector, 4);
        }
    for (uint32_t iTable : m_aDirtyDir)
    {
        if (RT_SUCCESS(rc))
            rc = m_pStorage->writeAt(m_Hdr.gdOffset * 512 + iTable * 4, &m_aDir[iTable], 4);
        if (RT_SUCCESS(rc) && !m_aRDir.empty())
            rc = m_pStorage->writeAt(m_Hdr.rgdOffset * 512 + iTable * 4, &m_aRDir[iTable], 4);
    }
    if (RT_FAILURE(rc))
        return rc;
    m_aDirtyEntries.clear();
    m_aDirtyDir.clear();
    m_Tables.clearPending();
    return m_pStorage->flush();
}

int VmdkImage::writeMarker(uint64_t uValue, uint32_t uType)
{
    uint8_t abSector[512] = {};
    Marker Mk = {uValue, 0, uType};
    memcpy(abSector, &Mk, sizeof(Mk));
    int const rc = m_pStorage->writeAt(m_offNextSector * 512, abSector, sizeof(abSector));
    if (RT_SUCCESS(rc))
        m_offNextSector++;
    return rc;
}

/** Hands the grain being gathered to the compressor and writes those it has finished. */
int VmdkImage::emitGrain()
{
    if (m_iGrainCached == UINT64_MAX || !m_fGrainDirty)
        return writeGrains(false);
    m_fGrainDirty = false;
    std::vector<uint8_t> &abRaw = m_pGrain->abRaw;
    memset(abRaw.data() + m_cbGrainSet, 0, abRaw.size() - m_cbGrainSet);
    m_cbGrainSet = abRaw.size();
    m_pGrain->iGrain = m_iGrainCached;
    m_pCompressor->submit(std::move(m_pGrain));
    m_pGrain = m_pCompressor->newGrain();
    return writeGrains(false);
}

/**
 * Writes the compressed grains in the order they were gathered, each behind the tables of
 * the grains before its own table; all of them when fWait, else those already done (waiting
 * only while too many are in flight).
 */
int VmdkImage::writeGrains(bool fWait)
{
    while (std::unique_ptr<VmdkGrain> pDone = m_pCompressor->next(fWait))
    {
        uint64_t const iGrain = pDone->iGrain;
        int rc = pDone->rc;
        if (RT_SUCCESS(rc))
            rc = emitTablesBelow(iGrain / VMDK_GT_ENTRIES);
        if (RT_SUCCESS(rc) && !pDone->fZero)
        {
            uint64_t const uSector = m_offNextSector;
            if (uSector + pDone->cbOut / 512 > UINT32_MAX)
                rc = VERR_DISK_FULL;
            else
                rc = m_pStorage->writeAt(uSector * 512, pDone->abOut.data(), pDone->cbOut);
            if (RT_SUCCESS(rc))
            {
                m_offNextSector += pDone->cbOut / 512;
                m_aStreamTable[iGrain % VMDK_GT_ENTRIES] = uint32_t(uSector);
            }
        }
        m_pCompressor->recycle(std::move(pDone));
        if (RT_FAILURE(rc))
            return rc;
    }
    return VINF_SUCCESS;
}

/**
 * Writes the tables before iTableLimit that hold grains, each behind its marker. The grains come
 * in the order of the disk: only table m_iTablesEmitted can hold any, and is written once.
 */
int VmdkImage::emitTablesBelow(uint64_t iTableLimit)
{
    iTableLimit = std::min<uint64_t>(iTableLimit, m_aDir.size());
    if (m_iTablesEmitted >= iTableLimit)
        return VINF_SUCCESS;
    if (std::any_of(m_aStreamTable.begin(), m_aStreamTable.end(), [](uint32_t u) { return u != 0; }))
    {
        int rc = writeMarker(4, VMDK_MARKER_GT);
        if (RT_FAILURE(rc))
            return rc;
        uint64_t const uSector = m_offNextSector;
        rc = m_pStorage->writeAt(uSector * 512, m_aStreamTable.data(), sizeof(m_aStreamTable));
        if (RT_FAILURE(rc))
            return rc;
        m_offNextSector += 4;
        m_aDir[size_t(m_iTablesEmitted)] = uint32_t(uSector);
        m_aStreamTable.fill(0);
    }
    m_iTablesEmitted = iTableLimit;
    return VINF_SUCCESS;
}

int VmdkImage::finish()
{
    if (!m_fStreamWrite)
        return flush();
    // The rest of the stream: last grains, tables, directory, footer, end marker.
    m_fStreamWrite = false;
    int rc = emitGrain();
    if (RT_SUCCESS(rc))
        rc = writeGrains(true);
    m_pCompressor.reset();
    m_pGrain.reset();
    if (RT_SUCCESS(rc))
        rc = emitTablesBelow(m_aDir.size());
    uint64_t const cDirSectors = sectorsFor(m_aDir.size() * 4);
    if (RT_SUCCESS(rc))
        rc = writeMarker(cDirSectors, VMDK_MARKER_GD);
    uint64_t const offGd = m_offNextSector;
    if (RT_SUCCESS(rc))
    {
        std::vector<uint8_t> abDir(size_t(cDirSectors * 512), 0);
        memcpy(abDir.data(), m_aDir.data(), m_aDir.size() * 4);
        rc = m_pStorage->writeAt(offGd * 512, abDir.data(), abDir.size());
        m_offNextSector += cDirSectors;
    }
    if (RT_SUCCESS(rc))
        rc = writeMarker(1, VMDK_MARKER_FOOTER);
    if (RT_SUCCESS(rc))
    {
        SparseExtentHeader Footer = m_Hdr;
        Footer.gdOffset = offGd;
        rc = m_pStorage->writeAt(m_offNextSector * 512, &Footer, sizeof(Footer));
        m_offNextSector++;
    }
    if (RT_SUCCESS(rc))
        rc = writeMarker(0, VMDK_MARKER_EOS);
    if (RT_SUCCESS(rc))
        rc = m_pStorage->flush();
    m_Hdr.gdOffset = offGd;
    return rc;
}

int VmdkImage::setUuid(const RTUUIDVALUE &Uuid)
{
    if (m_fStream)
        return VERR_VD_IMAGE_READ_ONLY;
    m_Uuid = Uuid;
    setUuidKey(g_szKeyImageUuid, Uuid);
    return writeDescriptor();
}

int VmdkImage::setParentUuid(const RTUUIDVALUE &Uuid, VDImage *pParent)
{
    if (m_fStream)
        return VERR_VD_IMAGE_READ_ONLY;
    pointAtParent(Uuid, pParent);
    return writeDescriptor();
}

int vmdkProbe(VDStorage &Storage, uint64_t cbFile, VDTYPE *penmType)
{
    uint32_t uMagic = 0;
    if (cbFile < 512 || RT_FAILURE(Storage.readAt(0, &uMagic, sizeof(uMagic))) || uMagic != VMDK_MAGIC)
        return VERR_VD_VMDK_INVALID_HEADER;
    *penmType = VDTYPE_HDD;
    return VINF_SUCCESS;
}

const VDFILEEXTENSION g_aVmdkExtensions[] = {{"vmdk", VDTYPE_HDD}, {nullptr, VDTYPE_INVALID}};

} // namespace

const VDBackend g_VDBackendVmdk = {"VMDK",          VD_CAP_UUID | VD_CAP_CREATE_DYNAMIC | VD_CAP_DIFF | VD_CAP_FILE,
                                   g_aVmdkExtensions, nullptr, vmdkProbe, VmdkImage::open, VmdkImage::create,
                                   nullptr};
