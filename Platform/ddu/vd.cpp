// The container: a chain of images, reads through it, writes to the top, and the calls that
// open, create, close, merge and copy images.
#include "vd-ifs-internal.h"

#include <rt/critsect.h>
#include <rt/mem.h>
#include <rt/path.h>
#include <rt/string.h>
#include <rt/utf8.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

constexpr uint32_t VDISK_MAGIC = UINT32_C(0x19861223);
/** Chains are walked in pieces of this size for merges and copies. */
constexpr size_t VD_COPY_CHUNK = 1024 * 1024;

} // namespace

struct VDISK
{
    uint32_t u32Magic = VDISK_MAGIC;
    VDTYPE enmType = VDTYPE_HDD;
    VDErrorSink Err;
    std::vector<std::unique_ptr<VDImage>> apImages;
    RTCRITSECTION CritSect = {};
};

namespace {

bool isValidDisk(PVDISK pDisk) noexcept
{
    return RT_VALID_PTR(pDisk) && pDisk->u32Magic == VDISK_MAGIC;
}

class DiskLock
{
public:
    explicit DiskLock(PVDISK pDisk) : m_pDisk(pDisk) { RTCritSectEnter(&pDisk->CritSect); }
    ~DiskLock() { RTCritSectLeave(&m_pDisk->CritSect); }
    DiskLock(const DiskLock &) = delete;
    DiskLock &operator=(const DiskLock &) = delete;

private:
    PVDISK m_pDisk;
};

VDImage *imageAt(PVDISK pDisk, unsigned nImage) noexcept
{
    if (pDisk->apImages.empty())
        return nullptr;
    if (nImage == VD_LAST_IMAGE)
        return pDisk->apImages.back().get();
    return nImage < pDisk->apImages.size() ? pDisk->apImages[nImage].get() : nullptr;
}

void vdMessage(const VDErrorSink &Sink, const char *pszFormat, ...) noexcept
{
    if (Sink.pIf && Sink.pIf->pfnMessage)
    {
        va_list va;
        va_start(va, pszFormat);
        Sink.pIf->pfnMessage(Sink.pvUser, pszFormat, va);
        va_end(va);
    }
}

/** Reads what the chain shows at level iLevel (and below); bytes no image holds read zero. */
int chainRead(PVDISK pDisk, int iLevel, uint64_t off, void *pvBuf, size_t cb) noexcept
{
    auto *pb = static_cast<uint8_t *>(pvBuf);
    while (cb > 0)
    {
        size_t cbThis = cb;
        int rc = VERR_VD_BLOCK_FREE;
        for (int i = iLevel; i >= 0 && rc == VERR_VD_BLOCK_FREE; i--)
        {
            size_t cbRun = 0;
            rc = pDisk->apImages[size_t(i)]->read(off, pb, cbThis, &cbRun);
            if (RT_FAILURE(rc) && rc != VERR_VD_BLOCK_FREE)
                return rc;
            cbThis = cbRun;
        }
        if (rc == VERR_VD_BLOCK_FREE)
            memset(pb, 0, cbThis);
        pb += cbThis;
        off += cbThis;
        cb -= cbThis;
    }
    return VINF_SUCCESS;
}

/**
 * The bytes of [off, off + cb) that the chain shows at level iLevel as data of an image, from
 * the images' maps alone: what no image holds and blocks marked zero do not count.
 */
uint64_t chainDataBytes(PVDISK pDisk, int iLevel, uint64_t off, uint64_t cb) noexcept
{
    uint64_t cbData = 0;
    while (cb > 0)
    {
        size_t cbThis = size_t(std::min<uint64_t>(cb, VD_COPY_CHUNK));
        VDHolding enmHolding = VDHolding::Free;
        for (int i = iLevel; i >= 0 && enmHolding == VDHolding::Free; i--)
        {
            size_t cbRun = 0;
            enmHolding = pDisk->apImages[size_t(i)]->holding(off, cbThis, &cbRun);
            cbThis = cbRun;
        }
        if (cbThis == 0)
            return cbData + cb; // a map that answers nothing: count the rest as data
        if (enmHolding == VDHolding::Data)
            cbData += cbThis;
        off += cbThis;
        cb -= cbThis;
    }
    return cbData;
}

/** Writes into the image at iLevel; a partial block it lacks is completed from the chain below. */
int chainWrite(PVDISK pDisk, int iLevel, uint64_t off, const void *pvBuf, size_t cb) noexcept
{
    VDImage *pImage = pDisk->apImages[size_t(iLevel)].get();
    auto const *pb = static_cast<const uint8_t *>(pvBuf);
    std::vector<uint8_t> abBlock;
    while (cb > 0)
    {
        size_t cbRun = 0;
        uint64_t offBlock = 0;
        size_t cbBlock = 0;
        int rc = pImage->write(off, pb, cb, &cbRun, &offBlock, &cbBlock);
        if (rc == VERR_VD_BLOCK_FREE)
        {
            if (off < offBlock || off - offBlock >= cbBlock)
                return VERR_INTERNAL_ERROR;
            cbRun = std::min(cb, size_t(offBlock + cbBlock - off));
            abBlock.resize(cbBlock);
            rc = chainRead(pDisk, iLevel - 1, offBlock, abBlock.data(), cbBlock);
            if (RT_FAILURE(rc))
                return rc;
            memcpy(&abBlock[size_t(off - offBlock)], pb, cbRun);
            size_t cbWhole = 0;
            rc = pImage->write(offBlock, abBlock.data(), cbBlock, &cbWhole, &offBlock, &cbBlock);
            if (RT_SUCCESS(rc) && cbWhole != abBlock.size())
                rc = VERR_INTERNAL_ERROR;
        }
        if (RT_FAILURE(rc))
            return rc;
        pb += cbRun;
        off += cbRun;
        cb -= cbRun;
    }
    return VINF_SUCCESS;
}

RTUUIDVALUE freshUuid() noexcept
{
    RTUUIDVALUE Uuid;
    RTUuidCreate(&Uuid);
    return Uuid;
}

/** Checks the back end name, the flags and the lists shared by opens and creates. */
int prepareParams(PVDISK pDisk, const char *pszBackend, const char *pszFilename, unsigned uOpenFlags,
                  PVDINTERFACE pVDIfsImage, PVDINTERFACE pVDIfsOperation, const VDBackend **ppBackend,
                  VDOpenParams *pParams) noexcept
{
    if (!RT_VALID_PTR(pszBackend) || !RT_VALID_PTR(pszFilename) || !*pszFilename
        || (uOpenFlags & ~VD_OPEN_FLAGS_MASK))
        return VERR_INVALID_PARAMETER;
    *ppBackend = vdFindBackend(pszBackend);
    if (!*ppBackend)
        return VD_ERROR(pDisk->Err, VERR_NOT_SUPPORTED, "Unknown image format '%s'", pszBackend);
    int rc = vdIfsCollectImage(pVDIfsImage, &pParams->Ifs);
    if (RT_SUCCESS(rc))
        rc = vdIfsCollectOperation(pVDIfsOperation, &pParams->Progress);
    pParams->pBackend = *ppBackend;
    pParams->pszFilename = pszFilename;
    pParams->fOpen = uOpenFlags;
    pParams->Err = pDisk->Err;
    return rc;
}

void pushImage(PVDISK pDisk, std::unique_ptr<VDImage> pImage, const VDBackend *pBackend, const VDOpenParams &Params)
{
    pImage->setIdentity(pBackend->pszName, Params.pszFilename, Params.fOpen, Params.Ifs.Io);
    pDisk->apImages.push_back(std::move(pImage));
}

/** Closes the images from iFirst to iLast (inclusive) and takes them out of the chain. */
int dropImages(PVDISK pDisk, unsigned iFirst, unsigned iLast, bool fDelete) noexcept
{
    int rc = VINF_SUCCESS;
    for (unsigned i = iLast + 1; i-- > iFirst;)
    {
        int const rc2 = pDisk->apImages[i]->closeImage(fDelete);
        if (RT_SUCCESS(rc))
            rc = rc2;
    }
    pDisk->apImages.erase(pDisk->apImages.begin() + iFirst, pDisk->apImages.begin() + iLast + 1);
    return rc;
}

/** True when image i holds any byte of [off, off + cb). */
bool holdsData(VDImage *pImage, uint64_t off, size_t cb, std::vector<uint8_t> &abScratch) noexcept
{
    abScratch.resize(std::max(abScratch.size(), cb));
    while (cb > 0)
    {
        size_t cbRun = 0;
        int const rc = pImage->read(off, abScratch.data(), cb, &cbRun);
        if (rc != VERR_VD_BLOCK_FREE)
            return true; // data, or an error the merge's own read will report
        off += cbRun;
        cb -= cbRun;
    }
    return false;
}

} // namespace

