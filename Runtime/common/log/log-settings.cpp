// The three settings languages of a logger instance (group settings, flag words, destination
// words) and the getters that write them back.
#include <rt/err.h>
#include <rt/log.h>
#include <rt/string.h>
#include <rt/strtonum.h>

#include "log-internal.h"

#include <algorithm>
#include <cstring>

namespace {

struct GroupFlagWord
{
    const char *pszWord;
    uint32_t fFlags;
};

// Searched in this order; "l" alone is level 2. The personal words name the ten developer bits.
constexpr GroupFlagWord g_aGroupFlagWords[] = {
    {"eo", 0x1},          {"enabledonly", 0x1}, {"e", 0x3},          {"enabled", 0x3},
    {"l1", 0x2},          {"level1", 0x2},      {"l", 0x4},          {"l2", 0x4},
    {"level2", 0x4},      {"l3", 0x8},          {"level3", 0x8},     {"l4", 0x10},
    {"level4", 0x10},     {"l5", 0x20},         {"level5", 0x20},    {"l6", 0x40},
    {"level6", 0x40},     {"f", 0x80},          {"flow", 0x80},      {"restrict", 0x100},
    {"ua", 0x10000},      {"ub", 0x20000},      {"uc", 0x40000},     {"ud", 0x80000},
    {"user4", 0x80000},   {"ue", 0x100000},     {"user5", 0x100000}, {"dev5", 0x100000},
    {"uf", 0x200000},     {"ug", 0x400000},     {"uh", 0x800000},    {"user8", 0x800000},
    {"ui", 0x1000000},    {"uj", 0x2000000},    {"n", 0x4000000},    {"noname", 0x4000000},
};
static_assert(sizeof(g_aGroupFlagWords) / sizeof(g_aGroupFlagWords[0]) == 36);

struct FlagWord
{
    const char *pszWord;
    uint32_t fFlag;
    bool fInverted;   ///< the word clears its bit
};

// Prefix matches in this order: "flagno" must precede "flag", "tsc" precede "ts".
constexpr FlagWord g_aFlagWords[] = {
    {"disabled", RTLOGFLAGS_DISABLED, false},
    {"enabled", RTLOGFLAGS_DISABLED, true},
    {"buffered", RTLOGFLAGS_BUFFERED, false},
    {"unbuffered", RTLOGFLAGS_BUFFERED, true},
    {"usecrlf", RTLOGFLAGS_USECRLF, false},
    {"uself", RTLOGFLAGS_USECRLF, true},
    {"append", RTLOGFLAGS_APPEND, false},
    {"overwrite", RTLOGFLAGS_APPEND, true},
    {"rel", RTLOGFLAGS_REL_TS, false},
    {"abs", RTLOGFLAGS_REL_TS, true},
    {"dec", RTLOGFLAGS_DECIMAL_TS, false},
    {"hex", RTLOGFLAGS_DECIMAL_TS, true},
    {"writethru", RTLOGFLAGS_WRITE_THROUGH, false},
    {"writethrough", RTLOGFLAGS_WRITE_THROUGH, false},
    {"flush", RTLOGFLAGS_FLUSH, false},
    {"lockcnts", RTLOGFLAGS_PREFIX_LOCK_COUNTS, false},
    {"cpuid", RTLOGFLAGS_PREFIX_CPUID, false},
    {"pid", RTLOGFLAGS_PREFIX_PID, false},
    {"flagno", RTLOGFLAGS_PREFIX_FLAG_NO, false},
    {"flag", RTLOGFLAGS_PREFIX_FLAG, false},
    {"groupno", RTLOGFLAGS_PREFIX_GROUP_NO, false},
    {"group", RTLOGFLAGS_PREFIX_GROUP, false},
    {"tid", RTLOGFLAGS_PREFIX_TID, false},
    {"thread", RTLOGFLAGS_PREFIX_THREAD, false},
    {"custom", RTLOGFLAGS_PREFIX_CUSTOM, false},
    {"timeprog", RTLOGFLAGS_PREFIX_TIME_PROG, false},
    {"time", RTLOGFLAGS_PREFIX_TIME, false},
    {"msprog", RTLOGFLAGS_PREFIX_MS_PROG, false},
    {"tsc", RTLOGFLAGS_PREFIX_TSC, false},
    {"ts", RTLOGFLAGS_PREFIX_TS, false},
};
static_assert(sizeof(g_aFlagWords) / sizeof(g_aFlagWords[0]) == 30);

struct DestWord
{
    const char *pszWord;
    uint32_t fDest;   ///< 0 for the history words
};

constexpr DestWord g_aDestWords[] = {
    {"file", RTLOGDEST_FILE},     {"dir", RTLOGDEST_FILE},     {"history", 0},
    {"histsize", 0},              {"histtime", 0},             {"stdout", RTLOGDEST_STDOUT},
    {"stderr", RTLOGDEST_STDERR}, {"debugger", RTLOGDEST_DEBUGGER}, {"com", RTLOGDEST_COM},
    {"user", RTLOGDEST_USER},
};

bool isBlankOrControl(char ch) noexcept
{
    return ch == ' ' || (ch >= 0x09 && ch <= 0x0d);
}

bool isAsciiAlnum(char ch) noexcept
{
    return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9');
}

char toLowerAscii(char ch) noexcept
{
    return ch >= 'A' && ch <= 'Z' ? static_cast<char>(ch - 'A' + 'a') : ch;
}

char toUpperAscii(char ch) noexcept
{
    return ch >= 'a' && ch <= 'z' ? static_cast<char>(ch - 'a' + 'A') : ch;
}

bool isSuffixStart(char ch) noexcept
{
    return ch == '.' || ch == '=';
}

/**
 * Matches a group name against the pattern pchPat[0..cchPat); on a match *ppchSuffix gets the
 * position where the match stopped. A '*' skips to the first occurrence of the next pattern
 * character and never backtracks.
 */
bool groupPatternMatch(const char *pchPat, size_t cchPat, const char *pszName, const char **ppchSuffix) noexcept
{
    if (!pszName || !*pszName)
        return false;
    const char *pchEnd = pchPat + cchPat;
    while (pchPat < pchEnd)
    {
        char const chPat = *pchPat;
        if (chPat == '*')
        {
            while (pchPat < pchEnd && *pchPat == '*')
                pchPat++;
            if (pchPat == pchEnd || isSuffixStart(*pchPat))
            {
                *ppchSuffix = pchPat;
                return true;
            }
            char const chLower = toLowerAscii(*pchPat);
            const char *pchHit = strchr(pszName, chLower);
            if (!pchHit && toUpperAscii(*pchPat) != chLower)
                pchHit = strchr(pszName, toUpperAscii(*pchPat));
            if (!pchHit || !*pchHit)
                return false;
            pszName = pchHit;
            continue;
        }
        if (!*pszName)
        {
            // The name ended: the rest of the pattern may only be stars up to its end or a suffix.
            while (pchPat < pchEnd && *pchPat == '*')
                pchPat++;
            if (pchPat == pchEnd || isSuffixStart(*pchPat))
            {
                *ppchSuffix = pchPat;
                return true;
            }
            return false;
        }
        if (toLowerAscii(chPat) != toLowerAscii(*pszName))
            return false;
        pchPat++;
        pszName++;
    }
    if (*pszName)
        return false;  // the pattern ended before the name
    *ppchSuffix = pchPat;
    return true;
}

/** The bits of a group suffix (".e.l" or "=0x83" ...) that runs up to pchEnd. */
uint32_t parseGroupFlags(const char *pch, const char *pchEnd) noexcept
{
    uint32_t fFlags = 0;
    while (pch < pchEnd && *pch == '.')
    {
        pch++;
        const char *pchWord = pch;
        while (pch < pchEnd && isAsciiAlnum(*pch))
            pch++;
        size_t const cchWord = static_cast<size_t>(pch - pchWord);
        bool fFound = false;
        for (const GroupFlagWord &word : g_aGroupFlagWords)
        {
            if (strlen(word.pszWord) != cchWord)
                continue;
            size_t i = 0;
            while (i < cchWord && toLowerAscii(pchWord[i]) == word.pszWord[i])
                i++;
            if (i == cchWord)
            {
                fFlags |= word.fFlags;
                fFound = true;
                break;
            }
        }
        if (!fFound)
            return fFlags;  // an unknown word ends the run; the rest of the item is ignored
    }
    if (pch < pchEnd && *pch == '=')
    {
        pch++;
        bool const fComplement = pch < pchEnd && *pch == '~';
        if (fComplement)
            pch++;
        // The number ends with the item, which is not terminated: parse a bounded copy.
        char szNum[40];
        size_t const cch = std::min(static_cast<size_t>(pchEnd - pch), sizeof(szNum) - 1);
        memcpy(szNum, pch, cch);
        szNum[cch] = '\0';
        int32_t i32 = 0;
        RTStrToInt32Ex(szNum, nullptr, 0, &i32);
        fFlags = fComplement ? ~static_cast<uint32_t>(i32) : static_cast<uint32_t>(i32);
    }
    return fFlags;
}

bool isItemSeparator(char ch) noexcept
{
    return ch == '+' || ch == '-' || ch == ' ' || ch == '\t';
}

/** Appends a word with a blank before every word but the first; false when it does not fit. */
bool appendWord(char *&pszDst, size_t &cbDst, bool &fFirst, const char *pszWord) noexcept
{
    size_t const cchWord = strlen(pszWord);
    size_t const cchSep = fFirst ? 0 : 1;
    if (cchSep + cchWord + 1 > cbDst)
        return false;
    if (cchSep)
        *pszDst++ = ' ';
    memcpy(pszDst, pszWord, cchWord + 1);
    pszDst += cchWord;
    cbDst -= cchSep + cchWord;
    fFirst = false;
    return true;
}

/** Appends the suffix of a group word; false when even the hexadecimal form does not fit. */
bool appendGroupSuffix(char *&pszDst, size_t &cbDst, uint32_t fGroup) noexcept
{
    const char *pszSuffix = nullptr;
    if (fGroup == 0x3)
        return true;
    if (fGroup == 0x87 && cbDst >= 7)
        pszSuffix = ".e.l.f";
    else if (fGroup == 0x83 && cbDst >= 5)
        pszSuffix = ".e.f";
    char szHex[16];
    if (!pszSuffix)
    {
        if (cbDst < 12)
            return false;
        RTStrPrintf(szHex, sizeof(szHex), "=0x%x", fGroup);
        pszSuffix = szHex;
    }
    size_t const cch = strlen(pszSuffix);
    memcpy(pszDst, pszSuffix, cch + 1);
    pszDst += cch;
    cbDst -= cch;
    return true;
}

/** The value of a history word: copied to a 32-byte buffer, then read in base 0. */
PRTLOGGER resolveLogger(PRTLOGGER pLogger) noexcept
{
    return pLogger ? pLogger : RTLogDefaultInstance();
}

} // namespace

