// Latin-1 to UTF-8 and UTF-16: every byte is the code point of the same value.
#include <rt/latin1.h>

#include "utf-8-internal.h"
#include "utf-output.h"

using namespace rt::utf;

size_t RTLatin1CalcUtf8Len(const char *psz) noexcept
{
    size_t cch = 0;
    RTLatin1CalcUtf8LenEx(psz, RTSTR_MAX, &cch);
    return cch;
}

int RTLatin1CalcUtf8LenEx(const char *psz, size_t cch, size_t *pcch) noexcept
{
    size_t cchResult = 0;
    for (; cch > 0 && *psz; cch--, psz++)
        cchResult += static_cast<unsigned char>(*psz) < 0x80 ? 1 : 2;
    if (pcch)
        *pcch = cchResult;
    return VINF_SUCCESS;
}

int RTLatin1ToUtf8ExTag(const char *pszString, size_t cchString, char **ppsz, size_t cch,
                        size_t *pcch, const char *pszTag) noexcept
{
    ConvOutput<char> Out(ppsz, cch);
    size_t cchResult;
    RTLatin1CalcUtf8LenEx(pszString, cchString, &cchResult);
    int rc = Out.prepare(cchResult, pcch, VERR_NO_STR_MEMORY, pszTag);
    if (RT_FAILURE(rc))
        return rc;

    auto p = reinterpret_cast<const unsigned char *>(pszString);
    auto pOut = reinterpret_cast<unsigned char *>(Out.buffer());
    auto const pOutLast = pOut + Out.size() - 1;
    for (; cchString > 0 && *p; cchString--, p++)
    {
        unsigned char const b = *p;
        if (b < 0x80 && pOut < pOutLast)
            *pOut++ = b;
        else if (b >= 0x80 && pOutLast - pOut >= 2)
        {
            *pOut++ = static_cast<unsigned char>(0xC0 | (b >> 6));
            *pOut++ = static_cast<unsigned char>(0x80 | (b & 0x3F));
        }
        else
        {
            rc = VERR_BUFFER_OVERFLOW;
            break;
        }
    }
    *pOut = '\0';
    return Out.commit(rc);
}

int RTLatin1ToUtf8Tag(const char *pszString, char **ppszString, const char *pszTag) noexcept
{
    return RTLatin1ToUtf8ExTag(pszString, RTSTR_MAX, ppszString, 0, nullptr, pszTag);
}

size_t RTLatin1CalcUtf16Len(const char *psz) noexcept
{
    return std::strlen(psz);
}

int RTLatin1CalcUtf16LenEx(const char *psz, size_t cch, size_t *pcwc) noexcept
{
    if (pcwc)
        *pcwc = boundedLength(psz, cch);
    return VINF_SUCCESS;
}

int RTLatin1ToUtf16ExTag(const char *pszString, size_t cchString, PRTUTF16 *ppwsz, size_t cwc,
                         size_t *pcwc, const char *pszTag) noexcept
{
    ConvOutput<RTUTF16> Out(ppwsz, cwc);
    size_t const cwcResult = boundedLength(pszString, cchString);
    int rc = Out.prepare(cwcResult, pcwc, VERR_NO_UTF16_MEMORY, pszTag);
    if (RT_FAILURE(rc))
        return rc;
    PRTUTF16 const pwszOut = Out.buffer();
    for (size_t i = 0; i < cwcResult; i++)
        pwszOut[i] = static_cast<unsigned char>(pszString[i]);
    pwszOut[cwcResult] = 0;
    return Out.commit(VINF_SUCCESS);
}

int RTLatin1ToUtf16Tag(const char *pszString, PRTUTF16 *ppwszString, const char *pszTag) noexcept
{
    return RTLatin1ToUtf16ExTag(pszString, RTSTR_MAX, ppwszString, 0, nullptr, pszTag);
}