int VDCreate(PVDINTERFACE pVDIfsDisk, VDTYPE enmType, PVDISK *ppDisk) noexcept
{
    if (!RT_VALID_PTR(ppDisk) || enmType < VDTYPE_HDD || enmType > VDTYPE_FLOPPY)
        return VERR_INVALID_PARAMETER;
    VDErrorSink Err;
    int rc = vdIfsCollectDisk(pVDIfsDisk, &Err);
    if (RT_FAILURE(rc))
        return rc;
    PVDISK pDisk = new (std::nothrow) VDISK();
    if (!pDisk)
        return VERR_NO_MEMORY;
    rc = RTCritSectInit(&pDisk->CritSect);
    if (RT_FAILURE(rc))
    {
        delete pDisk;
        return rc;
    }
    pDisk->enmType = enmType;
    pDisk->Err = Err;
    *ppDisk = pDisk;
    return VINF_SUCCESS;
}

int VDDestroy(PVDISK pDisk) noexcept
{
    if (!pDisk)
        return VINF_SUCCESS;
    if (!isValidDisk(pDisk))
        return VERR_INVALID_HANDLE;
    int const rc = VDCloseAll(pDisk);
    RTCritSectDelete(&pDisk->CritSect);
    pDisk->u32Magic = ~VDISK_MAGIC;
    delete pDisk;
    return rc;
}

