// Text to integers. One 64-bit worker per signedness does the parsing; the narrower forms
// add a range check. All arithmetic is unsigned: the value accumulates modulo 2^64 and a
// minus sign negates in two's complement.
#include <rt/err.h>
#include <rt/strtonum.h>

#include <climits>
#include <type_traits>

namespace {

/** '0'-'9' are 0-9, letters of either case 10-35; anything else is no digit (99). */
unsigned digitValue(char ch) noexcept
{
    auto const uch = static_cast<unsigned char>(ch);
    if (uch >= '0' && uch <= '9')
        return uch - '0';
    if (uch >= 'a' && uch <= 'z')
        return uch - 'a' + 10;
    if (uch >= 'A' && uch <= 'Z')
        return uch - 'A' + 10;
    return 99;
}

bool isHexPrefix(const char *psz) noexcept
{
    return psz[0] == '0' && (psz[1] == 'x' || psz[1] == 'X') && digitValue(psz[2]) < 16;
}

bool isBlankOrTab(char ch) noexcept
{
    return ch == ' ' || ch == '\t';
}

/** VWRN_TRAILING_SPACES when only blanks and tabs follow, else VWRN_TRAILING_CHARS. */
int trailingStatus(const char *psz, bool fError) noexcept
{
    while (isBlankOrTab(*psz))
        psz++;
    if (*psz == '\0')
        return fError ? VERR_TRAILING_SPACES : VWRN_TRAILING_SPACES;
    return fError ? VERR_TRAILING_CHARS : VWRN_TRAILING_CHARS;
}

int parse64(const char *pszValue, char **ppszNext, unsigned uBase, uint64_t *pu64, bool fSigned) noexcept
{
    const char *psz = pszValue;
    bool fNegative = false;
    for (;; psz++)
    {
        if (*psz == '+')
            fNegative = false;
        else if (*psz == '-')
            fNegative = !fNegative;
        else
            break;
    }

    if (uBase == 0)
    {
        if (isHexPrefix(psz))
        {
            uBase = 16;
            psz += 2;
        }
        else if (psz[0] == '0' && digitValue(psz[1]) < 8)
        {
            uBase = 8;
            psz++;
        }
        else
            uBase = 10;
    }
    else if (uBase == 16 && isHexPrefix(psz))
        psz += 2;

    int rc = VINF_SUCCESS;
    uint64_t u64 = 0;
    const char *const pszDigits = psz;
    for (unsigned uDigit; (uDigit = digitValue(*psz)) < uBase; psz++)
    {
        uint64_t u64Next;
        bool fOverflow = __builtin_mul_overflow(u64, uint64_t(uBase), &u64Next);
        fOverflow |= __builtin_add_overflow(u64Next, uint64_t(uDigit), &u64Next);
        if (fOverflow || (fSigned && u64Next > uint64_t(INT64_MAX)))
            rc = VWRN_NUMBER_TOO_BIG;
        u64 = u64Next;
    }

    if (fNegative)
    {
        u64 = 0 - u64;
        if (!fSigned && rc != VWRN_NUMBER_TOO_BIG)
            rc = VWRN_NEGATIVE_UNSIGNED;
    }

    if (pu64)
        *pu64 = u64;
    if (ppszNext)
        *ppszNext = const_cast<char *>(psz);

    if (psz == pszDigits)
        return VERR_NO_DIGITS;
    if (rc != VINF_SUCCESS)
        return rc;
    if (*psz == '\0')
        return VINF_SUCCESS;
    return trailingStatus(psz, false);
}

int parse64Full(const char *pszValue, unsigned uBase, uint64_t *pu64, bool fSigned) noexcept
{
    char *pszNext = nullptr;
    int const rc = parse64(pszValue, &pszNext, uBase, pu64, fSigned);
    if (RT_FAILURE(rc) || *pszNext == '\0')
        return rc;
    if (rc == VWRN_TRAILING_CHARS)
        return VERR_TRAILING_CHARS;
    if (rc == VWRN_TRAILING_SPACES)
        return VERR_TRAILING_SPACES;
    return trailingStatus(pszNext, true);
}

template <typename T>
bool fits(uint64_t u64) noexcept
{
    if constexpr (std::is_signed_v<T>)
        return int64_t(T(u64)) == int64_t(u64);
    else
        return u64 <= uint64_t(T(~T(0)));
}

/** Stores the low bits and turns a value outside T into VWRN_NUMBER_TOO_BIG. */
template <typename T>
int narrow(int rc, uint64_t u64, T *pValue) noexcept
{
    if (pValue)
        *pValue = T(u64);
    if (RT_SUCCESS(rc) && !fits<T>(u64))
        rc = VWRN_NUMBER_TOO_BIG;
    return rc;
}

template <typename T>
int toEx(const char *pszValue, char **ppszNext, unsigned uBase, T *pValue) noexcept
{
    uint64_t u64 = 0;
    int const rc = parse64(pszValue, ppszNext, uBase, &u64, std::is_signed_v<T>);
    return narrow(rc, u64, pValue);
}

template <typename T>
int toFull(const char *pszValue, unsigned uBase, T *pValue) noexcept
{
    uint64_t u64 = 0;
    int const rc = parse64Full(pszValue, uBase, &u64, std::is_signed_v<T>);
    return narrow(rc, u64, pValue);
}

template <typename T>
T toPlain(const char *pszValue) noexcept
{
    uint64_t u64 = 0;
    if (RT_FAILURE(parse64(pszValue, nullptr, 0, &u64, std::is_signed_v<T>)))
        return 0;
    return T(u64);
}

} // namespace

