// Fuzzes number parsing: the first byte picks the base (including the unsupported ones), the
// rest is the text. Checks that every form agrees with the 64-bit worker, that end pointers
// stay within the text, and that successful values print back (through the format engine,
// compared with the C library) and parse again to the same value.
#include <rt/err.h>
#include <rt/format.h>
#include <rt/strtonum.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

void check(bool f)
{
    if (!f)
        std::abort();
}

bool isWorkerStatus(int rc)
{
    return rc == VINF_SUCCESS || rc == VWRN_NUMBER_TOO_BIG || rc == VWRN_NEGATIVE_UNSIGNED
        || rc == VWRN_TRAILING_CHARS || rc == VWRN_TRAILING_SPACES || rc == VERR_NO_DIGITS;
}

/** The status a narrow form must report for a 64-bit result. */
int narrowStatus(int rc64, bool fFits)
{
    return RT_SUCCESS(rc64) && !fFits ? VWRN_NUMBER_TOO_BIG : rc64;
}

int fullStatus(int rc64, const char *pszNext)
{
    if (RT_FAILURE(rc64) || *pszNext == '\0')
        return rc64;
    while (*pszNext == ' ' || *pszNext == '\t')
        pszNext++;
    return *pszNext == '\0' ? VERR_TRAILING_SPACES : VERR_TRAILING_CHARS;
}

void checkPrintsBack(uint64_t u64)
{
    char szOurs[64];
    char szLibc[64];
    static const char *const s_apszFormats[] = { "%llu", "%lld", "%llx", "%#llX", "%llo", "%24llu", "%-24llx|" };
    for (const char *pszFormat : s_apszFormats)
    {
        RTStrPrintf(szOurs, sizeof(szOurs), pszFormat, u64);
        std::snprintf(szLibc, sizeof(szLibc), pszFormat, static_cast<unsigned long long>(u64));
        // The engine prints 0x0 for %#x of 0 where the C library prints 0.
        if (u64 != 0 || std::strchr(pszFormat, '#') == nullptr)
            check(std::strcmp(szOurs, szLibc) == 0);
    }

    char szNum[72];
    RTStrFormatNumber(szNum, u64, 10, -1, -1, 0);
    uint64_t u64Again = 0;
    check(RTStrToUInt64Full(szNum, 10, &u64Again) == VINF_SUCCESS && u64Again == u64);
    RTStrFormatNumber(szNum, u64, 16, -1, -1, RTSTRFMT_SPECIAL);
    check(RTStrToUInt64Full(szNum, 0, &u64Again) == VINF_SUCCESS && u64Again == u64);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pbData, size_t cbData)
{
    if (cbData == 0)
        return 0;
    unsigned const uBase = pbData[0] % 40;
    std::string const text(reinterpret_cast<const char *>(pbData + 1), cbData - 1);
    const char *psz = text.c_str();     // stops at an embedded NUL
    size_t const cch = std::strlen(psz);

    uint64_t u64 = 1;
    char *pszNext = nullptr;
    int const rc = RTStrToUInt64Ex(psz, &pszNext, uBase, &u64);
    check(isWorkerStatus(rc));
    check(pszNext >= psz && pszNext <= psz + cch);
    check(rc != VINF_SUCCESS || *pszNext == '\0');
    check(rc != VERR_NO_DIGITS || u64 == 0);

    int64_t i64 = 1;
    char *pszNextSigned = nullptr;
    int const rcSigned = RTStrToInt64Ex(psz, &pszNextSigned, uBase, &i64);
    check(isWorkerStatus(rcSigned) && rcSigned != VWRN_NEGATIVE_UNSIGNED);
    check(pszNextSigned == pszNext && uint64_t(i64) == u64);

    uint32_t u32 = 1;
    check(RTStrToUInt32Ex(psz, nullptr, uBase, &u32) == narrowStatus(rc, u64 <= UINT32_MAX) && u32 == uint32_t(u64));
    uint8_t u8 = 1;
    check(RTStrToUInt8Ex(psz, nullptr, uBase, &u8) == narrowStatus(rc, u64 <= UINT8_MAX) && u8 == uint8_t(u64));
    int16_t i16 = 1;
    check(RTStrToInt16Ex(psz, nullptr, uBase, &i16) == narrowStatus(rcSigned, i64 >= INT16_MIN && i64 <= INT16_MAX)
          && i16 == int16_t(u64));

    uint64_t u64Full = 1;
    check(RTStrToUInt64Full(psz, uBase, &u64Full) == fullStatus(rc, pszNext) && u64Full == u64);
    int32_t i32Full = 1;
    check(RTStrToInt32Full(psz, uBase, &i32Full)
              == narrowStatus(fullStatus(rcSigned, pszNext), i64 >= INT32_MIN && i64 <= INT32_MAX)
          && i32Full == int32_t(u64));

    uint64_t u64Base0 = 0;
    int const rcBase0 = RTStrToUInt64Ex(psz, nullptr, 0, &u64Base0);
    check(RTStrToUInt64(psz) == (RT_FAILURE(rcBase0) ? 0 : u64Base0));

    if (RT_SUCCESS(rc))
        checkPrintsBack(u64);
    return 0;
}