int VDShutdown() noexcept
{
    return VINF_SUCCESS;
}

int VDOpen(PVDISK pDisk, const char *pszBackend, const char *pszFilename, unsigned uOpenFlags,
           PVDINTERFACE pVDIfsImage) noexcept
{
    if (!isValidDisk(pDisk))
        return VERR_INVALID_HANDLE;
    DiskLock Lock(pDisk);
    const VDBackend *pBackend;
    VDOpenParams Params;
    int rc = prepareParams(pDisk, pszBackend, pszFilename, uOpenFlags, pVDIfsImage, nullptr, &pBackend, &Params);
    if (RT_FAILURE(rc))
        return rc;
    std::unique_ptr<VDImage> pImage;
    rc = pBackend->pfnOpen(Params, &pImage);
    if (RT_FAILURE(rc))
        return VD_ERROR(pDisk->Err, rc, "Could not open the %s image '%s'", pBackend->pszName, pszFilename);

    // Two writers of a growing image would allocate the same slots: only fixed images are shared.
    if ((uOpenFlags & VD_OPEN_FLAGS_SHAREABLE) && !(uOpenFlags & (VD_OPEN_FLAGS_READONLY | VD_OPEN_FLAGS_INFO))
        && (pImage->imageFlags() & (VD_IMAGE_FLAGS_FIXED | VD_IMAGE_FLAGS_DIFF)) != VD_IMAGE_FLAGS_FIXED)
    {
        pImage->closeImage(false);
        return VD_ERROR(pDisk->Err, VERR_NOT_SUPPORTED,
                        "'%s' grows as it is written and cannot be opened shareable for writing", pszFilename);
    }

    RTUUIDVALUE const ParentUuid = pImage->parentUuid();
    if (!(uOpenFlags & VD_OPEN_FLAGS_INFO) && !RTUuidIsNull(&ParentUuid))
    {
        if (pDisk->apImages.empty())
            rc = VD_ERROR(pDisk->Err, VERR_VD_UUID_MISMATCH,
                          "'%s' is a differencing image and was opened without its parent", pszFilename);
        else
        {
            VDImage *pBelow = pDisk->apImages.back().get();
            RTUUIDVALUE const UuidBelow = pBelow->uuid();
            if (pBelow->keepsUuids() && !RTUuidIsNull(&UuidBelow) && RTUuidCompare(&UuidBelow, &ParentUuid) != 0)
                rc = VD_ERROR(pDisk->Err, VERR_VD_UUID_MISMATCH,
                              "The parent UUID of '%s' does not match the image '%s' below it", pszFilename,
                              pBelow->filename().c_str());
        }
        if (RT_FAILURE(rc))
        {
            pImage->closeImage(false);
            return rc;
        }
    }
    pushImage(pDisk, std::move(pImage), pBackend, Params);
    return VINF_SUCCESS;
}

int VDClose(PVDISK pDisk, bool fDelete) noexcept
{
    if (!isValidDisk(pDisk))
        return VERR_INVALID_HANDLE;
    DiskLock Lock(pDisk);
    if (pDisk->apImages.empty())
        return VERR_VD_NOT_OPENED;
    unsigned const iTop = unsigned(pDisk->apImages.size() - 1);
    return dropImages(pDisk, iTop, iTop, fDelete);
}

int VDCloseAll(PVDISK pDisk) noexcept
{
    if (!isValidDisk(pDisk))
        return VERR_INVALID_HANDLE;
    DiskLock Lock(pDisk);
    if (pDisk->apImages.empty())
        return VINF_SUCCESS;
    return dropImages(pDisk, 0, unsigned(pDisk->apImages.size() - 1), false);
}

