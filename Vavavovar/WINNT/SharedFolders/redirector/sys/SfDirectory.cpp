// Directory listings: one host call per query into a buffer of at least 4 KiB, converted into
// the caller's class. The host moves past every entry it returns, so the entries of its last
// answer that did not fit the caller's buffer stay with the open and go out first next time.
#include "SfConvert.h"
#include "SfDirEntries.h"
#include "SfFobx.h"

#include <rt/err.h>

#include <nt/status.h>

#include <algorithm>
#include <cstring>

namespace {

constexpr ULONG kcbSfListBuffer = 4096;

} // namespace

/** A host answer kept with the open: the entries not handed out yet, the bytes behind it. */
struct SfDirPending
{
    SfDirBatch batch;
    uint8_t *pbHost() noexcept { return reinterpret_cast<uint8_t *>(this + 1); }
};

namespace {

void sfDropPending(SfFobxExtension *pExt) noexcept
{
    if (pExt->pListed)
        SfFree(pExt->pListed);
    pExt->pListed = nullptr;
}

/** Hands out kept entries; the batch goes once empty or found wrong. */
NTSTATUS sfQueryPending(PRX_CONTEXT pCtx, SfFobxExtension *pExt) noexcept
{
    SfDirBatch *pBatch = &pExt->pListed->batch;
    NTSTATUS const rc = SfConvertDirEntries(pBatch, pCtx->Info.FsInformationClass, pCtx->QueryDirectory.ReturnSingleEntry,
                                            {static_cast<uint8_t *>(pCtx->Info.Buffer), &pCtx->Info.Length});
    if (!pBatch->cEntries || pBatch->off >= pBatch->cb || (rc != STATUS_SUCCESS && rc != STATUS_BUFFER_OVERFLOW))
        sfDropPending(pExt);
    return rc;
}

/** The pattern the host matches: "<directory>\<template>", or the template alone at the root. */
SfString *sfPattern(PMRX_FCB pFcb, const UNICODE_STRING &tmpl) noexcept
{
    PUNICODE_STRING pDir = pFcb->pAlreadyPrefixedName;
    uint32_t const cbText = pDir->Length ? pDir->Length + sizeof(char16_t) + tmpl.Length : tmpl.Length;
    if (cbText > 0xFFF0)
        return nullptr;
    auto *pString = static_cast<SfString *>(SfAlloc(tmpl.Length + pDir->Length + 12u));
    if (!pString)
        return nullptr;
    char16_t *pwc = pString->Chars();
    if (pDir->Length)
    {
        std::memcpy(pwc, pDir->Buffer, pDir->Length);
        pwc += pDir->Length / sizeof(char16_t);
        *pwc++ = u'\\';
    }
    std::memcpy(pwc, tmpl.Buffer, tmpl.Length);
    pString->u16Length = uint16_t(cbText);
    pString->u16Size = uint16_t(cbText + sizeof(char16_t));
    return pString;
}

} // namespace

NTSTATUS SfQueryDirectory(PRX_CONTEXT pCtx) noexcept
{
    SfFobxExtension *pExt = SfFobxExtOf(pCtx->pFobx);
    if (!pExt)
        return STATUS_INVALID_PARAMETER;
    // The host keeps one forward position per open and ignores a restart or a resume index, so
    // what it already sent comes first whatever the query asks.
    if (pExt->pListed)
        return sfQueryPending(pCtx, pExt);
    uint32_t const cbHost = std::max<uint32_t>(uint32_t(std::max<LONG>(pCtx->Info.Length, 0)), kcbSfListBuffer);
    auto *pPending = static_cast<SfDirPending *>(SfAlloc(sizeof(SfDirPending) + cbHost));
    if (!pPending)
        return STATUS_NO_MEMORY;
    uint8_t *pbHost = pPending->pbHost();
    uint32_t const iResume = pCtx->QueryDirectory.IndexSpecified ? pCtx->QueryDirectory.FileIndex : 0;
    uint32_t const fList = pCtx->QueryDirectory.ReturnSingleEntry ? SF_LIST_RETURN_ONE : 0;
    UNICODE_STRING const &tmpl = pCtx->pFobx->UnicodeQueryTemplate;
    SfString *pPattern = nullptr;
    if (tmpl.Length)
    {
        pPattern = sfPattern(pCtx->pFcb, tmpl);
        if (!pPattern)
        {
            SfFree(pPending);
            return STATUS_NO_MEMORY;
        }
    }
    uint32_t cbReturned = cbHost, cEntries = 0;
    int vrc = QuglR0SfList(SfClientOfDevice(), SfRootOf(pCtx), pExt->hFile, fList, pPattern, &cbReturned, pbHost,
                           iResume, &cEntries);
    if (pPattern)
        SfFree(pPattern);
    NTSTATUS rc;
    if (vrc == VERR_NO_MORE_FILES && !cEntries)
        rc = pCtx->QueryDirectory.InitialQuery ? STATUS_NO_SUCH_FILE : STATUS_NO_MORE_FILES;
    else if (vrc == VERR_FILE_NOT_FOUND)
        rc = STATUS_NO_SUCH_FILE;
    else if (RT_SUCCESS(vrc) || vrc == VERR_NO_TRANSLATION || vrc == VERR_NO_MORE_FILES)
    {
        if (cbReturned > cbHost)
            rc = STATUS_INVALID_NETWORK_RESPONSE;
        else
        {
            pPending->batch = {pbHost, cbReturned, 0, cEntries, iResume};
            pExt->pListed = pPending;
            return sfQueryPending(pCtx, pExt);
        }
    }
    else
        rc = SfStatusToNt(vrc);
    SfFree(pPending);
    return rc;
}

NTSTATUS SfDeallocateForFobx(PMRX_FOBX pFobx) noexcept
{
    if (SfFobxExtension *pExt = SfFobxExtOf(pFobx))
        sfDropPending(pExt);
    return STATUS_SUCCESS;
}
