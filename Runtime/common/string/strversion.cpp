// Comparison of version strings such as "4.0.0_BETA2r68784". Both strings are cut into
// blocks in step: runs of digits compare by value, the pre-release words below any
// release, everything else as case-insensitive text.
#include <rt/err.h>
#include <rt/string.h>
#include <rt/strtonum.h>
#include <rt/utf8.h>

#include <cstring>

namespace {

struct VersionBlock
{
    const char *psz;
    size_t cch;
    bool fNumeric;
    int32_t iValue;
};

struct PreReleaseWord
{
    const char *pszWord;
    size_t cchWord;
    int32_t iValue;
};

constexpr PreReleaseWord kaPreReleaseWords[] = {
    { "RC", 2, -100000 },
    { "PRE", 3, -200000 },
    { "GAMMA", 5, -300000 },
    { "BETA", 4, -400000 },
    { "ALPHA", 5, -500000 },
};

bool isVersionDigit(char ch) noexcept
{
    return ch >= '0' && ch <= '9';
}

bool isSeparator(char ch) noexcept
{
    return ch != '\0' && std::strchr("_-+,.:;!?", ch) != nullptr;
}

/** A decimal run as a version number: false when it does not convert or is too big. */
bool convertNumber(const char *psz, int32_t &iValue, const char **ppszEnd) noexcept
{
    char *pszEnd = nullptr;
    int const rc = RTStrToInt32Ex(psz, &pszEnd, 10, &iValue);
    *ppszEnd = pszEnd;
    return RT_SUCCESS(rc) && rc != VWRN_NUMBER_TOO_BIG;
}

/** Reads the block at *ppsz and moves past it and one separator after it. */
VersionBlock readBlock(const char **ppsz) noexcept
{
    const char *psz = *ppsz;
    VersionBlock block = { psz, 0, false, 0 };
    if (*psz == '\0')
        return block;

    if (isVersionDigit(*psz))
    {
        const char *pszEnd = psz;
        while (isVersionDigit(*pszEnd))
            pszEnd++;
        const char *pszConverted;
        block.fNumeric = convertNumber(psz, block.iValue, &pszConverted);
        if (!block.fNumeric)
            block.iValue = 0;
        psz = pszEnd;
    }
    else
    {
        // A separator in the first position belongs to the block.
        const char *pszEnd = psz + 1;
        while (*pszEnd != '\0' && !isVersionDigit(*pszEnd) && !isSeparator(*pszEnd))
            pszEnd++;
        // "BETAr12345": the r before a revision number is a block of its own.
        if (pszEnd - psz > 1 && pszEnd[-1] == 'r' && isVersionDigit(*pszEnd))
            pszEnd--;
        size_t const cch = size_t(pszEnd - psz);
        for (const PreReleaseWord &word : kaPreReleaseWords)
        {
            if (word.cchWord != cch || std::memcmp(word.pszWord, psz, cch) != 0)
                continue;
            block.fNumeric = true;
            block.iValue = word.iValue;
            int32_t iNumber;
            const char *pszConverted;
            if (isVersionDigit(*pszEnd) && convertNumber(pszEnd, iNumber, &pszConverted) && iNumber != 0)
            {
                block.iValue = word.iValue + iNumber - 1;
                pszEnd = pszConverted;
            }
            break;
        }
        psz = pszEnd;
    }

    block.cch = size_t(psz - block.psz);
    if (isSeparator(*psz))
        psz++;
    *ppsz = psz;
    return block;
}

int compareText(const VersionBlock &block1, const VersionBlock &block2) noexcept
{
    size_t const cchShorter = block1.cch < block2.cch ? block1.cch : block2.cch;
    int const iDiff = RTStrNICmp(block1.psz, block2.psz, cchShorter);
    if (iDiff != 0)
        return iDiff < 0 ? -1 : 1;
    if (block1.cch != block2.cch)
        return block1.cch < block2.cch ? -1 : 1;
    return 0;
}

} // namespace

int RTStrVersionCompare(const char *pszVer1, const char *pszVer2) noexcept
{
    while (*pszVer1 != '\0' || *pszVer2 != '\0')
    {
        VersionBlock const block1 = readBlock(&pszVer1);
        VersionBlock const block2 = readBlock(&pszVer2);

        if (block1.fNumeric && block2.fNumeric)
        {
            if (block1.iValue != block2.iValue)
                return block1.iValue < block2.iValue ? -1 : 1;
            continue;
        }
        if (block1.fNumeric != block2.fNumeric)
        {
            const VersionBlock &numeric = block1.fNumeric ? block1 : block2;
            const VersionBlock &other = block1.fNumeric ? block2 : block1;
            if (numeric.iValue == 0 && other.cch == 0)
                continue;
            if (numeric.iValue < 0)
                return block1.fNumeric ? -1 : 1;
        }
        int const iResult = compareText(block1, block2);
        if (iResult != 0)
            return iResult;
    }
    return 0;
}
