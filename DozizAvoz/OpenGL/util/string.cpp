// Byte strings: comparison, copying, splitting, intersection and hex dumps.
#include "cr_error.h"
#include "cr_mem.h"
#include "cr_string.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

char foldCase(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

int charDiff(char a, char b)
{
    return static_cast<signed char>(a) - static_cast<signed char>(b);
}

/** Number of non-overlapping occurrences of pat in str, at most nMax. */
int countOccurrences(const char *str, const char *pat, int nMax)
{
    size_t const cchPat = strlen(pat);
    int n = 0;
    for (const char *psz = strstr(str, pat); psz && n < nMax; psz = strstr(psz + cchPat, pat))
        n++;
    return n;
}

char **split(const char *str, const char *splitstr, int nMaxSplits)
{
    int const k = countOccurrences(str, splitstr, nMaxSplits);
    auto **papsz = static_cast<char **>(crAlloc(static_cast<unsigned int>(k + 2) * sizeof(char *)));
    size_t const cchSep = strlen(splitstr);
    const char *psz = str;
    for (int i = 0; i <= k; i++)
    {
        const char *pszEnd = i < k ? strstr(psz, splitstr) : psz + strlen(psz);
        papsz[i] = crStrndup(psz, static_cast<unsigned int>(pszEnd - psz));
        psz = pszEnd + (i < k ? cchSep : 0);
    }
    papsz[k + 1] = nullptr;
    return papsz;
}

} // namespace

extern "C" int crStrlen(const char *str)
{
    return str ? static_cast<int>(strlen(str)) : 0;
}

extern "C" char *crStrdup(const char *str)
{
    if (!str)
        return nullptr;
    return crStrndup(str, static_cast<unsigned int>(strlen(str)));
}

extern "C" char *crStrndup(const char *str, unsigned int n)
{
    auto *psz = static_cast<char *>(crAlloc(n + 1));
    crMemcpy(psz, str, n);
    psz[n] = '\0';
    return psz;
}

extern "C" int crStrcmp(const char *str1, const char *str2)
{
    while (*str1 && *str1 == *str2)
        str1++, str2++;
    return charDiff(*str1, *str2);
}

extern "C" int crStrncmp(const char *str1, const char *str2, int n)
{
    for (int i = 0; i < n; i++)
    {
        if (str1[i] != str2[i] || !str1[i])
            return charDiff(str1[i], str2[i]);
    }
    return 0;
}

extern "C" int crStrcasecmp(const char *str1, const char *str2)
{
    while (*str1 && foldCase(*str1) == foldCase(*str2))
        str1++, str2++;
    return charDiff(foldCase(*str1), foldCase(*str2));
}

extern "C" void crStrcpy(char *dst, const char *src)
{
    strcpy(dst, src);
}

extern "C" void crStrncpy(char *dst, const char *src, unsigned int n)
{
    unsigned int const cb = static_cast<unsigned int>(crStrlen(src)) + 1;
    crMemcpy(dst, src, cb <= n ? cb : n);
}

extern "C" void crStrcat(char *dst, const char *src)
{
    strcat(dst, src);
}

extern "C" char *crStrjoin(const char *str1, const char *str2)
{
    return crStrjoin3(str1, str2, nullptr);
}

extern "C" char *crStrjoin3(const char *str1, const char *str2, const char *str3)
{
    unsigned int const cch1 = static_cast<unsigned int>(crStrlen(str1));
    unsigned int const cch2 = static_cast<unsigned int>(crStrlen(str2));
    unsigned int const cch3 = static_cast<unsigned int>(crStrlen(str3));
    auto *psz = static_cast<char *>(crAlloc(cch1 + cch2 + cch3 + 1));
    crMemcpy(psz, str1, cch1);
    crMemcpy(psz + cch1, str2, cch2);
    crMemcpy(psz + cch1 + cch2, str3, cch3);
    psz[cch1 + cch2 + cch3] = '\0';
    return psz;
}