int VDCreateBase(PVDISK pDisk, const char *pszBackend, const char *pszFilename, uint64_t cbSize, unsigned uImageFlags,
                 const char *pszComment, PCVDGEOMETRY, PCVDGEOMETRY, PCRTUUIDVALUE pUuid, unsigned uOpenFlags,
                 PVDINTERFACE pVDIfsImage, PVDINTERFACE pVDIfsOperation) noexcept
{
    if (!isValidDisk(pDisk))
        return VERR_INVALID_HANDLE;
    DiskLock Lock(pDisk);
    if (!pDisk->apImages.empty())
        return VERR_VD_INVALID_STATE;
    const VDBackend *pBackend;
    VDCreateParams Params;
    int rc = prepareParams(pDisk, pszBackend, pszFilename, uOpenFlags, pVDIfsImage, pVDIfsOperation, &pBackend, &Params);
    if (RT_FAILURE(rc))
        return rc;
    if (pUuid && !RT_VALID_PTR(pUuid))
        return VERR_INVALID_PARAMETER;
    // A back end that only makes fixed images (RAW) makes one when asked for a dynamic one.
    if (!(pBackend->fCaps & VD_CAP_CREATE_DYNAMIC))
        uImageFlags |= VD_IMAGE_FLAGS_FIXED;
    if ((uImageFlags & VD_IMAGE_FLAGS_FIXED) && !(pBackend->fCaps & VD_CAP_CREATE_FIXED))
        return VD_ERROR(pDisk->Err, VERR_NOT_SUPPORTED, "The %s format cannot create fixed images", pBackend->pszName);
    Params.cbSize = cbSize;
    Params.uImageFlags = uImageFlags & ~VD_IMAGE_FLAGS_DIFF;
    Params.pszComment = pszComment;
    Params.Uuid = pUuid && !RTUuidIsNull(pUuid) ? *pUuid : freshUuid();
    std::unique_ptr<VDImage> pImage;
    rc = pBackend->pfnCreate(Params, &pImage);
    if (RT_FAILURE(rc))
        return VD_ERROR(pDisk->Err, rc, "Could not create the %s image '%s'", pBackend->pszName, pszFilename);
    pushImage(pDisk, std::move(pImage), pBackend, Params);
    return VINF_SUCCESS;
}

int VDCreateDiff(PVDISK pDisk, const char *pszBackend, const char *pszFilename, unsigned uImageFlags,
                 const char *pszComment, PCRTUUIDVALUE pUuid, PCRTUUIDVALUE pParentUuid, unsigned uOpenFlags,
                 PVDINTERFACE pVDIfsImage, PVDINTERFACE pVDIfsOperation) noexcept
{
    if (!isValidDisk(pDisk))
        return VERR_INVALID_HANDLE;
    DiskLock Lock(pDisk);
    if (pDisk->apImages.empty())
        return VERR_VD_NOT_OPENED;
    const VDBackend *pBackend;
    VDCreateParams Params;
    int rc = prepareParams(pDisk, pszBackend, pszFilename, uOpenFlags, pVDIfsImage, pVDIfsOperation, &pBackend, &Params);
    if (RT_FAILURE(rc))
        return rc;
    if ((pUuid && !RT_VALID_PTR(pUuid)) || (pParentUuid && !RT_VALID_PTR(pParentUuid)))
        return VERR_INVALID_PARAMETER;
    if (!(pBackend->fCaps & VD_CAP_DIFF))
        return VD_ERROR(pDisk->Err, VERR_NOT_SUPPORTED, "The %s format has no differencing images",
                        pBackend->pszName);
    VDImage *pTop = pDisk->apImages.back().get();
    Params.cbSize = pTop->size();
    Params.uImageFlags = (uImageFlags | VD_IMAGE_FLAGS_DIFF) & ~VD_IMAGE_FLAGS_FIXED;
    Params.pszComment = pszComment;
    Params.Uuid = pUuid && !RTUuidIsNull(pUuid) ? *pUuid : freshUuid();
    Params.pParent = pTop;
    if (pParentUuid && !RTUuidIsNull(pParentUuid))
        Params.ParentUuid = *pParentUuid;
    else
    {
        // A diff is known by its non-null parent UUID, so it always gets one.
        Params.ParentUuid = pTop->uuid();
        if (RTUuidIsNull(&Params.ParentUuid))
        {
            Params.ParentUuid = freshUuid();
            if (pTop->keepsUuids() && !pTop->isReadOnly())
            {
                rc = pTop->setUuid(Params.ParentUuid);
                if (RT_FAILURE(rc))
                    return rc;
            }
        }
    }
    std::unique_ptr<VDImage> pImage;
    rc = pBackend->pfnCreate(Params, &pImage);
    if (RT_FAILURE(rc))
        return VD_ERROR(pDisk->Err, rc, "Could not create the %s differencing image '%s'", pBackend->pszName,
                        pszFilename);
    pushImage(pDisk, std::move(pImage), pBackend, Params);
    return VINF_SUCCESS;
}

int VDRead(PVDISK pDisk, uint64_t off, void *pvBuf, size_t cbRead) noexcept
{
    if (!isValidDisk(pDisk) || (cbRead && !RT_VALID_PTR(pvBuf)))
        return VERR_INVALID_PARAMETER;
    DiskLock Lock(pDisk);
    if (pDisk->apImages.empty())
        return VERR_VD_NOT_OPENED;
    uint64_t const cbDisk = pDisk->apImages.back()->size();
    if (off > cbDisk || cbRead > cbDisk - off)
        return VERR_EOF;
    return chainRead(pDisk, int(pDisk->apImages.size() - 1), off, pvBuf, cbRead);
}

int VDWrite(PVDISK pDisk, uint64_t off, const void *pvBuf, size_t cbWrite) noexcept
{
    if (!isValidDisk(pDisk) || (cbWrite && !RT_VALID_PTR(pvBuf)))
        return VERR_INVALID_PARAMETER;
    DiskLock Lock(pDisk);
    if (pDisk->apImages.empty())
        return VERR_VD_NOT_OPENED;
    VDImage *pTop = pDisk->apImages.back().get();
    if (pTop->isReadOnly())
        return VERR_VD_IMAGE_READ_ONLY;
    uint64_t const cbDisk = pTop->size();
    if (off > cbDisk || cbWrite > cbDisk - off)
        return VERR_EOF;
    return chainWrite(pDisk, int(pDisk->apImages.size() - 1), off, pvBuf, cbWrite);
}

