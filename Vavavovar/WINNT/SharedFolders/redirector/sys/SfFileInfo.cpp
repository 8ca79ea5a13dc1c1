// File information: queries answered from the host's record (directories from the cache filled
// at open), and the classes that set times, attributes, sizes, names and the delete mark.
#include "SfConvert.h"
#include "SfFobx.h"

#include <rt/err.h>

#include <nt/status.h>

#include <algorithm>
#include <cstring>

namespace {

// The least room given to the host's answer: a query with 40 bytes still allocates 4096, one with
// 8192 allocates 8192.
constexpr ULONG kcbSfInfoBuffer = 4096;
constexpr ULONG kcbSfNamesHeader = 18;
constexpr int64_t kiSfKeepTime = -1;

/** The record's bytes, zeroed, at the start of the caller's buffer; false when it is too short. */
template <typename T>
T *sfAnswer(PRX_CONTEXT pCtx, ULONG cbNeeded = sizeof(T)) noexcept
{
    // Compared as signed numbers: a Length of -1 would otherwise turn into 4294967295 and pass as
    // ample room.
    if (pCtx->Info.Length < LONG(cbNeeded))
        return nullptr;
    // Zeroing first means a case need only set the fields it knows; the others reach the caller as
    // 0, not as old buffer contents.
    std::memset(pCtx->Info.Buffer, 0, cbNeeded);
    return static_cast<T *>(pCtx->Info.Buffer);
}

/** Fills a class from the basic and standard records (cached or from the host). */
NTSTATUS sfFillClass(PRX_CONTEXT pCtx, const FILE_BASIC_INFORMATION &basic, const FILE_STANDARD_INFORMATION &standard,
                     ULONG *pcbNeeded) noexcept
{
    ULONG const uClass = pCtx->Info.FsInformationClass;
    // Each known class stores its size in *pcbNeeded before trying the buffer, and returns success
    // even when sfAnswer gave null. The caller, sfQueryClass, finds the shortage by comparing the
    // size with Length, so a new case must set the size on every path.
    switch (uClass)
    {
        case FileBasicInformation:
            *pcbNeeded = sizeof(FILE_BASIC_INFORMATION);
            if (auto *p = sfAnswer<FILE_BASIC_INFORMATION>(pCtx))
                *p = basic;
            return STATUS_SUCCESS;
        case FileStandardInformation:
            *pcbNeeded = sizeof(FILE_STANDARD_INFORMATION);
            if (auto *p = sfAnswer<FILE_STANDARD_INFORMATION>(pCtx))
                *p = standard;
            return STATUS_SUCCESS;
        // The index is the low 32 bits of the FCB's address, for example 0x12345678 for an FCB at
        // 0xFFFF8A0012345678. It comes from this machine's memory, not from the host, and holds
        // only as long as that FCB lives.
        case FileInternalInformation:
            *pcbNeeded = sizeof(FILE_INTERNAL_INFORMATION);
            if (auto *p = sfAnswer<FILE_INTERNAL_INFORMATION>(pCtx))
                p->IndexNumber.QuadPart = LONGLONG(uint32_t(uintptr_t(pCtx->pFcb)));
            return STATUS_SUCCESS;
        // The zeroed record is the whole answer: an extended attribute size of 0.
        case FileEaInformation:
            *pcbNeeded = sizeof(FILE_EA_INFORMATION);
            sfAnswer<FILE_EA_INFORMATION>(pCtx);
            return STATUS_SUCCESS;
        case FileNamesInformation:
        {
            // The size depends on the name, so it is passed to sfAnswer explicitly: a name of 10
            // characters is 20 bytes and needs 38. Either the whole name fits or nothing is
            // written.
            PUNICODE_STRING pName = pCtx->pFcb->pAlreadyPrefixedName;
            *pcbNeeded = kcbSfNamesHeader + pName->Length;
            if (auto *p = sfAnswer<FILE_NAMES_INFORMATION>(pCtx, *pcbNeeded))
            {
                // Counted in bytes, and no terminator is written after the name.
                p->FileNameLength = pName->Length;
                std::memcpy(p->FileName, pName->Buffer, pName->Length);
            }
            return STATUS_SUCCESS;
        }
        // Both classes are a single 64-bit number, so they share one case and differ only in which
        // size is copied.
        case FileAllocationInformation:
        case FileEndOfFileInformation:
            *pcbNeeded = sizeof(LARGE_INTEGER);
            if (auto *p = sfAnswer<LARGE_INTEGER>(pCtx))
                *p = uClass == FileAllocationInformation ? standard.AllocationSize : standard.EndOfFile;
            return STATUS_SUCCESS;
        case FileNetworkOpenInformation:
            *pcbNeeded = sizeof(FILE_NETWORK_OPEN_INFORMATION);
            if (auto *p = sfAnswer<FILE_NETWORK_OPEN_INFORMATION>(pCtx))
            {
                p->CreationTime = basic.CreationTime;
                p->LastAccessTime = basic.LastAccessTime;
                p->LastWriteTime = basic.LastWriteTime;
                p->ChangeTime = basic.ChangeTime;
                p->AllocationSize = standard.AllocationSize;
                p->EndOfFile = standard.EndOfFile;
                p->FileAttributes = basic.FileAttributes;
            }
            return STATUS_SUCCESS;
        // The reparse tag keeps the 0 from sfAnswer.
        case FileAttributeTagInformation:
            *pcbNeeded = sizeof(FILE_ATTRIBUTE_TAG_INFORMATION);
            if (auto *p = sfAnswer<FILE_ATTRIBUTE_TAG_INFORMATION>(pCtx))
                p->FileAttributes = basic.FileAttributes;
            return STATUS_SUCCESS;
        // *pcbNeeded stays untouched here, which is harmless because sfQueryClass returns on the
        // failure before it looks at the size.
        default:
            return STATUS_NOT_IMPLEMENTED;
    }
}

/** Answers a class, or says how much it needs. */
NTSTATUS sfQueryClass(PRX_CONTEXT pCtx, const FILE_BASIC_INFORMATION &basic,
                      const FILE_STANDARD_INFORMATION &standard) noexcept
{
    ULONG cbNeeded = 0;
    NTSTATUS rc = sfFillClass(pCtx, basic, standard, &cbNeeded);
    if (!NT_SUCCESS(rc))
        return rc;
    // The same test as in sfAnswer, so when it fails here the caller's buffer has not been
    // touched.
    if (pCtx->Info.Length < LONG(cbNeeded))
    {
        pCtx->InformationToReturn = cbNeeded;
        return STATUS_BUFFER_TOO_SMALL;
    }
    // Length changes meaning from the room offered to the room left over: 100 bytes offered and a
    // 40-byte basic record leave 60.
    pCtx->Info.Length -= LONG(cbNeeded);
    return STATUS_SUCCESS;
}

// Works in two steps: first the -1 markers are noted in the open, then the times still allowed to
// change go to the host in one call. The markers are set before anything can fail, so they hold
// even when the call returns an error.
NTSTATUS sfSetBasic(PRX_CONTEXT pCtx, SfFobxExtension *pExt, const FILE_BASIC_INFORMATION &in) noexcept
{
    // A time of -1 keeps that time for the rest of the open.
    if (in.CreationTime.QuadPart == kiSfKeepTime)
        pExt->fKeepCreationTime = 1;
    if (in.LastAccessTime.QuadPart == kiSfKeepTime)
        pExt->fKeepLastAccessTime = 1;
    if (in.LastWriteTime.QuadPart == kiSfKeepTime)
        pExt->fKeepLastWriteTime = 1;
    if (in.ChangeTime.QuadPart == kiSfKeepTime)
        pExt->fKeepChangeTime = 1;
    auto *pInfo = static_cast<SfObjInfo *>(SfAlloc(sizeof(SfObjInfo)));
    if (!pInfo)
        return STATUS_NO_MEMORY;
    // A time of 0 means "leave as it is" and is not copied. The flag is tested too because -1 is
    // not 0, and because an earlier call may have set it: after a CreationTime of -1, a real
    // CreationTime in a later call is passed over.
    if (in.CreationTime.QuadPart && !pExt->fKeepCreationTime)
        pInfo->BirthTime = SfTimeFromNt(in.CreationTime.QuadPart);
    if (in.LastAccessTime.QuadPart && !pExt->fKeepLastAccessTime)
        pInfo->AccessTime = SfTimeFromNt(in.LastAccessTime.QuadPart);
    if (in.LastWriteTime.QuadPart && !pExt->fKeepLastWriteTime)
        pInfo->ModificationTime = SfTimeFromNt(in.LastWriteTime.QuadPart);
    if (in.ChangeTime.QuadPart && !pExt->fKeepChangeTime)
        pInfo->ChangeTime = SfTimeFromNt(in.ChangeTime.QuadPart);
    // Attributes of 0 also mean no change, so clearing them all takes FILE_ATTRIBUTE_NORMAL, not
    // 0.
    if (in.FileAttributes)
        pInfo->fMode = SfAttrFromNt(in.FileAttributes);
    uint32_t cbInfo = sizeof(SfObjInfo);
    int vrc = QuglR0SfInformation(SfClientOfDevice(), SfRootOf(pCtx), pExt->hFile, SF_INFO_SET | SF_INFO_FILE, &cbInfo,
                                  pInfo);
    SfFree(pInfo);
    if (RT_FAILURE(vrc))
        return SfStatusToNt(vrc);
    // Reached only when the host accepted the change, so a failed call leaves the cached record as
    // it was.
    pExt->basic = in;
    return STATUS_SUCCESS;
}

NTSTATUS sfSetEndOfFile(PRX_CONTEXT pCtx, SfFobxExtension *pExt, LONGLONG cbNew) noexcept
{
    pCtx->Info.Length -= LONG(sizeof(FILE_END_OF_FILE_INFORMATION));
    auto *pInfo = static_cast<SfObjInfo *>(SfAlloc(sizeof(SfObjInfo)));
    if (!pInfo)
        return STATUS_NO_MEMORY;
    pInfo->cbObject = cbNew;
    uint32_t cbInfo = sizeof(SfObjInfo);
    int vrc = QuglR0SfInformation(SfClientOfDevice(), SfRootOf(pCtx), pExt->hFile, SF_INFO_SET | SF_INFO_SIZE, &cbInfo,
                                  pInfo);
    // The FCB's allocation size only follows growth: at 4096, a new end of 5000 takes over the
    // host's figure, while an end of 1000 leaves 4096. The figure is read from the record after
    // the call, hence before the record is freed.
    if (RT_SUCCESS(vrc) && cbNew > pCtx->pFcb->Header.AllocationSize.QuadPart)
        pCtx->pFcb->Header.AllocationSize.QuadPart = pInfo->cbAllocated;
    SfFree(pInfo);
    return SfStatusToNt(vrc);
}

} // namespace