int RTStrToUInt64Ex(const char *pszValue, char **ppszNext, unsigned uBase, uint64_t *pu64) noexcept
{
    return parse64(pszValue, ppszNext, uBase, pu64, false);
}

int RTStrToInt64Ex(const char *pszValue, char **ppszNext, unsigned uBase, int64_t *pi64) noexcept
{
    uint64_t u64 = 0;
    int const rc = parse64(pszValue, ppszNext, uBase, &u64, true);
    if (pi64)
        *pi64 = int64_t(u64);
    return rc;
}

int RTStrToUInt32Ex(const char *psz, char **ppszNext, unsigned uBase, uint32_t *pu32) noexcept { return toEx(psz, ppszNext, uBase, pu32); }
int RTStrToUInt16Ex(const char *psz, char **ppszNext, unsigned uBase, uint16_t *pu16) noexcept { return toEx(psz, ppszNext, uBase, pu16); }
int RTStrToUInt8Ex(const char *psz, char **ppszNext, unsigned uBase, uint8_t *pu8) noexcept { return toEx(psz, ppszNext, uBase, pu8); }
int RTStrToInt32Ex(const char *psz, char **ppszNext, unsigned uBase, int32_t *pi32) noexcept { return toEx(psz, ppszNext, uBase, pi32); }
int RTStrToInt16Ex(const char *psz, char **ppszNext, unsigned uBase, int16_t *pi16) noexcept { return toEx(psz, ppszNext, uBase, pi16); }
int RTStrToInt8Ex(const char *psz, char **ppszNext, unsigned uBase, int8_t *pi8) noexcept { return toEx(psz, ppszNext, uBase, pi8); }

int RTStrToUInt64Full(const char *pszValue, unsigned uBase, uint64_t *pu64) noexcept
{
    return parse64Full(pszValue, uBase, pu64, false);
}

int RTStrToInt64Full(const char *pszValue, unsigned uBase, int64_t *pi64) noexcept
{
    uint64_t u64 = 0;
    int const rc = parse64Full(pszValue, uBase, &u64, true);
    if (pi64)
        *pi64 = int64_t(u64);
    return rc;
}

int RTStrToUInt32Full(const char *psz, unsigned uBase, uint32_t *pu32) noexcept { return toFull(psz, uBase, pu32); }
int RTStrToUInt16Full(const char *psz, unsigned uBase, uint16_t *pu16) noexcept { return toFull(psz, uBase, pu16); }
int RTStrToUInt8Full(const char *psz, unsigned uBase, uint8_t *pu8) noexcept { return toFull(psz, uBase, pu8); }
int RTStrToInt32Full(const char *psz, unsigned uBase, int32_t *pi32) noexcept { return toFull(psz, uBase, pi32); }
int RTStrToInt16Full(const char *psz, unsigned uBase, int16_t *pi16) noexcept { return toFull(psz, uBase, pi16); }
int RTStrToInt8Full(const char *psz, unsigned uBase, int8_t *pi8) noexcept { return toFull(psz, uBase, pi8); }

uint64_t RTStrToUInt64(const char *pszValue) noexcept { return toPlain<uint64_t>(pszValue); }
uint32_t RTStrToUInt32(const char *pszValue) noexcept { return toPlain<uint32_t>(pszValue); }
uint16_t RTStrToUInt16(const char *pszValue) noexcept { return toPlain<uint16_t>(pszValue); }
uint8_t RTStrToUInt8(const char *pszValue) noexcept { return toPlain<uint8_t>(pszValue); }
int64_t RTStrToInt64(const char *pszValue) noexcept { return toPlain<int64_t>(pszValue); }
int32_t RTStrToInt32(const char *pszValue) noexcept { return toPlain<int32_t>(pszValue); }
int16_t RTStrToInt16(const char *pszValue) noexcept { return toPlain<int16_t>(pszValue); }
int8_t RTStrToInt8(const char *pszValue) noexcept { return toPlain<int8_t>(pszValue); }