int VDFlush(PVDISK pDisk) noexcept
{
    if (!isValidDisk(pDisk))
        return VERR_INVALID_HANDLE;
    DiskLock Lock(pDisk);
    if (pDisk->apImages.empty())
        return VERR_VD_NOT_OPENED;
    VDImage *pTop = pDisk->apImages.back().get();
    return pTop->isReadOnly() ? VINF_SUCCESS : pTop->flush();
}

int VDMerge(PVDISK pDisk, unsigned nImageFrom, unsigned nImageTo, PVDINTERFACE pVDIfsOperation) noexcept
{
    if (!isValidDisk(pDisk))
        return VERR_INVALID_HANDLE;
    DiskLock Lock(pDisk);
    VDProgress Progress;
    int rc = vdIfsCollectOperation(pVDIfsOperation, &Progress);
    if (RT_FAILURE(rc))
        return rc;
    size_t const cImages = pDisk->apImages.size();
    if (nImageFrom >= cImages || nImageTo >= cImages || nImageFrom == nImageTo)
        return VERR_VD_IMAGE_NOT_FOUND;
    unsigned const iLow = std::min(nImageFrom, nImageTo);
    unsigned const iHigh = std::max(nImageFrom, nImageTo);
    VDImage *pTarget = pDisk->apImages[nImageTo].get();
    if (pTarget->isReadOnly())
        return VERR_VD_IMAGE_READ_ONLY;

    // Forward (into a child): the child takes every block the images below it in the range hold
    // and it lacks. Backward (into a parent): the parent takes every block the range above holds.
    bool const fForward = nImageFrom < nImageTo;
    uint64_t const cbDisk = pTarget->size();
    std::vector<uint8_t> abChunk(VD_COPY_CHUNK), abScratch;
    for (uint64_t off = 0; off < cbDisk && RT_SUCCESS(rc); off += VD_COPY_CHUNK)
    {
        size_t const cbChunk = size_t(std::min<uint64_t>(VD_COPY_CHUNK, cbDisk - off));
        // Walk in 64 KiB pieces so that only the pieces that hold data are written.
        for (size_t offIn = 0; offIn < cbChunk && RT_SUCCESS(rc); offIn += 65536)
        {
            size_t const cbPiece = std::min<size_t>(65536, cbChunk - offIn);
            bool fData = false;
            unsigned const iSrcLow = fForward ? iLow : iLow + 1;
            unsigned const iSrcHigh = fForward ? iHigh - 1 : iHigh;
            for (unsigned i = iSrcLow; i <= iSrcHigh && !fData; i++)
                fData = holdsData(pDisk->apImages[i].get(), off + offIn, cbPiece, abScratch);
            if (!fData)
                continue;
            rc = chainRead(pDisk, int(iHigh), off + offIn, &abChunk[offIn], cbPiece);
            if (RT_SUCCESS(rc))
                rc = chainWrite(pDisk, int(nImageTo), off + offIn, &abChunk[offIn], cbPiece);
        }
        if (RT_SUCCESS(rc))
            rc = Progress.report(unsigned((off + cbChunk) * 99 / cbDisk));
    }
    if (RT_SUCCESS(rc))
        rc = pTarget->flush();
    // The last moment a stop is taken: past it the headers change and the merged images go, and
    // the merge goes to its end whatever the progress says.
    if (RT_SUCCESS(rc))
        rc = Progress.report(100);
    if (RT_FAILURE(rc))
        return rc;

    if (fForward)
    {
        // The child now stands on what the first merged image stood on.
        RTUUIDVALUE NewParent = {};
        VDImage *pNewParent = iLow > 0 ? pDisk->apImages[iLow - 1].get() : nullptr;
        if (pNewParent)
            NewParent = pNewParent->uuid();
        rc = pTarget->setParentUuid(NewParent, pNewParent);
        if (RT_SUCCESS(rc))
            rc = dropImages(pDisk, iLow, iHigh - 1, true);
    }
    else
    {
        if (iHigh + 1 < cImages)
        {
            // A child open read-only is re-pointed by its owner (who opened it so).
            VDImage *pChild = pDisk->apImages[iHigh + 1].get();
            if (!pChild->isReadOnly())
                rc = pChild->setParentUuid(pTarget->uuid(), pTarget);
        }
        if (RT_SUCCESS(rc))
            rc = dropImages(pDisk, iLow + 1, iHigh, true);
    }
    return rc;
}

