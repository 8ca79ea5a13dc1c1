// Opening and creating files and directories on the host, closing them at clean-up, and
// deleting and renaming them.
#include "SfConvert.h"
#include "SfFobx.h"

#include <rt/err.h>

#include <nt/status.h>

namespace {

constexpr ULONG kfSfOptDirectory = 0x1, kfSfOptNonDirectory = 0x40;
constexpr char16_t kwszSfRootPath[] = u"\\";

/** What the host open hands back. */
struct SfOpened
{
    // Stays nil unless the open succeeds, so a caller that gets a failure has nothing to close.
    SfHandle hFile = SF_HANDLE_NIL;
    ULONG uAction = FILE_DOES_NOT_EXIST;
    FILE_BASIC_INFORMATION basic{};
    FILE_STANDARD_INFORMATION standard{};
};

/** The host's create flags for the request's parameters, or a refusal. */
NTSTATUS sfCreateFlags(const NT_CREATE_PARAMETERS &p, uint32_t *pfFlags) noexcept
{
    uint32_t fFlags = 0;
    if (p.CreateOptions & kfSfOptDirectory)
    {
        // Directories can only be opened or created; the supersede and overwrite dispositions are
        // refused for them.
        if (p.Disposition != FILE_OPEN && p.Disposition != FILE_CREATE && p.Disposition != FILE_OPEN_IF)
            return STATUS_INVALID_PARAMETER;
        fFlags |= SF_CF_DIRECTORY;
    }
    // Each disposition says what happens to an existing and to a missing file. FILE_OVERWRITE
    // needs both halves: overwrite what exists, fail when nothing does. FILE_OPEN_IF adds no flag
    // because neither case is refused.
    switch (p.Disposition)
    {
        case FILE_SUPERSEDE: fFlags |= SF_CF_IF_EXISTS_REPLACE; break;
        case FILE_OPEN: fFlags |= SF_CF_IF_NEW_FAIL; break;
        case FILE_CREATE: fFlags |= SF_CF_IF_EXISTS_FAIL; break;
        case FILE_OPEN_IF: break;
        case FILE_OVERWRITE: fFlags |= SF_CF_IF_EXISTS_OVERWRITE | SF_CF_IF_NEW_FAIL; break;
        case FILE_OVERWRITE_IF: fFlags |= SF_CF_IF_EXISTS_OVERWRITE; break;
        default: return STATUS_INVALID_PARAMETER;
    }
    if (p.DesiredAccess & FILE_READ_DATA)
        fFlags |= SF_CF_READ;
    // Write access outranks append: with both bits set only SF_CF_WRITE is added, and SF_CF_APPEND
    // goes out just for callers that may append but not write.
    if (p.DesiredAccess & FILE_WRITE_DATA)
        fFlags |= SF_CF_WRITE;
    else if (p.DesiredAccess & FILE_APPEND_DATA)
        fFlags |= SF_CF_APPEND | SF_CF_WRITE;
    if (p.DesiredAccess & FILE_READ_ATTRIBUTES)
        fFlags |= SF_CF_ATTR_READ;
    if (p.DesiredAccess & FILE_WRITE_ATTRIBUTES)
        fFlags |= SF_CF_ATTR_WRITE;
    // Denial is all or nothing: sharing for reading alone sets no flag, while a request that
    // shares neither reading nor writing sets SF_CF_DENY_ALL, even if it shares deletion.
    if (!(p.ShareAccess & (FILE_SHARE_READ | FILE_SHARE_WRITE)))
        fFlags |= SF_CF_DENY_ALL;
    *pfFlags = fFlags;
    return STATUS_SUCCESS;
}

/** The host open: refusals first, then one create call, its outcome as a status and an action. */
NTSTATUS sfOpen(PRX_CONTEXT pCtx, const char16_t *pwcPath, uint16_t cbPath, SfOpened *pOpened) noexcept
{
    NT_CREATE_PARAMETERS const &p = pCtx->Create.NtCreateParameters;
    ULONG const fState = pCtx->pFcb->FcbState;
    bool const fDirOpt = (p.CreateOptions & kfSfOptDirectory) != 0;
    // These refusals come before the first allocation and the host call, so they need no clean-up.
    if (pCtx->Create.EaLength)
        return STATUS_NOT_SUPPORTED;
    if (p.CreateOptions & FILE_OPEN_BY_FILE_ID)
        return STATUS_NOT_IMPLEMENTED;
    if (fState & FCB_STATE_PAGING_FILE)
        return STATUS_NOT_IMPLEMENTED;
    if (((p.FileAttributes & FILE_ATTRIBUTE_TEMPORARY) || (fState & FCB_STATE_TEMPORARY)) && fDirOpt
        && (p.Disposition == FILE_CREATE || p.Disposition == FILE_OPEN_IF))
        return STATUS_INVALID_PARAMETER;
    if (fDirOpt && (p.CreateOptions & kfSfOptNonDirectory))
        return STATUS_INVALID_PARAMETER;

    auto *pParms = static_cast<SfCreateParms *>(SfAlloc(sizeof(SfCreateParms)));
    if (!pParms)
        return STATUS_INSUFFICIENT_RESOURCES;
    // The nil value lets fHandle tell later whether the host call filled in a handle.
    pParms->handle = SF_HANDLE_NIL;
    NTSTATUS rc = sfCreateFlags(p, &pParms->fCreateFlags);
    SfString *pPath = nullptr;
    if (NT_SUCCESS(rc))
    {
        pParms->info.cbObject = p.AllocationSize.QuadPart;
        // Only the bits in 0x27 go to the host; when none is left, 0x80 stands in, so SfAttrFromNt
        // never gets zero. Attributes 0x21 stay 0x21, while 0x10 becomes 0x80.
        ULONG const fAttr = p.FileAttributes & 0x27;
        pParms->info.fMode = SfAttrFromNt(fAttr ? fAttr : 0x80);
        pPath = SfStringFromUnicode(pwcPath, cbPath);
        if (!pPath)
            rc = STATUS_INSUFFICIENT_RESOURCES;
    }
    // pPath is null on both ways in here, refused flags or a failed string, so only pParms needs
    // freeing.
    if (!NT_SUCCESS(rc))
    {
        SfFree(pParms);
        return rc;
    }
    SfClient *pClient = SfClientOfDevice();
    SfRoot const root = SfRootOf(pCtx);
    int const vrc = QuglR0SfCreate(pClient, root, pPath, pParms);
    SfFree(pPath);

    bool const fHandle = !SfHandleIsNil(pParms->handle);
    bool fContinue = false;
    // A failed call is judged by vrc alone and result is not read. VERR_FILE_NOT_FOUND becomes a
    // path error here, whereas SF_FILE_NOT_FOUND from a successful call without a handle becomes a
    // name error.
    if (RT_FAILURE(vrc))
    {
        pOpened->uAction = vrc == VERR_ALREADY_EXISTS ? FILE_EXISTS : FILE_DOES_NOT_EXIST;
        rc = vrc == VERR_ALREADY_EXISTS ? STATUS_OBJECT_NAME_COLLISION
           : vrc == VERR_FILE_NOT_FOUND ? STATUS_OBJECT_PATH_NOT_FOUND
                                        : SfStatusToNt(vrc);
    }
    else
        switch (pParms->result)
        {
            case SF_FILE_NOT_FOUND:
                pOpened->uAction = FILE_DOES_NOT_EXIST;
                rc = fHandle ? STATUS_UNSUCCESSFUL : STATUS_OBJECT_NAME_NOT_FOUND;
                break;
            case SF_FILE_EXISTS:
                // An existing file counts as opened only with a handle. Without one the answer is
                // a collision for FILE_CREATE, where existence is the error, and otherwise access
                // denied.
                pOpened->uAction = fHandle ? FILE_OPENED : FILE_EXISTS;
                rc = fHandle                           ? STATUS_SUCCESS
                   : p.Disposition == FILE_CREATE      ? STATUS_OBJECT_NAME_COLLISION
                                                       : STATUS_ACCESS_DENIED;
                fContinue = fHandle;
                break;
            case SF_FILE_CREATED:
                pOpened->uAction = FILE_CREATED;
                fContinue = true;
                break;
            case SF_FILE_REPLACED:
                pOpened->uAction = p.Disposition == FILE_SUPERSEDE ? FILE_SUPERSEDED : FILE_OVERWRITTEN;
                fContinue = true;
                break;
            default:
                pOpened->uAction = FILE_DOES_NOT_EXIST;
                rc = STATUS_OBJECT_PATH_NOT_FOUND;
                break;
        }
    if (fContinue)
    {
        // The host's mode decides what was really opened. A mismatch with the caller's option
        // fails the open although the host succeeded, and the handle is closed below: a plain file
        // opened with the directory option ends in STATUS_NOT_A_DIRECTORY.
        bool const fIsDir = (pParms->info.fMode & SF_MODE_DIRECTORY) != 0;
        if ((p.CreateOptions & kfSfOptNonDirectory) && fIsDir)
            rc = STATUS_FILE_IS_A_DIRECTORY;
        else if (fDirOpt && !fIsDir)
            rc = STATUS_NOT_A_DIRECTORY;
        else
        {
            rc = STATUS_SUCCESS;
            SfObjInfo const &info = pParms->info;
            pOpened->basic.FileAttributes = SfAttrToNt(info.fMode);
            pOpened->basic.CreationTime.QuadPart = SfTimeToNt(info.BirthTime);
            pOpened->basic.LastAccessTime.QuadPart = SfTimeToNt(info.AccessTime);
            pOpened->basic.LastWriteTime.QuadPart = SfTimeToNt(info.ModificationTime);
            pOpened->basic.ChangeTime.QuadPart = SfTimeToNt(info.ChangeTime);
            // Directories keep zero sizes, and the link count stays zero for files too, because
            // only the sizes or the directory flag are filled in.
            pOpened->standard = FILE_STANDARD_INFORMATION{};
            if (fIsDir)
                pOpened->standard.Directory = TRUE;
            else
            {
                pOpened->standard.AllocationSize.QuadPart = info.cbAllocated;
                pOpened->standard.EndOfFile.QuadPart = info.cbObject;
            }
            // Ownership of the handle passes to the caller only here, on the success path.
            pOpened->hFile = pParms->handle;
        }
    }
    // No failure leaves a handle open on the host.
    if (!NT_SUCCESS(rc) && fHandle)
        QuglR0SfClose(pClient, root, pParms->handle);
    SfFree(pParms);
    return rc;
}

} // namespace

