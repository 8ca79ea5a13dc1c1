// Host directory entries as NT directory records.
#include "SfDirEntries.h"

#include "SfConvert.h"

#include <qugl/QuglSfRecords.h>

#include <nt/fileinfo.h>
#include <nt/status.h>

#include <cstddef>
#include <cstring>

namespace {

/** The bytes an entry of the class needs besides its name's size. */
bool sfDirNeeded(ULONG uClass, uint32_t *pcbFixed, uint32_t *poffName) noexcept
{
    switch (uClass)
    {
        case FileDirectoryInformation:
            *pcbFixed = 72, *poffName = offsetof(FILE_DIRECTORY_INFORMATION, FileName);
            return true;
        case FileFullDirectoryInformation:
            *pcbFixed = 72, *poffName = offsetof(FILE_FULL_DIR_INFORMATION, FileName);
            return true;
        case FileBothDirectoryInformation:
            *pcbFixed = 96, *poffName = offsetof(FILE_BOTH_DIR_INFORMATION, FileName);
            return true;
        case FileIdBothDirectoryInformation:
            *pcbFixed = 112, *poffName = offsetof(FILE_ID_BOTH_DIR_INFORMATION, FileName);
            return true;
        case FileNamesInformation:
            *pcbFixed = 16, *poffName = offsetof(FILE_NAMES_INFORMATION, FileName);
            return true;
        default:
            return false;
    }
}

/** The fields every class but names shares; they lie at the same offsets in each. */
void sfDirFillCommon(uint8_t *pbEntry, const SfObjInfo &info) noexcept
{
    auto *p = reinterpret_cast<FILE_DIRECTORY_INFORMATION *>(pbEntry);
    p->CreationTime.QuadPart = SfTimeToNt(info.BirthTime);
    p->LastAccessTime.QuadPart = SfTimeToNt(info.AccessTime);
    p->LastWriteTime.QuadPart = SfTimeToNt(info.ModificationTime);
    p->ChangeTime.QuadPart = SfTimeToNt(info.ChangeTime);
    p->EndOfFile.QuadPart = info.cbObject;
    p->AllocationSize.QuadPart = info.cbAllocated;
    p->FileAttributes = SfAttrToNt(info.fMode);
}

} // namespace

NTSTATUS SfConvertDirEntries(SfDirBatch *pBatch, ULONG uClass, bool fSingle, SfDirOutput out) noexcept
{
    NTSTATUS rc = STATUS_SUCCESS;
    uint32_t cbFixed = 0, offName = 0;
    ULONG *puLastNext = nullptr;
    uint32_t offOut = 0;
    uint32_t const cbHost = pBatch->cb;
    while (pBatch->cEntries && pBatch->off < cbHost && *out.pcbRemaining > 0)
    {
        // The entry's counts lie inside what the host returned, and so does its name.
        uint32_t const offHost = pBatch->off;
        if (offHost + sizeof(SfDirEntry) > cbHost)
        {
            rc = STATUS_INVALID_NETWORK_RESPONSE;
            break;
        }
        SfDirEntry entry;
        std::memcpy(&entry, pBatch->pb + offHost, sizeof(entry));
        uint32_t const cbEntry = sizeof(SfDirEntry) + entry.name.u16Size;
        if (offHost + cbEntry > cbHost)
        {
            rc = STATUS_INVALID_NETWORK_RESPONSE;
            break;
        }
        // A name longer than its entry's room would be copied past the caller's record.
        if (entry.name.u16Size < sizeof(char16_t) || entry.name.u16Length > entry.name.u16Size - sizeof(char16_t))
        {
            rc = STATUS_INVALID_PARAMETER;
            break;
        }
        if (!sfDirNeeded(uClass, &cbFixed, &offName))
        {
            rc = STATUS_INVALID_PARAMETER;
            break;
        }
        uint32_t const cbNeeded = cbFixed + entry.name.u16Size;
        if (*out.pcbRemaining < LONG(cbNeeded))
        {
            rc = STATUS_BUFFER_OVERFLOW;
            break;
        }
        uint8_t *pbEntry = out.pb + offOut;
        std::memset(pbEntry, 0, cbNeeded);
        auto *pHead = reinterpret_cast<FILE_NAMES_INFORMATION *>(pbEntry);    // next and index lead every class
        pHead->FileIndex = pBatch->iIndex;
        if (uClass != FileNamesInformation)
        {
            sfDirFillCommon(pbEntry, entry.info);
            reinterpret_cast<FILE_DIRECTORY_INFORMATION *>(pbEntry)->FileNameLength = entry.name.u16Length;
        }
        else
            pHead->FileNameLength = entry.name.u16Length;
        std::memcpy(pbEntry + offName, pBatch->pb + offHost + sizeof(SfDirEntry), entry.name.u16Length + sizeof(char16_t));
        uint32_t const cbNext = (cbNeeded + 7u) & ~7u;
        pHead->NextEntryOffset = cbNext;
        puLastNext = &pHead->NextEntryOffset;
        // Written: the caller has it, whatever ends the conversion now.
        pBatch->off += cbEntry;
        pBatch->cEntries--;
        pBatch->iIndex++;
        if (*out.pcbRemaining < LONG(cbNext))
        {
            // The last entry needs no padding; the bytes returned still cover it.
            *out.pcbRemaining -= LONG(cbNeeded);
            break;
        }
        *out.pcbRemaining -= LONG(cbNext);
        offOut += cbNext;
        if (fSingle)
            break;
    }
    if (puLastNext)
        *puLastNext = 0;
    return rc;
}