int RTLogGroupSettings(PRTLOGGER pLogger, const char *pszValue) noexcept
{
    if (!(pLogger = resolveLogger(pLogger)) || !pszValue)
        return VINF_SUCCESS;
    const char *psz = pszValue;
    for (;;)
    {
        bool fEnable = true;
        while (*psz == '+' || *psz == '-' || *psz == ';' || *psz == ' ' || *psz == '\t' || *psz == '\n')
        {
            if (*psz == '-')
                fEnable = false;
            else if (*psz == '+' || *psz == ';')
                fEnable = true;
            psz++;
        }
        if (!*psz)
            break;
        const char *pchItem = psz;
        while (*psz && !isItemSeparator(*psz))
            psz++;
        const char *pchEnd = psz;
        size_t const cchItem = static_cast<size_t>(pchEnd - pchItem);

        auto apply = [&](uint32_t iGroup, uint32_t fFlags) {
            if (fEnable)
                rtLogOr(pLogger->afGroups[iGroup], fFlags);
            else
                rtLogAnd(pLogger->afGroups[iGroup], ~fFlags);
        };

        if (cchItem >= 3 && toLowerAscii(pchItem[0]) == 'a' && toLowerAscii(pchItem[1]) == 'l'
            && toLowerAscii(pchItem[2]) == 'l' && (cchItem == 3 || isSuffixStart(pchItem[3])))
        {
            uint32_t const fFlags = cchItem == 3 ? 0x3 : parseGroupFlags(pchItem + 3, pchEnd);
            for (uint32_t i = 0; i < pLogger->cGroups; i++)
                apply(i, fFlags);
            continue;
        }
        const char *const *papszGroups = pLogger->pInt->papszGroups;
        if (!papszGroups)
            continue;
        for (uint32_t i = 0; i < pLogger->cGroups; i++)
        {
            const char *pchSuffix = nullptr;
            if (groupPatternMatch(pchItem, cchItem, papszGroups[i], &pchSuffix))
                apply(i, pchSuffix < pchEnd ? parseGroupFlags(pchSuffix, pchEnd) : 0x3);
        }
    }
    return VINF_SUCCESS;
}