NTSTATUS SfCreate(PRX_CONTEXT pCtx) noexcept
{
    PMRX_FCB pFcb = pCtx->pFcb;
    PUNICODE_STRING pName = pFcb->pAlreadyPrefixedName;
    const char16_t *pwcPath = pName->Buffer;
    uint16_t cbPath = pName->Length;
    // An empty name whose trailing backslash the library stripped means the share's root, so the
    // host gets "\" instead of an empty path.
    if (!cbPath && (pCtx->Create.Flags & RX_CONTEXT_CREATE_FLAG_STRIPPED_TRAILING_BACKSLASH))
    {
        pwcPath = kwszSfRootPath;
        cbPath = sizeof(char16_t);
    }
    NET_ROOT_TYPE const type = pCtx->Create.pNetRoot->Type;
    if (type != NET_ROOT_DISK && type != NET_ROOT_WILD)
        return STATUS_NOT_SUPPORTED;

    SfOpened opened;
    NTSTATUS rc = sfOpen(pCtx, pwcPath, cbPath, &opened);
    if (!NT_SUCCESS(rc))
        return rc;
    PMRX_FOBX pFobx = RxCreateNetFobx(pCtx, pCtx->pRelevantSrvOpen);
    SfFobxExtension *pExt = SfFobxExtOf(pFobx);
    // Without an extension nothing could remember the host handle, so it is closed before the
    // failure is returned.
    if (!pExt)
    {
        QuglR0SfClose(SfClientOfDevice(), SfRootOf(pCtx), opened.hFile);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    pCtx->Create.ReturnedCreateInformation = opened.uAction;
    // Only the first open fills in the FCB; an open made while others exist leaves its sizes and
    // times alone. The packet holds pointers into opened and cbFile, so both must live until the
    // call returns.
    if (pFcb->OpenCount == 0)
    {
        FCB_INIT_PACKET packet;
        LARGE_INTEGER cbFile = opened.standard.EndOfFile;
        packet.pAttributes = &opened.basic.FileAttributes;
        packet.pNumLinks = &opened.standard.NumberOfLinks;
        packet.pCreationTime = &opened.basic.CreationTime;
        packet.pLastAccessTime = &opened.basic.LastAccessTime;
        packet.pLastWriteTime = &opened.basic.LastWriteTime;
        packet.pLastChangeTime = &opened.basic.ChangeTime;
        packet.pAllocationSize = &opened.standard.AllocationSize;
        packet.pFileSize = &cbFile;
        packet.pValidDataLength = &cbFile;
        RxFinishFcbInitialization(pFcb, RDBSS_NTC_STORAGE_TYPE_FILE, &packet);
    }
    pFobx->OffsetOfNextEaToReturn = 1;
    // From here the extension holds the host handle, until SfCleanupFobx, SfDelete or SfRename
    // closes it.
    pExt->hFile = opened.hFile;
    pExt->pSrvCall = pCtx->Create.pSrvCall;
    pExt->pListed = nullptr;
    pExt->basic = opened.basic;
    pExt->standard = opened.standard;
    pExt->fKeepCreationTime = pExt->fKeepLastAccessTime = pExt->fKeepLastWriteTime = pExt->fKeepChangeTime = 0;
    // The FCB is held exclusively on every successful return, whether or not the caller came with
    // it held that way.
    if (!RxIsFcbAcquiredExclusive(pFcb))
        RxAcquireExclusiveFcbResourceInMRx(pFcb);
    return STATUS_SUCCESS;
}

NTSTATUS SfCleanupFobx(PRX_CONTEXT pCtx) noexcept
{
    SfFobxExtension *pExt = SfFobxExtOf(pCtx->pFobx);
    if (!pExt)
        return STATUS_INVALID_PARAMETER;
    if (pCtx->pRelevantSrvOpen->Flags & (SRVOPEN_FLAG_FILE_RENAMED | SRVOPEN_FLAG_FILE_DELETED))
        return STATUS_SUCCESS;    // that operation closed the handle
    SfCloseHostHandle(pCtx, pExt);
    // Deletion waits until no open is left on the FCB; it goes by path, after the host handle has
    // been closed.
    if ((pCtx->pFcb->FcbState & FCB_STATE_DELETE_ON_CLOSE) && pCtx->pFcb->OpenCount == 0)
        return SfDelete(pCtx);
    return STATUS_SUCCESS;
}

NTSTATUS SfDelete(PRX_CONTEXT pCtx) noexcept
{
    SfFobxExtension *pExt = SfFobxExtOf(pCtx->pFobx);
    SfCloseHostHandle(pCtx, pExt);
    SfString *pPath = SfPathOf(pCtx->pFcb);
    if (!pPath)
        return STATUS_INSUFFICIENT_RESOURCES;
    int vrc = QuglR0SfRemove(SfClientOfDevice(), SfRootOf(pCtx), pPath,
                             pExt->standard.Directory ? SF_REMOVE_DIR : SF_REMOVE_FILE);
    SfFree(pPath);
    // The flag is set only on success; it makes a later SfCleanupFobx return early instead of
    // closing the handle again.
    if (RT_SUCCESS(vrc))
        pCtx->pRelevantSrvOpen->Flags |= SRVOPEN_FLAG_FILE_DELETED;
    return SfStatusToNt(vrc);
}

NTSTATUS SfRename(PRX_CONTEXT pCtx, const FILE_RENAME_INFORMATION *pRename, ULONG cbRecord) noexcept
{
    // The name must lie inside the caller's record.
    if (cbRecord < offsetof(FILE_RENAME_INFORMATION, FileName)
        || pRename->FileNameLength > cbRecord - offsetof(FILE_RENAME_INFORMATION, FileName)
        || pRename->FileNameLength > 0xFFF0 || (pRename->FileNameLength & 1))
        return STATUS_INVALID_PARAMETER;
    SfFobxExtension *pExt = SfFobxExtOf(pCtx->pFobx);
    SfCloseHostHandle(pCtx, pExt);
    // Set before the result is known, because the handle is closed whatever the host answers, and
    // SfCleanupFobx must not close it again.
    pCtx->pRelevantSrvOpen->Flags |= SRVOPEN_FLAG_FILE_RENAMED;
    // The checks above cap the length at 0xFFF0, so the cast to uint16_t loses nothing.
    SfString *pTarget = SfStringFromUnicode(pRename->FileName, uint16_t(pRename->FileNameLength));
    SfString *pSource = SfPathOf(pCtx->pFcb);
    NTSTATUS rc = STATUS_INSUFFICIENT_RESOURCES;
    if (pTarget && pSource)
    {
        uint32_t const fFlags = (pExt->standard.Directory ? SF_REMOVE_DIR : SF_REMOVE_FILE)
                              | (pRename->ReplaceIfExists ? SF_RENAME_REPLACE_IF_EXISTS : 0);
        rc = SfStatusToNt(QuglR0SfRename(SfClientOfDevice(), SfRootOf(pCtx), pSource, pTarget, fFlags));
    }
    if (pTarget)
        SfFree(pTarget);
    if (pSource)
        SfFree(pSource);
    return rc;
}
