// Directory listings: one host call per query into a buffer of at least 4 KiB, converted into
// the caller's class.
#include "SfConvert.h"
#include "SfDirEntries.h"
#include "SfFobx.h"

#include <rt/err.h>

#include <nt/status.h>

#include <algorithm>
#include <cstring>

namespace {

constexpr ULONG kcbSfListBuffer = 4096;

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
    uint32_t const cbHost = std::max<uint32_t>(uint32_t(std::max<LONG>(pCtx->Info.Length, 0)), kcbSfListBuffer);
    auto *pbHost = static_cast<uint8_t *>(SfAlloc(cbHost));
    if (!pbHost)
        return STATUS_NO_MEMORY;
    uint32_t const iResume = pCtx->QueryDirectory.IndexSpecified ? pCtx->QueryDirectory.FileIndex : 0;
    uint32_t const fList = pCtx->QueryDirectory.ReturnSingleEntry ? SF_LIST_RETURN_ONE : 0;
    UNICODE_STRING const &tmpl = pCtx->pFobx->UnicodeQueryTemplate;
    SfString *pPattern = nullptr;
    if (tmpl.Length)
    {
        pPattern = sfPattern(pCtx->pFcb, tmpl);
        if (!pPattern)
        {
            SfFree(pbHost);
            return STATUS_NO_MEMORY;
        }
    }
    uint32_t cbReturned = cbHost, cEntries = 0;
    int vrc = QuglR0SfList(SfClientOfDevice(), SfRootOf(pCtx), pExt->hFile, fList, pPattern, &cbReturned, pbHost,
                           iResume, &cEntries);
    NTSTATUS rc;
    if (vrc == VERR_NO_MORE_FILES && !cEntries)
        rc = pCtx->QueryDirectory.InitialQuery ? STATUS_NO_SUCH_FILE : STATUS_NO_MORE_FILES;
    else if (vrc == VERR_FILE_NOT_FOUND)
        rc = STATUS_NO_SUCH_FILE;
    else if (RT_SUCCESS(vrc) || vrc == VERR_NO_TRANSLATION || vrc == VERR_NO_MORE_FILES)
        rc = cbReturned > cbHost ? STATUS_INVALID_NETWORK_RESPONSE
                                 : SfConvertDirEntries(pbHost, cbReturned, cEntries, pCtx->Info.FsInformationClass,
                                                       pCtx->QueryDirectory.ReturnSingleEntry, iResume,
                                                       {static_cast<uint8_t *>(pCtx->Info.Buffer), &pCtx->Info.Length});
    else
        rc = SfStatusToNt(vrc);
    if (pPattern)
        SfFree(pPattern);
    SfFree(pbHost);
    return rc;
}
