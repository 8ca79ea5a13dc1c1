// UTF-8 to Latin-1: every code point of the text must be 0xFF or below.
//
// Unlike the other length passes this one runs the single code-point decoder, so its statuses
// are the decoder's (a code point above 0xFF, valid or not in UTF-16, is VERR_NO_TRANSLATION).
#include <rt/utf8.h>

#include "utf-output.h"

using namespace rt::utf;

namespace {

int measureLatin1(const char *psz, size_t cch, size_t *pcchResult) noexcept
{
    size_t cchResult = 0;
    for (;;)
    {
        RTUNICP cp;
        int rc = RTStrGetCpNEx(&psz, &cch, &cp);
        if (rc == VERR_END_OF_STRING)
            break;
        if (RT_FAILURE(rc))
            return rc;
        if (cp == 0)
            break;
        if (cp > 0xFF)
            return VERR_NO_TRANSLATION;
        cchResult++;
    }
    *pcchResult = cchResult;
    return VINF_SUCCESS;
}

/** The encoding pass over the cchResult code points the first pass counted. */
int encodeLatin1(const char *psz, size_t cchResult, char *pszOut, size_t cchOut) noexcept
{
    if (cchResult >= cchOut)
    {
        *pszOut = '\0';
        return VERR_BUFFER_OVERFLOW;
    }
    for (size_t i = 0; i < cchResult; i++)
    {
        RTUNICP cp;
        if (RT_FAILURE(RTStrGetCpEx(&psz, &cp)) || cp == 0 || cp > 0xFF)
        {
            pszOut[i] = '\0'; // the text changed since it was measured
            return VERR_INVALID_UTF8_ENCODING;
        }
        pszOut[i] = static_cast<char>(cp);
    }
    pszOut[cchResult] = '\0';
    return VINF_SUCCESS;
}

} // namespace

size_t RTStrCalcLatin1Len(const char *psz) noexcept
{
    size_t cch;
    return RT_SUCCESS(measureLatin1(psz, RTSTR_MAX, &cch)) ? cch : 0;
}

int RTStrCalcLatin1LenEx(const char *psz, size_t cch, size_t *pcch) noexcept
{
    size_t cchResult = 0;
    int rc = measureLatin1(psz, cch, &cchResult);
    if (pcch)
        *pcch = RT_SUCCESS(rc) ? cchResult : ~size_t(0);
    return rc;
}

int RTStrToLatin1ExTag(const char *pszString, size_t cchString, char **ppsz, size_t cch,
                       size_t *pcch, const char *pszTag) noexcept
{
    ConvOutput<char> Out(ppsz, cch);
    size_t cchResult;
    int rc = measureLatin1(pszString, cchString, &cchResult);
    if (RT_SUCCESS(rc))
        rc = Out.prepare(cchResult, pcch, VERR_NO_STR_MEMORY, pszTag);
    if (RT_SUCCESS(rc))
        rc = encodeLatin1(pszString, cchResult, Out.buffer(), Out.size());
    return Out.commit(rc);
}

int RTStrToLatin1Tag(const char *pszString, char **ppszString, const char *pszTag) noexcept
{
    return RTStrToLatin1ExTag(pszString, RTSTR_MAX, ppszString, 0, nullptr, pszTag);
}