int RTLogFlags(PRTLOGGER pLogger, const char *pszValue) noexcept
{
    if (!(pLogger = resolveLogger(pLogger)) || !pszValue)
        return VINF_SUCCESS;
    const char *psz = pszValue;
    while (*psz)
    {
        while (isBlankOrControl(*psz))
            psz++;
        bool fNo = false;
        for (;;)
        {
            if (*psz == '-' || *psz == '!' || *psz == '~')
                psz++, fNo = !fNo;
            else if (psz[0] == 'n' && psz[1] == 'o')
                psz += 2, fNo = !fNo;
            else if (*psz == '+')
                psz++, fNo = false;
            else
                break;
        }
        if (!*psz)
            break;
        bool fFound = false;
        for (const FlagWord &word : g_aFlagWords)
        {
            size_t const cchWord = strlen(word.pszWord);
            if (strncmp(psz, word.pszWord, cchWord) != 0)
                continue;
            if (fNo == word.fInverted)
                rtLogOr(pLogger->fFlags, word.fFlag);
            else
                rtLogAnd(pLogger->fFlags, ~word.fFlag);
            psz += cchWord;
            fFound = true;
            break;
        }
        if (!fFound)
            psz++;
        while (isBlankOrControl(*psz) || *psz == ';')
            psz++;
    }
    return VINF_SUCCESS;
}