NTSTATUS SfQueryFileInfo(PRX_CONTEXT pCtx) noexcept
{
    SfFobxExtension *pExt = SfFobxExtOf(pCtx->pFobx);
    if (!pExt || !pCtx->Info.Buffer)
        return STATUS_INVALID_PARAMETER;
    // Decided by the record taken at open, so a directory never gets as far as the host call
    // below.
    if (pExt->standard.Directory)
    {
        // From the cache: no host call.
        switch (pCtx->Info.FsInformationClass)
        {
            // Refused here because sfFillClass would otherwise answer these classes for a
            // directory too.
            case FileAllocationInformation:
            case FileEndOfFileInformation:
            case FileAttributeTagInformation:
                return STATUS_NOT_IMPLEMENTED;
            default:
            {
                // A copy, so that zeroing the sizes for the network-open class does not alter the
                // open's cached record.
                FILE_STANDARD_INFORMATION standard = pExt->standard;
                if (pCtx->Info.FsInformationClass == FileNetworkOpenInformation)
                    standard.AllocationSize.QuadPart = standard.EndOfFile.QuadPart = 0;
                return sfQueryClass(pCtx, pExt->basic, standard);
            }
        }
    }
    // A negative Length is raised to 0 before the cast to unsigned, where it would become a huge
    // allocation.
    ULONG const cbHost = std::max<ULONG>(ULONG(std::max<LONG>(pCtx->Info.Length, 0)), kcbSfInfoBuffer);
    auto *pInfo = static_cast<SfObjInfo *>(SfAlloc(cbHost));
    if (!pInfo)
        return STATUS_NO_MEMORY;
    uint32_t cbInfo = cbHost;
    int vrc = QuglR0SfInformation(SfClientOfDevice(), SfRootOf(pCtx), pExt->hFile, SF_INFO_FILE, &cbInfo, pInfo);
    NTSTATUS rc;
    if (RT_FAILURE(vrc))
        rc = SfStatusToNt(vrc);
    else
    {
        FILE_BASIC_INFORMATION basic{};
        basic.CreationTime.QuadPart = SfTimeToNt(pInfo->BirthTime);
        basic.LastAccessTime.QuadPart = SfTimeToNt(pInfo->AccessTime);
        basic.LastWriteTime.QuadPart = SfTimeToNt(pInfo->ModificationTime);
        basic.ChangeTime.QuadPart = SfTimeToNt(pInfo->ChangeTime);
        basic.FileAttributes = SfAttrToNt(pInfo->fMode);
        // DeletePending stays FALSE from the initialiser, and the link count is fixed at 1;
        // neither is taken from the host.
        FILE_STANDARD_INFORMATION standard{};
        standard.AllocationSize.QuadPart = pInfo->cbAllocated;
        standard.EndOfFile.QuadPart = pInfo->cbObject;
        standard.NumberOfLinks = 1;
        standard.Directory = (pInfo->fMode & SF_MODE_DIRECTORY) ? TRUE : FALSE;
        rc = sfQueryClass(pCtx, basic, standard);
    }
    SfFree(pInfo);
    return rc;
}