int VDCopy(PVDISK pDiskFrom, unsigned nImage, PVDISK pDiskTo, const char *pszBackend, const char *pszFilename,
           bool fMoveByRename, uint64_t cbSize, unsigned uImageFlags, PCRTUUIDVALUE pDstUuid, unsigned uOpenFlags,
           PVDINTERFACE pVDIfsOperation, PVDINTERFACE pDstVDIfsImage, PVDINTERFACE pDstVDIfsOperation) noexcept
{
    if (!isValidDisk(pDiskFrom) || !isValidDisk(pDiskTo) || pDiskFrom == pDiskTo)
        return VERR_INVALID_PARAMETER;
    if (fMoveByRename)
        return VERR_NOT_SUPPORTED;
    VDProgress Progress;
    int rc = vdIfsCollectOperation(pDstVDIfsOperation ? pDstVDIfsOperation : pVDIfsOperation, &Progress);
    if (RT_FAILURE(rc))
        return rc;
    uint64_t cbSource;
    {
        DiskLock Lock(pDiskFrom);
        VDImage *pSource = imageAt(pDiskFrom, nImage);
        if (!pSource)
            return VERR_VD_IMAGE_NOT_FOUND;
        cbSource = pSource->size();
        if (nImage == VD_LAST_IMAGE)
            nImage = unsigned(pDiskFrom->apImages.size() - 1);
    }
    if (cbSize == 0)
        cbSize = cbSource;

    bool fCreated = false;
    bool const fNewBase = pszFilename && VDGetCount(pDiskTo) == 0;
    if (pszFilename)
    {
        if (fNewBase)
            rc = VDCreateBase(pDiskTo, pszBackend, pszFilename, cbSize, uImageFlags, nullptr, nullptr, nullptr,
                              pDstUuid, uOpenFlags, pDstVDIfsImage, nullptr);
        else
            rc = VDCreateDiff(pDiskTo, pszBackend, pszFilename, uImageFlags, nullptr, pDstUuid, nullptr, uOpenFlags,
                              pDstVDIfsImage, nullptr);
        if (RT_FAILURE(rc))
            return rc;
        fCreated = true;
    }
    else if (VDGetCount(pDiskTo) == 0)
        return VERR_VD_NOT_OPENED;

    // Only what differs from what the target already shows is written: copies stay sparse, and
    // a stream-optimized target sees strictly rising offsets. The progress follows the data the
    // source holds (its images' maps say where): stretches without data pass in no time and
    // weigh nothing; only a source without any data reports by position.
    uint64_t const cbCopy = std::min(cbSource, VDGetSize(pDiskTo, VD_LAST_IMAGE));
    uint64_t cbData;
    {
        DiskLock Lock(pDiskFrom);
        cbData = chainDataBytes(pDiskFrom, int(nImage), 0, cbCopy);
    }
    uint64_t cbDataDone = 0;
    std::vector<uint8_t> abSrc(VD_COPY_CHUNK), abDst(VD_COPY_CHUNK);
    for (uint64_t off = 0; off < cbCopy && RT_SUCCESS(rc); off += VD_COPY_CHUNK)
    {
        size_t const cbChunk = size_t(std::min<uint64_t>(VD_COPY_CHUNK, cbCopy - off));
        bool fRead;
        {
            DiskLock Lock(pDiskFrom);
            uint64_t const cbChunkData = chainDataBytes(pDiskFrom, int(nImage), off, cbChunk);
            cbDataDone += cbChunkData;
            // A new base shows zeros where the source holds no data: nothing to read or write.
            fRead = cbChunkData || !fNewBase;
            if (fRead)
                rc = chainRead(pDiskFrom, int(nImage), off, abSrc.data(), cbChunk);
        }
        // A new base shows zeros and is not read: a forward-only target cannot be.
        if (fRead && RT_SUCCESS(rc) && fNewBase)
            memset(abDst.data(), 0, cbChunk);
        else if (fRead && RT_SUCCESS(rc))
            rc = VDRead(pDiskTo, off, abDst.data(), cbChunk);
        for (size_t offIn = 0; fRead && offIn < cbChunk && RT_SUCCESS(rc); offIn += 65536)
        {
            size_t const cbPiece = std::min<size_t>(65536, cbChunk - offIn);
            if (memcmp(&abSrc[offIn], &abDst[offIn], cbPiece) != 0)
                rc = VDWrite(pDiskTo, off + offIn, &abSrc[offIn], cbPiece);
        }
        if (RT_SUCCESS(rc))
            rc = Progress.report(unsigned(cbData ? cbDataDone * 99 / cbData : (off + cbChunk) * 99 / cbCopy));
    }
    if (RT_SUCCESS(rc))
        rc = VDFlush(pDiskTo);
    if (RT_SUCCESS(rc))
        rc = Progress.report(100);
    if (RT_FAILURE(rc) && fCreated)
        VDClose(pDiskTo, true);
    return rc;
}