int RTLogDestinations(PRTLOGGER pLogger, const char *pszValue) noexcept
{
    if (!(pLogger = resolveLogger(pLogger)) || !pszValue)
        return VINF_SUCCESS;
    const char *psz = pszValue;
    while (*psz)
    {
        while (isBlankOrControl(*psz))
            psz++;
        if (!*psz)
            break;
        bool const fNo = psz[0] == 'n' && psz[1] == 'o';
        if (fNo)
            psz += 2;
        const DestWord *pWord = nullptr;
        for (const DestWord &word : g_aDestWords)
            if (strncmp(psz, word.pszWord, strlen(word.pszWord)) == 0)
            {
                pWord = &word;
                break;
            }
        if (!pWord)
            return VERR_INVALID_PARAMETER;
        if (pWord->fDest)
        {
            if (fNo)
                rtLogAnd(pLogger->fDestFlags, ~pWord->fDest);
            else
                rtLogOr(pLogger->fDestFlags, pWord->fDest);
        }
        psz += strlen(pWord->pszWord);
        while (*psz == ' ')
            psz++;

        if (*psz == '=' || *psz == ':')
        {
            const char *pchValue = ++psz;
            while (*psz && *psz != ';')
                psz++;
            size_t const cchValue = static_cast<size_t>(psz - pchValue);
            int const rc = rtLogDestinationValue(pLogger, pWord->pszWord, fNo, pchValue, cchValue);
            if (RT_FAILURE(rc))
                return rc;
            if (*psz == ';')
                psz++;
        }
        while (isBlankOrControl(*psz) || *psz == ';')
            psz++;
    }
    return VINF_SUCCESS;
}