extern "C" char *crStrstr(const char *str, const char *pat)
{
    if (!str)
        return nullptr;
    if (!*pat)
        return const_cast<char *>(str + strlen(str));
    return const_cast<char *>(strstr(str, pat));
}

extern "C" char *crStrchr(const char *str, char c)
{
    if (!c)
        return nullptr;
    return const_cast<char *>(strchr(str, c));
}

extern "C" char *crStrrchr(const char *str, char c)
{
    return const_cast<char *>(strrchr(str, c));
}

extern "C" int crStrToInt(const char *str)
{
    return str ? atoi(str) : 0;
}

extern "C" float crStrToFloat(const char *str)
{
    return str ? static_cast<float>(atof(str)) : 0.0f;
}

extern "C" int crIsDigit(char c)
{
    return c >= '0' && c <= '9';
}

extern "C" void crBytesToString(char *string, int nstring, void *data, int ndata)
{
    auto const *pb = static_cast<const unsigned char *>(data);
    int off = 0;
    int i = 0;
    for (; i < ndata && off + 4 <= nstring; i++)
        off += snprintf(string + off, static_cast<size_t>(nstring - off), "%02x ", pb[i]);
    if (off == 0)
    {
        // Nothing fitted (no room or no data): an empty text where there is room for one.
        if (nstring > 0)
            string[0] = '\0';
        return;
    }
    if (i == ndata)
        string[off - 1] = '\0';
    else
        memcpy(string + off - 3, "...", 4);
}

extern "C" void crWordsToString(char *string, int nstring, void *data, int ndata)
{
    auto const *pu32 = static_cast<const unsigned int *>(data);
    int nWords = ndata / 4;
    bool fShortened = false;
    if (nWords * 9 > nstring)
    {
        // Room for the "..." and its terminator after the last word: checking for the dots
        // alone would write the terminator one byte past the end.
        nWords = nstring / 9;
        if (nWords * 9 + 4 > nstring)
            nWords--;
        if (nWords < 0)
        {
            if (nstring > 0)
                string[0] = '\0';
            return;
        }
        fShortened = true;
    }
    int off = 0;
    for (int i = 0; i < nWords; i++)
        off += snprintf(string + off, static_cast<size_t>(nstring - off), "%08x ", pu32[i]);
    if (fShortened)
        memcpy(string + off, "...", 4);
    else if (off > 0)
        string[off - 1] = '\0';
    else if (nstring > 0)
        string[0] = '\0'; // fewer than four bytes of data: an empty text
}

extern "C" char **crStrSplit(const char *str, const char *splitstr)
{
    return split(str, splitstr, __INT_MAX__);
}

extern "C" char **crStrSplitn(const char *str, const char *splitstr, int n)
{
    return split(str, splitstr, n < 0 ? 0 : n);
}

extern "C" void crFreeStrings(char **strings)
{
    for (char **ppsz = strings; *ppsz; ppsz++)
        crFree(*ppsz);
    crFree(strings);
}

extern "C" char *crStrIntersect(const char *s1, const char *s2)
{
    if (!s1 || !s2)
        return nullptr;
    int const cch1 = crStrlen(s1);
    int const cch2 = crStrlen(s2);
    auto *pszResult = static_cast<char *>(crAlloc(static_cast<unsigned int>((cch1 > cch2 ? cch1 : cch2) + 2)));
    pszResult[0] = '\0';
    char **papszA = crStrSplit(s1, " ");
    char **papszB = crStrSplit(s2, " ");
    for (char **ppszA = papszA; *ppszA; ppszA++)
        for (char **ppszB = papszB; *ppszB; ppszB++)
            if (crStrcmp(*ppszA, *ppszB) == 0)
            {
                crStrcat(pszResult, *ppszA);
                crStrcat(pszResult, " ");
                break;
            }
    crFreeStrings(papszA);
    crFreeStrings(papszB);
    return pszResult;
}