int VDCompact(PVDISK pDisk, unsigned nImage, PVDINTERFACE pVDIfsOperation) noexcept
{
    if (!isValidDisk(pDisk))
        return VERR_INVALID_HANDLE;
    DiskLock Lock(pDisk);
    VDProgress Progress;
    int rc = vdIfsCollectOperation(pVDIfsOperation, &Progress);
    if (RT_FAILURE(rc))
        return rc;
    VDImage *pImage = imageAt(pDisk, nImage);
    if (!pImage)
        return VERR_VD_IMAGE_NOT_FOUND;
    if (pImage->isReadOnly())
        return VERR_VD_IMAGE_READ_ONLY;
    struct BelowCtx
    {
        PVDISK pDisk;
        size_t cBelow;
        std::vector<uint8_t> abScratch;
    } Ctx = {pDisk, 0, {}};
    while (pDisk->apImages[Ctx.cBelow].get() != pImage)
        Ctx.cBelow++;
    VDBelow Below;
    Below.pvUser = &Ctx;
    Below.pfnHoldsData = [](void *pvUser, uint64_t off, size_t cb) {
        auto *pCtx = static_cast<BelowCtx *>(pvUser);
        for (size_t i = 0; i < pCtx->cBelow; i++)
            if (holdsData(pCtx->pDisk->apImages[i].get(), off, cb, pCtx->abScratch))
                return true;
        return false;
    };
    rc = pImage->compact(Progress, Below);
    if (RT_SUCCESS(rc))
        rc = Progress.report(100);
    return rc;
}

int VDResize(PVDISK pDisk, uint64_t cbSize, PCVDGEOMETRY, PCVDGEOMETRY, PVDINTERFACE pVDIfsOperation) noexcept
{
    if (!isValidDisk(pDisk))
        return VERR_INVALID_HANDLE;
    DiskLock Lock(pDisk);
    VDProgress Progress;
    int rc = vdIfsCollectOperation(pVDIfsOperation, &Progress);
    if (RT_FAILURE(rc))
        return rc;
    if (pDisk->apImages.empty())
        return VERR_VD_NOT_OPENED;
    // Growing a chain would need every image to grow alike; only single images are resized.
    if (pDisk->apImages.size() > 1)
        return VERR_NOT_SUPPORTED;
    VDImage *pImage = pDisk->apImages.back().get();
    if (pImage->isReadOnly())
        return VERR_VD_IMAGE_READ_ONLY;
    rc = pImage->resize(cbSize);
    if (RT_SUCCESS(rc))
        rc = Progress.report(100);
    return rc;
}

unsigned VDGetCount(PVDISK pDisk) noexcept
{
    if (!isValidDisk(pDisk))
        return 0;
    DiskLock Lock(pDisk);
    return unsigned(pDisk->apImages.size());
}

bool VDIsReadOnly(PVDISK pDisk) noexcept
{
    if (!isValidDisk(pDisk))
        return true;
    DiskLock Lock(pDisk);
    return pDisk->apImages.empty() || pDisk->apImages.back()->isReadOnly();
}

uint64_t VDGetSize(PVDISK pDisk, unsigned nImage) noexcept
{
    if (!isValidDisk(pDisk))
        return 0;
    DiskLock Lock(pDisk);
    VDImage *pImage = imageAt(pDisk, nImage);
    return pImage ? pImage->size() : 0;
}

uint64_t VDGetFileSize(PVDISK pDisk, unsigned nImage) noexcept
{
    if (!isValidDisk(pDisk))
        return 0;
    DiskLock Lock(pDisk);
    VDImage *pImage = imageAt(pDisk, nImage);
    return pImage ? pImage->fileSize() : 0;
}

namespace {

/** Reads one property of image nImage under the disk's lock. */
template <typename T>
int queryImage(PVDISK pDisk, unsigned nImage, T *pValue, T (VDImage::*pfnGet)() const) noexcept
{
    if (!isValidDisk(pDisk) || !RT_VALID_PTR(pValue))
        return VERR_INVALID_PARAMETER;
    DiskLock Lock(pDisk);
    VDImage *pImage = imageAt(pDisk, nImage);
    if (!pImage)
        return VERR_VD_IMAGE_NOT_FOUND;
    *pValue = (pImage->*pfnGet)();
    return VINF_SUCCESS;
}

} // namespace

int VDGetImageFlags(PVDISK pDisk, unsigned nImage, unsigned *puImageFlags) noexcept
{
    return queryImage(pDisk, nImage, puImageFlags, &VDImage::imageFlags);
}

int VDGetUuid(PVDISK pDisk, unsigned nImage, PRTUUIDVALUE pUuid) noexcept
{
    return queryImage(pDisk, nImage, pUuid, &VDImage::uuid);
}

int VDGetParentUuid(PVDISK pDisk, unsigned nImage, PRTUUIDVALUE pUuid) noexcept
{
    return queryImage(pDisk, nImage, pUuid, &VDImage::parentUuid);
}