int RTLogGetGroupSettings(PRTLOGGER pLogger, char *pszBuf, size_t cchBuf) noexcept
{
    if (!cchBuf)
        return VERR_BUFFER_OVERFLOW;
    *pszBuf = '\0';
    if (!(pLogger = resolveLogger(pLogger)))
        return VINF_SUCCESS;
    uint32_t const cGroups = pLogger->cGroups;
    if (!cGroups)
        return VINF_SUCCESS;

    uint32_t const fFirst = rtLogLoad(pLogger->afGroups[0]);
    bool fAllSame = true;
    for (uint32_t i = 1; i < cGroups && fAllSame; i++)
        fAllSame = rtLogLoad(pLogger->afGroups[i]) == fFirst;
    char *pszDst = pszBuf;
    size_t cbDst = cchBuf;
    if (fAllSame)
    {
        if (cchBuf < 4)
            return VERR_BUFFER_OVERFLOW;
        memcpy(pszDst, "all", 4);
        pszDst += 3;
        cbDst -= 3;
        return appendGroupSuffix(pszDst, cbDst, fFirst) ? VINF_SUCCESS : VERR_BUFFER_OVERFLOW;
    }

    const char *const *papszGroups = pLogger->pInt->papszGroups;
    bool fFirstWord = true;
    for (uint32_t i = 0; i < cGroups; i++)
    {
        uint32_t const fGroup = rtLogLoad(pLogger->afGroups[i]);
        if (!fGroup || !papszGroups || !papszGroups[i])
            continue;
        if (!appendWord(pszDst, cbDst, fFirstWord, papszGroups[i]) || !appendGroupSuffix(pszDst, cbDst, fGroup))
            return VERR_BUFFER_OVERFLOW;
    }
    return VINF_SUCCESS;
}

int RTLogGetFlags(PRTLOGGER pLogger, char *pszBuf, size_t cchBuf) noexcept
{
    if (!cchBuf)
        return VERR_BUFFER_OVERFLOW;
    *pszBuf = '\0';
    if (!(pLogger = resolveLogger(pLogger)))
        return VINF_SUCCESS;
    uint32_t const fFlags = rtLogLoad(pLogger->fFlags);
    bool fFirst = true;
    for (const FlagWord &word : g_aFlagWords)
    {
        bool const fSet = (fFlags & word.fFlag) != 0;
        if (fSet != word.fInverted && !appendWord(pszBuf, cchBuf, fFirst, word.pszWord))
            return VERR_BUFFER_OVERFLOW;
    }
    return VINF_SUCCESS;
}

int RTLogGetDestinations(PRTLOGGER pLogger, char *pszBuf, size_t cchBuf) noexcept
{
    if (!cchBuf)
        return VERR_INVALID_PARAMETER;
    *pszBuf = '\0';
    if (!(pLogger = resolveLogger(pLogger)))
        return VINF_SUCCESS;
    uint32_t const fDest = rtLogLoad(pLogger->fDestFlags);
    bool fFirst = true;
    auto put = [&](const char *pszText) {
        if (!fFirst)
        {
            int const rc = RTStrCopyP(&pszBuf, &cchBuf, " ");
            if (RT_FAILURE(rc))
                return rc;
        }
        fFirst = false;
        return RTStrCopyP(&pszBuf, &cchBuf, pszText);
    };
    for (const DestWord &word : g_aDestWords)
    {
        if (!word.fDest || word.fDest == RTLOGDEST_FILE || !(fDest & word.fDest))
            continue;
        int const rc = put(word.pszWord);
        if (RT_FAILURE(rc))
            return rc;
    }
    if (fDest & RTLOGDEST_FILE)
        return rtLogGetFileDestination(pLogger, &pszBuf, &cchBuf, fFirst);
    return VINF_SUCCESS;
}
