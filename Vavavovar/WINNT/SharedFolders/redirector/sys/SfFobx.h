// What the redirector keeps per open (the file object extension the library allocates for it)
// and the helpers the file callbacks share: the share's root, the device's client, the path.
#pragma once

#include "SfDriver.h"
#include "SfConvert.h"
#include "SfShares.h"

#include <qugl/QuglSf.h>

#include <nt/fileinfo.h>

struct SfFobxExtension
{
    SfHandle hFile;                         ///< SF_HANDLE_NIL once closed
    PMRX_SRV_CALL pSrvCall;                 ///< of the create (kept)
    FILE_BASIC_INFORMATION basic;           ///< as of the open, and as last set
    FILE_STANDARD_INFORMATION standard;     ///< as of the open
    uint8_t fKeepCreationTime;              ///< a time set to -1: kept for the rest of the open
    uint8_t fKeepLastAccessTime;
    uint8_t fKeepLastWriteTime;
    uint8_t fKeepChangeTime;
    alignas(8) struct SfDirPending *pListed;    ///< a listing's host entries not yet handed out, or null
};
static_assert(sizeof(SfFobxExtension) == kcbSfFobxExtension);   // the size registered with the library

inline SfFobxExtension *SfFobxExtOf(PMRX_FOBX pFobx) noexcept
{
    return pFobx ? static_cast<SfFobxExtension *>(pFobx->Context) : nullptr;
}

inline SfClient *SfClientOfDevice() noexcept
{
    return &SfExtensionOf(g_pSfRxDevice)->client;
}

inline SfRoot SfRootOf(PRX_CONTEXT pCtx) noexcept
{
    return static_cast<SfNetRootExtension *>(pCtx->pFcb->pNetRoot->Context)->root;
}

/** The file's path within the share as the host gets it; null when out of memory. */
inline SfString *SfPathOf(PMRX_FCB pFcb) noexcept
{
    PUNICODE_STRING pName = pFcb->pAlreadyPrefixedName;
    return SfStringFromUnicode(pName->Buffer, pName->Length);
}

/** Closes the open's host handle when it has one. */
inline void SfCloseHostHandle(PRX_CONTEXT pCtx, SfFobxExtension *pExt) noexcept
{
    if (!SfHandleIsNil(pExt->hFile))
        QuglR0SfClose(SfClientOfDevice(), SfRootOf(pCtx), pExt->hFile);
    pExt->hFile = SF_HANDLE_NIL;
}

// Deleting and renaming (SfOpen.cpp), for the information requests.
NTSTATUS SfDelete(PRX_CONTEXT pCtx) noexcept;
NTSTATUS SfRename(PRX_CONTEXT pCtx, const FILE_RENAME_INFORMATION *pRename, ULONG cbRecord) noexcept;
