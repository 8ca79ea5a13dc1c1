// Volume information: the label "QUIL_" + the share's name, sizes from the host, the device and
// the file system's name; small caller buffers get a truncated answer built in a scratch buffer.
#include "SfConvert.h"
#include "SfFobx.h"

#include <rt/err.h>

#include <nt/status.h>

#include <cstring>

namespace {

// Callers with less room than this are answered through a scratch buffer of this size, which
// exceeds the fixed part of each class.
constexpr LONG kcbSfVolumeScratch = 536;
constexpr char16_t kwszSfLabelPrefix[] = u"QUIL_";
constexpr uint32_t kcbSfLabelPrefix = 10;
constexpr char16_t kwszSfFileSystem[] = u"QuilSharedFolderFS";
constexpr ULONG kcbSfFileSystem = 38;       // the 18 characters and their terminator
static_assert(sizeof(kwszSfFileSystem) == kcbSfFileSystem);

/** The share's name: the net root's name behind the server's and a backslash. */
void sfShareName(PRX_CONTEXT pCtx, const char16_t **ppwc, uint32_t *pcb) noexcept
{
    // For server "\QUILSVR" (16 bytes) and net root "\QUILSVR\docs" (26 bytes) the share is 26 -
    // 16 - 2 = 8 bytes, "docs".
    PMRX_NET_ROOT pNetRoot = pCtx->pFcb->pNetRoot;
    uint32_t const cbServer = pNetRoot->pSrvCall->pSrvCallName->Length;
    uint32_t const cbNetRoot = pNetRoot->pNetRootName->Length;
    *ppwc = pNetRoot->pNetRootName->Buffer + cbServer / sizeof(char16_t) + 1;
    *pcb = cbNetRoot > cbServer + sizeof(char16_t) ? cbNetRoot - cbServer - uint32_t(sizeof(char16_t)) : 0;
    // With no share part the computed pointer may lie behind the name, so an empty string replaces
    // it.
    if (!*pcb)
        *ppwc = u"";
}

/** Copies the label (as much as fits) to pwcOut; returns the bytes copied, reducing *pcbRemaining. */
uint32_t sfCopyLabel(PRX_CONTEXT pCtx, char16_t *pwcOut, LONG *pcbRemaining) noexcept
{
    const char16_t *pwcShare;
    uint32_t cbShare;
    sfShareName(pCtx, &pwcShare, &cbShare);
    uint32_t const cbLabel = kcbSfLabelPrefix + cbShare;
    if (*pcbRemaining >= LONG(cbLabel))
    {
        std::memcpy(pwcOut, kwszSfLabelPrefix, kcbSfLabelPrefix);
        std::memcpy(reinterpret_cast<uint8_t *>(pwcOut) + kcbSfLabelPrefix, pwcShare, cbShare);
        *pcbRemaining -= LONG(cbLabel);
        return cbLabel;
    }
    // A short buffer gets the prefix first, then as much of the share as fits: 14 bytes for the
    // 18-byte label "QUIL_docs" give "QUIL_do". A negative remainder counts as zero. Because
    // cbFits is below cbLabel here, the second copy never reads behind the share's name.
    uint32_t const cbFits = uint32_t(*pcbRemaining > 0 ? *pcbRemaining : 0);
    uint32_t const cbPrefix = cbFits < kcbSfLabelPrefix ? cbFits : kcbSfLabelPrefix;
    std::memcpy(pwcOut, kwszSfLabelPrefix, cbPrefix);
    std::memcpy(reinterpret_cast<uint8_t *>(pwcOut) + cbPrefix, pwcShare, cbFits - cbPrefix);
    *pcbRemaining = 0;
    return cbFits;
}

// Gives the result twice: the host call's code, which callers test, and its NT status in *prc,
// which they return. Use pVol only on success; it stays unwritten when the allocation fails.
int sfVolInfo(PRX_CONTEXT pCtx, SfVolInfo *pVol, NTSTATUS *prc) noexcept
{
    auto *p = static_cast<SfVolInfo *>(SfAlloc(sizeof(SfVolInfo)));
    if (!p)
    {
        *prc = STATUS_NO_MEMORY;
        return VERR_NO_MEMORY;
    }
    uint32_t cb = sizeof(SfVolInfo);
    // The query goes through the open's host handle, so the extension must exist;
    // SfQueryVolumeInfo checks that first.
    int vrc = QuglR0SfInformation(SfClientOfDevice(), SfRootOf(pCtx), SfFobxExtOf(pCtx->pFobx)->hFile, SF_INFO_VOLUME,
                                  &cb, p);
    *pVol = *p;
    SfFree(p);
    *prc = SfStatusToNt(vrc);
    return vrc;
}

NTSTATUS sfVolumeClass(PRX_CONTEXT pCtx) noexcept
{
    auto *pb = static_cast<uint8_t *>(pCtx->Info.Buffer);
    // A reference, not a copy: what each class subtracts here leaves the unused room in the
    // request, and SfQueryVolumeInfo derives the bytes used from it.
    LONG &cbRemaining = pCtx->Info.Length;
    switch (pCtx->Info.FsInformationClass)
    {
        case FileFsVolumeInformation:
        {
            if (cbRemaining < LONG(sizeof(FILE_FS_VOLUME_INFORMATION)))
                return STATUS_BUFFER_TOO_SMALL;
            std::memset(pb, 0, sizeof(FILE_FS_VOLUME_INFORMATION));
            SfVolInfo vol;
            NTSTATUS rc;
            if (RT_FAILURE(sfVolInfo(pCtx, &vol, &rc)))
                return rc;
            auto *p = reinterpret_cast<FILE_FS_VOLUME_INFORMATION *>(pb);
            p->VolumeSerialNumber = vol.u32Serial;
            const char16_t *pwcShare;
            uint32_t cbShare;
            sfShareName(pCtx, &pwcShare, &cbShare);
            p->VolumeLabelLength = kcbSfLabelPrefix + cbShare;
            // The fixed part comes off first, so that sfCopyLabel sees only the room left for the
            // text.
            cbRemaining -= LONG(offsetof(FILE_FS_VOLUME_INFORMATION, VolumeLabel));
            p->VolumeLabelLength = sfCopyLabel(pCtx, p->VolumeLabel, &cbRemaining);
            return STATUS_SUCCESS;
        }
        case FileFsLabelInformation:
        {
            // Just the length field has to fit; the label itself may be cut, down to nothing.
            if (cbRemaining < LONG(offsetof(FILE_FS_LABEL_INFORMATION, VolumeLabel)))
                return STATUS_BUFFER_TOO_SMALL;
            auto *p = reinterpret_cast<FILE_FS_LABEL_INFORMATION *>(pb);
            cbRemaining -= LONG(offsetof(FILE_FS_LABEL_INFORMATION, VolumeLabel));
            p->VolumeLabelLength = sfCopyLabel(pCtx, p->VolumeLabel, &cbRemaining);
            return STATUS_SUCCESS;
        }
        case FileFsSizeInformation:
        case FileFsFullSizeInformation:
        {
            bool const fFull = pCtx->Info.FsInformationClass == FileFsFullSizeInformation;
            LONG const cbFixed = fFull ? LONG(sizeof(FILE_FS_FULL_SIZE_INFORMATION)) : LONG(sizeof(FILE_FS_SIZE_INFORMATION));
            if (cbRemaining < cbFixed)
                return STATUS_BUFFER_TOO_SMALL;
            std::memset(pb, 0, size_t(cbFixed));
            SfVolInfo vol;
            NTSTATUS rc;
            if (RT_FAILURE(sfVolInfo(pCtx, &vol, &rc)))
                return rc;
            if (!vol.cbAllocationUnit || !vol.cbSector)
                return STATUS_INVALID_NETWORK_RESPONSE;    // nothing to divide by
            // Bytes become allocation units, rounded down: with 4096-byte units and 512-byte
            // sectors there are 8 sectors per unit, and 1000000 bytes make 244 units.
            ULONG const cSectorsPerUnit = vol.cbAllocationUnit / vol.cbSector;
            LONGLONG const cTotal = LONGLONG(vol.cbTotal) / LONGLONG(vol.cbAllocationUnit);
            LONGLONG const cAvail = LONGLONG(vol.cbAvailable) / LONGLONG(vol.cbAllocationUnit);
            if (fFull)
            {
                auto *p = reinterpret_cast<FILE_FS_FULL_SIZE_INFORMATION *>(pb);
                p->TotalAllocationUnits.QuadPart = cTotal;
                // The one figure for available space serves both fields.
                p->CallerAvailableAllocationUnits.QuadPart = cAvail;
                p->ActualAvailableAllocationUnits.QuadPart = cAvail;
                p->SectorsPerAllocationUnit = cSectorsPerUnit;
                p->BytesPerSector = vol.cbSector;
            }
            else
            {
                auto *p = reinterpret_cast<FILE_FS_SIZE_INFORMATION *>(pb);
                p->TotalAllocationUnits.QuadPart = cTotal;
                p->AvailableAllocationUnits.QuadPart = cAvail;
                p->SectorsPerAllocationUnit = cSectorsPerUnit;
                p->BytesPerSector = vol.cbSector;
            }
            cbRemaining -= cbFixed;
            return STATUS_SUCCESS;
        }
        case FileFsDeviceInformation:
        {
            if (cbRemaining < LONG(sizeof(FILE_FS_DEVICE_INFORMATION)))
                return STATUS_BUFFER_TOO_SMALL;
            auto *p = reinterpret_cast<FILE_FS_DEVICE_INFORMATION *>(pb);
            // SfCreateVNetRoot stored this type from SfDeviceTypeOf; a disk share reports 0x7.
            p->DeviceType = pCtx->pFcb->pNetRoot->DeviceType;
            p->Characteristics = 0x10;
            cbRemaining -= LONG(sizeof(FILE_FS_DEVICE_INFORMATION));
            return STATUS_SUCCESS;
        }
        case FileFsAttributeInformation:
        {
            // The name is not cut here: the class needs room for all 38 bytes behind the fixed
            // fields.
            LONG const cbFixed = LONG(offsetof(FILE_FS_ATTRIBUTE_INFORMATION, FileSystemName) + kcbSfFileSystem);
            if (cbRemaining < cbFixed)
                return STATUS_BUFFER_TOO_SMALL;
            auto *p = reinterpret_cast<FILE_FS_ATTRIBUTE_INFORMATION *>(pb);
            p->FileSystemAttributes = 0;
            p->MaximumComponentNameLength = 255;
            p->FileSystemNameLength = kcbSfFileSystem;
            std::memcpy(p->FileSystemName, kwszSfFileSystem, kcbSfFileSystem);
            cbRemaining -= cbFixed;
            return STATUS_SUCCESS;
        }
        default:
            return STATUS_INVALID_PARAMETER;
    }
}

} // namespace