NTSTATUS SfSetFileInfo(PRX_CONTEXT pCtx) noexcept
{
    SfFobxExtension *pExt = SfFobxExtOf(pCtx->pFobx);
    void const *pv = pCtx->Info.Buffer;
    // A negative Length becomes 0, so it fails the size checks below.
    ULONG const cb = ULONG(std::max<LONG>(pCtx->Info.Length, 0));
    if (!pExt || !pv)
        return STATUS_INVALID_PARAMETER;
    switch (pCtx->Info.FsInformationClass)
    {
        case FileBasicInformation:
            if (cb < sizeof(FILE_BASIC_INFORMATION))
                return STATUS_INVALID_PARAMETER;
            return sfSetBasic(pCtx, pExt, *static_cast<const FILE_BASIC_INFORMATION *>(pv));
        // The record's length varies with the new name, so the byte count goes along with it.
        case FileRenameInformation:
            return SfRename(pCtx, static_cast<const FILE_RENAME_INFORMATION *>(pv), cb);
        case FileLinkInformation:
            return STATUS_NOT_IMPLEMENTED;
        case FileDispositionInformation:
            if (cb < sizeof(FILE_DISPOSITION_INFORMATION))
                return STATUS_INVALID_PARAMETER;
            // Deletes at once only when this is the sole open. With two opens, or with DeleteFile
            // FALSE, the host is not called and the request still succeeds.
            if (static_cast<const FILE_DISPOSITION_INFORMATION *>(pv)->DeleteFile && pCtx->pFcb->OpenCount == 1)
                return SfDelete(pCtx);
            return STATUS_SUCCESS;     // deleted at clean-up, where the library marks the file
        // Accepted without any effect: neither the host nor the FCB's allocation size changes.
        case FileAllocationInformation:
            return STATUS_SUCCESS;
        case FileEndOfFileInformation:
            if (cb < sizeof(FILE_END_OF_FILE_INFORMATION))
                return STATUS_INVALID_PARAMETER;
            return sfSetEndOfFile(pCtx, pExt, static_cast<const FILE_END_OF_FILE_INFORMATION *>(pv)->EndOfFile.QuadPart);
        default:
            return STATUS_INVALID_PARAMETER;
    }
}
