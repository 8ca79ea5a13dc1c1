// The %S directive of the format engine: a UTF-8 or UTF-16 string converted to the current
// code page. Text that does not convert prints one 0x7F byte per character.
#include "format-internal.h"

#include <rt/codepage.h>
#include <rt/err.h>
#include <rt/string.h>
#include <rt/utf16.h>

#include <cstring>

namespace rt::fmt {

namespace {

size_t outputReplacement(RTSTROUTPUTFN pfnOutput, void *pvArgOutput, size_t cChars) noexcept
{
    size_t cch = 0;
    for (size_t i = 0; i < cChars; i++)
        cch += pfnOutput(pvArgOutput, "\x7f", 1);
    return cch;
}

/** Converts a terminated UTF-8 text and emits it; false when the conversion failed. */
bool outputInCurrentCP(RTSTROUTPUTFN pfnOutput, void *pvArgOutput, const char *pszUtf8, size_t &cch) noexcept
{
    char *pszCP = nullptr;
    if (RT_FAILURE(RTStrUtf8ToCurrentCPTag(&pszCP, pszUtf8, RTMEM_TAG_HERE)))
        return false;
    cch += pfnOutput(pvArgOutput, pszCP, std::strlen(pszCP));
    RTStrFree(pszCP);
    return true;
}

/** The counted UTF-8 bytes, emitted in the current code page. */
size_t outputUtf8(RTSTROUTPUTFN pfnOutput, void *pvArgOutput, const char *psz, size_t cchText) noexcept
{
    size_t cch = 0;
    auto *pszCopy = static_cast<char *>(RTMemTmpAllocTag(cchText + 1, RTMEM_TAG_HERE));
    bool fDone = false;
    if (pszCopy)
    {
        std::memcpy(pszCopy, psz, cchText);
        pszCopy[cchText] = '\0';
        fDone = outputInCurrentCP(pfnOutput, pvArgOutput, pszCopy, cch);
        RTMemTmpFree(pszCopy);
    }
    return fDone ? cch : outputReplacement(pfnOutput, pvArgOutput, cchText);
}

/** The counted UTF-16 units (cwc of them, cCps code points), emitted in the current code page. */
size_t outputUtf16(RTSTROUTPUTFN pfnOutput, void *pvArgOutput, PCRTUTF16 pwsz, size_t cwc, size_t cCps) noexcept
{
    size_t cch = 0;
    auto *pwszCopy = static_cast<PRTUTF16>(RTMemTmpAllocTag((cwc + 1) * sizeof(RTUTF16), RTMEM_TAG_HERE));
    bool fDone = false;
    if (pwszCopy)
    {
        std::memcpy(pwszCopy, pwsz, cwc * sizeof(RTUTF16));
        pwszCopy[cwc] = 0;
        char *pszUtf8 = nullptr;
        if (RT_SUCCESS(RTUtf16ToUtf8Tag(pwszCopy, &pszUtf8, RTMEM_TAG_HERE)))
        {
            fDone = outputInCurrentCP(pfnOutput, pvArgOutput, pszUtf8, cch);
            RTStrFree(pszUtf8);
        }
        RTMemTmpFree(pwszCopy);
    }
    return fDone ? cch : outputReplacement(pfnOutput, pvArgOutput, cCps);
}

} // namespace

size_t formatStringCurrentCP(RTSTROUTPUTFN pfnOutput, void *pvArgOutput, va_list *pArgs, int cchWidth,
                             int cchPrecision, uint32_t fFlags, char chArgSize) noexcept
{
    // Code points have no conversion here and print nothing. Deliberately, the argument is
    // still taken: leaving it in the list would hand every later directive the argument of
    // the one before it (a string pointer read as a number, or a number as a pointer).
    if (chArgSize == 'L')
    {
        (void)va_arg(*pArgs, PCRTUNICP);
        return 0;
    }

    size_t cChars = 0;
    size_t cwc = 0;
    const char *psz = nullptr;
    PCRTUTF16 pwsz = nullptr;
    if (chArgSize == 'l')
    {
        pwsz = va_arg(*pArgs, PCRTUTF16);
        if (!RT_VALID_PTR(pwsz))
            pwsz = kwszNull;
        size_t const cMax = maxCount(cchPrecision);
        PCRTUTF16 pwszCur = pwsz;
        while (cChars < cMax)
        {
            PCRTUTF16 const pwszPrev = pwszCur;
            RTUNICP uc;
            if (RT_FAILURE(RTUtf16GetCpExInternal(&pwszCur, &uc)) || uc == 0)
            {
                pwszCur = pwszPrev;
                break;
            }
            cChars++;
        }
        cwc = size_t(pwszCur - pwsz);
    }
    else
    {
        psz = va_arg(*pArgs, const char *);
        if (!RT_VALID_PTR(psz))
            psz = kszNull;
        cChars = RTStrNLen(psz, maxCount(cchPrecision));
    }

    size_t const cBlanks = blanksFor(cchWidth, cChars);
    size_t cch = 0;
    if (!(fFlags & RTSTRFMT_LEFT))
        cch += outputBlanks(pfnOutput, pvArgOutput, cBlanks);
    if (cChars > 0)
        cch += pwsz ? outputUtf16(pfnOutput, pvArgOutput, pwsz, cwc, cChars)
                    : outputUtf8(pfnOutput, pvArgOutput, psz, cChars);
    if (fFlags & RTSTRFMT_LEFT)
        cch += outputBlanks(pfnOutput, pvArgOutput, cBlanks);
    return cch;
}

} // namespace rt::fmt