NTSTATUS SfQueryVolumeInfo(PRX_CONTEXT pCtx) noexcept
{
    // The classes use the extension and the buffer without testing them again.
    if (!SfFobxExtOf(pCtx->pFobx) || !pCtx->Info.Buffer)
        return STATUS_INVALID_PARAMETER;
    if (pCtx->Info.Length >= kcbSfVolumeScratch)
        return sfVolumeClass(pCtx);
    // A small buffer: answered in a scratch buffer and cut to the caller's length.
    void *pvCaller = pCtx->Info.Buffer;
    LONG const cbCaller = pCtx->Info.Length;
    auto *pbScratch = static_cast<uint8_t *>(SfAlloc(kcbSfVolumeScratch));
    if (!pbScratch)
        return STATUS_NO_MEMORY;
    // The request points at the scratch buffer during the call, so a return added before the end
    // of this routine would have to put the caller's buffer back first.
    pCtx->Info.Buffer = pbScratch;
    pCtx->Info.Length = kcbSfVolumeScratch;
    NTSTATUS rc = sfVolumeClass(pCtx);
    LONG cbUsed = kcbSfVolumeScratch - pCtx->Info.Length;
    // A complete answer larger than the caller's buffer is cut and reported as an overflow. Asking
    // for the file system's name with 20 bytes uses 50 in the scratch buffer, so 20 are copied.
    // Length fields inside keep the values of the uncut answer.
    if (NT_SUCCESS(rc) && cbUsed > cbCaller)
    {
        cbUsed = cbCaller;
        rc = STATUS_BUFFER_OVERFLOW;
    }
    // NT_SUCCESS is false for the warning STATUS_BUFFER_OVERFLOW, so it is named separately; a
    // real failure copies nothing.
    if (NT_SUCCESS(rc) || rc == STATUS_BUFFER_OVERFLOW)
        std::memcpy(pvCaller, pbScratch, size_t(cbUsed));
    else
        cbUsed = 0;
    SfFree(pbScratch);
    pCtx->Info.Buffer = pvCaller;
    // As on the direct path, Length ends as the unused room: zero after a cut, the full size after
    // a failure.
    pCtx->Info.Length = cbCaller - cbUsed;
    return rc;
}