int VDSetUuid(PVDISK pDisk, unsigned nImage, PCRTUUIDVALUE pUuid) noexcept
{
    if (!isValidDisk(pDisk) || (pUuid && !RT_VALID_PTR(pUuid)))
        return VERR_INVALID_PARAMETER;
    DiskLock Lock(pDisk);
    VDImage *pImage = imageAt(pDisk, nImage);
    if (!pImage)
        return VERR_VD_IMAGE_NOT_FOUND;
    if (!pImage->mayWriteIds())
        return VERR_VD_IMAGE_READ_ONLY;
    return pImage->setUuid(pUuid ? *pUuid : freshUuid());
}

int VDSetParentUuid(PVDISK pDisk, unsigned nImage, PCRTUUIDVALUE pUuid) noexcept
{
    if (!isValidDisk(pDisk) || (pUuid && !RT_VALID_PTR(pUuid)))
        return VERR_INVALID_PARAMETER;
    DiskLock Lock(pDisk);
    VDImage *pImage = imageAt(pDisk, nImage);
    if (!pImage)
        return VERR_VD_IMAGE_NOT_FOUND;
    if (!pImage->mayWriteIds())
        return VERR_VD_IMAGE_READ_ONLY;
    if (nImage == VD_LAST_IMAGE)
        nImage = unsigned(pDisk->apImages.size() - 1);
    VDImage *pParent = nImage > 0 ? pDisk->apImages[nImage - 1].get() : nullptr;
    return pImage->setParentUuid(pUuid ? *pUuid : freshUuid(), pParent);
}

void VDDumpImages(PVDISK pDisk) noexcept
{
    if (!isValidDisk(pDisk))
        return;
    DiskLock Lock(pDisk);
    vdMessage(pDisk->Err, "Dumping disk image chain of %u images\n", unsigned(pDisk->apImages.size()));
    for (size_t i = 0; i < pDisk->apImages.size(); i++)
    {
        VDImage const &Image = *pDisk->apImages[i];
        char szUuid[RTUUID_STR_LENGTH], szParent[RTUUID_STR_LENGTH];
        RTUUIDVALUE const Uuid = Image.uuid(), Parent = Image.parentUuid();
        RTUuidToStr(&Uuid, szUuid, sizeof(szUuid));
        RTUuidToStr(&Parent, szParent, sizeof(szParent));
        vdMessage(pDisk->Err, "Image %u: \"%s\" %s, open flags %#x, image flags %#x, size %llu, uuid %s, parent %s, %s\n",
                  unsigned(i), Image.filename().c_str(), Image.backendName(), Image.openFlags(), Image.imageFlags(),
                  (unsigned long long)Image.size(), szUuid, szParent, Image.describe().c_str());
    }
}

int VDGetFormat(PVDINTERFACE pVDIfsDisk, PVDINTERFACE pVDIfsImage, const char *pszFilename, char **ppszFormat,
                VDTYPE *penmType) noexcept
{
    if (!RT_VALID_PTR(pszFilename) || !*pszFilename || !RT_VALID_PTR(ppszFormat) || !RT_VALID_PTR(penmType))
        return VERR_INVALID_PARAMETER;
    VDErrorSink Err;
    VDImageIfs Ifs;
    int rc = vdIfsCollectDisk(pVDIfsDisk, &Err);
    if (RT_SUCCESS(rc))
        rc = vdIfsCollectImage(pVDIfsImage, &Ifs);
    if (RT_FAILURE(rc))
        return rc;
    std::unique_ptr<VDStorage> pStorage;
    rc = VDStorage::openProbe(Ifs.Io, pszFilename, &pStorage);
    if (RT_FAILURE(rc))
        return rc;
    uint64_t cbFile = 0;
    rc = pStorage->getSize(&cbFile);
    if (RT_FAILURE(rc))
        return rc;

    unsigned cBackends;
    const VDBackend *const *papBackends = vdBackends(&cBackends);
    const VDBackend *pFound = nullptr;
    VDTYPE enmType = VDTYPE_HDD;
    // Magic first, in back-end order; RAW's probe (an ISO 9660 volume) comes with it.
    for (unsigned i = 0; i < cBackends && !pFound; i++)
        if (papBackends[i]->pfnProbe && RT_SUCCESS(papBackends[i]->pfnProbe(*pStorage, cbFile, &enmType)))
            pFound = papBackends[i];
    if (!pFound)
    {
        // Floppy images have no magic: the extension decides.
        const char *pszExt = RTPathExt(pszFilename);
        const VDBackend *pRaw = vdFindBackend("RAW");
        if (pszExt && pRaw && pRaw->paExtensions)
            for (const VDFILEEXTENSION *pExt = pRaw->paExtensions; pExt->pszExtension && !pFound; pExt++)
                if (pExt->enmType == VDTYPE_FLOPPY && RTStrICmp(pszExt + 1, pExt->pszExtension) == 0)
                {
                    pFound = pRaw;
                    enmType = VDTYPE_FLOPPY;
                }
    }
    if (!pFound)
        return VERR_NOT_SUPPORTED;
    *ppszFormat = RTStrDup(pFound->pszName);
    if (!*ppszFormat)
        return VERR_NO_MEMORY;
    *penmType = enmType;
    return VINF_SUCCESS;
}
