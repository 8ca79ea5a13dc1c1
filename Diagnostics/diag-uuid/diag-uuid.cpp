// UUIDs: clearing, creation, ordering, the text forms in UTF-8 and UTF-16 (also texts that end
// right at an inaccessible page), the binary layout and which bits random UUIDs keep fixed.
#include <rt/err.h>
#include <rt/string.h>
#include <rt/test.h>
#include <rt/utf16.h>
#include <rt/utf8.h>
#include <rt/uuid.h>

#include <cstring>
#include <iterator>

namespace {

// A status that must be a success: "line %d: rc=%Rrc".
#define CHECK_RC_OK(expr) \
    do { \
        int const rcCheck = (expr); \
        if (RT_FAILURE(rcCheck)) \
            RTTestIFailed("line %d: rc=%Rrc", __LINE__, rcCheck); \
    } while (0)

RTUUIDVALUE Uuid;
RTUUIDVALUE Uuid2;
RTUUIDVALUE UuidNull;
char sz[RTUUID_STR_LENGTH];

void testClearAndCreate()
{
    RTTestISub("RTUuidClear & RTUuisIsNull");
    CHECK_RC_OK(RTUuidClear(&UuidNull));
    RTTESTI_CHECK(RTUuidIsNull(&UuidNull));
    RTTESTI_CHECK(RTUuidCompare(&UuidNull, &UuidNull) == 0);

    RTTestISub("RTUuidCreate");
    CHECK_RC_OK(RTUuidCreate(&Uuid));
    RTTESTI_CHECK(!RTUuidIsNull(&Uuid));
    RTTESTI_CHECK(RTUuidCompare(&Uuid, &Uuid) == 0);
    RTTESTI_CHECK(RTUuidCompare(&Uuid, &UuidNull) > 0);
    RTTESTI_CHECK(RTUuidCompare(&UuidNull, &Uuid) < 0);
}

void testStrings()
{
    RTTestISub("RTUuidToStr");
    CHECK_RC_OK(RTUuidToStr(&Uuid, sz, sizeof(sz)));
    RTTESTI_CHECK(strlen(sz) == RTUUID_STR_LENGTH - 1);
    RTTestIPrintf(RTTESTLVL_DEBUG, "UUID=%s\n", sz);

    RTTestISub("RTUuidFromStr");
    CHECK_RC_OK(RTUuidFromStr(&Uuid2, sz));
    RTTESTI_CHECK(RTUuidCompare(&Uuid, &Uuid2) == 0);

    // The text ending right at the page that follows the block, then every shortened form.
    if (auto *psz = static_cast<char *>(RTTestGuardedAllocTail(NIL_RTTEST, RTUUID_STR_LENGTH)))
    {
        std::memcpy(psz, sz, RTUUID_STR_LENGTH);
        RTTESTI_CHECK_RC(RTUuidFromStr(&Uuid2, psz), VINF_SUCCESS);
        RTTESTI_CHECK(RTUuidCompare(&Uuid, &Uuid2) == 0);
        for (unsigned i = 1; i < RTUUID_STR_LENGTH; i++)
        {
            char *psz2 = psz + i;
            std::memcpy(psz2, sz, RTUUID_STR_LENGTH - 1 - i);
            psz2[RTUUID_STR_LENGTH - 1 - i] = '\0';
            RTTESTI_CHECK_RC(RTUuidFromStr(&Uuid2, psz2), VERR_INVALID_UUID_FORMAT);
        }
        RTTestGuardedFree(NIL_RTTEST, psz);
    }

    // The same with braces.
    char szBraced[RTUUID_STR_LENGTH + 2];
    szBraced[0] = '{';
    std::memcpy(&szBraced[1], sz, RTUUID_STR_LENGTH - 1);
    szBraced[RTUUID_STR_LENGTH] = '}';
    szBraced[RTUUID_STR_LENGTH + 1] = '\0';
    size_t const cchBraced = RTUUID_STR_LENGTH + 1;   // 38
    RTTESTI_CHECK_RC(RTUuidFromStr(&Uuid2, szBraced), VINF_SUCCESS);
    RTTESTI_CHECK(RTUuidCompare(&Uuid, &Uuid2) == 0);
    if (auto *psz = static_cast<char *>(RTTestGuardedAllocTail(NIL_RTTEST, cchBraced + 1)))
    {
        std::memcpy(psz, szBraced, cchBraced + 1);
        RTTESTI_CHECK_RC(RTUuidFromStr(&Uuid2, psz), VINF_SUCCESS);
        RTTESTI_CHECK(RTUuidCompare(&Uuid, &Uuid2) == 0);
        for (unsigned i = 1; i <= cchBraced; i++)
        {
            char *psz2 = psz + i;
            std::memcpy(psz2, szBraced, cchBraced - i);
            psz2[cchBraced - i] = '\0';
            RTTESTI_CHECK_RC(RTUuidFromStr(&Uuid2, psz2), VERR_INVALID_UUID_FORMAT);
        }
        RTTestGuardedFree(NIL_RTTEST, psz);
    }

    RTTestISub("RTUuidToUtf16");
    RTUTF16 wsz[RTUUID_STR_LENGTH];
    CHECK_RC_OK(RTUuidToUtf16(&Uuid, wsz, std::size(wsz)));
    RTTESTI_CHECK(RTUtf16Len(wsz) == RTUUID_STR_LENGTH - 1);

    RTTestISub("RTUuidFromUtf16");
    CHECK_RC_OK(RTUuidFromUtf16(&Uuid2, wsz));
    RTTESTI_CHECK(RTUuidCompare(&Uuid, &Uuid2) == 0);

    PRTUTF16 pwsz = nullptr;
    int const rc = RTStrToUtf16Tag(szBraced, &pwsz, __FILE__);
    RTTESTI_CHECK(rc == VINF_SUCCESS);
    if (RT_SUCCESS(rc))
    {
        RTTESTI_CHECK_RC(RTUuidFromUtf16(&Uuid2, pwsz), VINF_SUCCESS);
        RTTESTI_CHECK(RTUuidCompare(&Uuid, &Uuid2) == 0);

        size_t const cbBlock = (cchBraced + 1) * sizeof(RTUTF16);
        if (auto *pwsz2 = static_cast<PRTUTF16>(RTTestGuardedAllocTail(NIL_RTTEST, cbBlock)))
        {
            std::memcpy(pwsz2, pwsz, cbBlock);
            RTTESTI_CHECK_RC(RTUuidFromUtf16(&Uuid2, pwsz2), VINF_SUCCESS);
            RTTESTI_CHECK(RTUuidCompare(&Uuid, &Uuid2) == 0);
            for (unsigned j = 1; j <= cchBraced; j++)
            {
                PRTUTF16 pwsz3 = pwsz2 + j;
                std::memcpy(pwsz3, pwsz, (cchBraced - j) * sizeof(RTUTF16));
                pwsz3[cchBraced - j] = 0;
                RTTESTI_CHECK_RC(RTUuidFromUtf16(&Uuid2, pwsz3), VERR_INVALID_UUID_FORMAT);
            }
            RTTestGuardedFree(NIL_RTTEST, pwsz2);
        }
        RTUtf16Free(pwsz);
    }
}

void testCompareStrings()
{
    static const char s_szZero[] = "00000000-0000-0000-0000-000000000000";
    RTTestISub("RTUuidCompareStr");
    RTTESTI_CHECK(RTUuidCompareStr(&Uuid, sz) == 0);
    RTTESTI_CHECK(RTUuidCompareStr(&Uuid, s_szZero) > 0);
    RTTESTI_CHECK(RTUuidCompareStr(&UuidNull, s_szZero) == 0);

    RTTestISub("RTUuidCompare2Strs");
    RTTESTI_CHECK(RTUuidCompare2Strs(sz, sz) == 0);
    RTTESTI_CHECK(RTUuidCompare2Strs(sz, s_szZero) > 0);
    RTTESTI_CHECK(RTUuidCompare2Strs(s_szZero, sz) < 0);
    RTTESTI_CHECK(RTUuidCompare2Strs(s_szZero, s_szZero) == 0);
    RTTESTI_CHECK(RTUuidCompare2Strs("d95d883b-f91d-4ce5-a5c5-d08bb6a85dec", "a56193c7-3e0b-4c03-9d66-56efb45082f7") > 0);
    RTTESTI_CHECK(RTUuidCompare2Strs("a56193c7-3e0b-4c03-9d66-56efb45082f7", "d95d883b-f91d-4ce5-a5c5-d08bb6a85dec") < 0);
}

void testBinary()
{
    RTTestISub("Binary representation");
    static const uint8_t s_abUuid3[16] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0x4f,
                                          0x90, 0xb2, 0x54, 0x76, 0x98, 0xba, 0xdc, 0xfe};
    static const char pszUuid3[] = "67452301-ab89-4fcd-90b2-547698badcfe";
    RTUUIDVALUE Uuid3;
    std::memcpy(&Uuid3, s_abUuid3, sizeof(Uuid3));
    CHECK_RC_OK(RTUuidToStr(&Uuid3, sz, sizeof(sz)));
    RTTESTI_CHECK(strcmp(sz, pszUuid3) == 0);
    CHECK_RC_OK(RTUuidFromStr(&Uuid, pszUuid3));
    RTTESTI_CHECK(RTUuidCompare(&Uuid, &Uuid3) == 0);
    RTTESTI_CHECK(memcmp(&Uuid3, &Uuid, sizeof(Uuid)) == 0);
}

void testFixedBits()
{
    RTTestISub("Clock seq, time hi, version bits");
    uint32_t au32Changed[4] = {0, 0, 0, 0};
    RTUUIDVALUE UuidPrev;
    CHECK_RC_OK(RTUuidCreate(&UuidPrev));
    for (unsigned i = 0; i < 1024; i++)
    {
        CHECK_RC_OK(RTUuidCreate(&Uuid));
        uint32_t au32Prev[4], au32Cur[4];
        std::memcpy(au32Prev, &UuidPrev, sizeof(au32Prev));
        std::memcpy(au32Cur, &Uuid, sizeof(au32Cur));
        for (unsigned k = 0; k < 4; k++)
            au32Changed[k] |= au32Prev[k] ^ au32Cur[k];
        UuidPrev = Uuid;
    }

    uint32_t au32Mask[4], au32Value[4];
    std::memcpy(au32Value, &Uuid, sizeof(au32Value));
    for (unsigned k = 0; k < 4; k++)
    {
        au32Mask[k] = ~au32Changed[k];
        au32Value[k] &= au32Mask[k];
    }
    RTUUIDVALUE UuidMask, UuidValue;
    std::memcpy(&UuidMask, au32Mask, sizeof(UuidMask));
    std::memcpy(&UuidValue, au32Value, sizeof(UuidValue));
    RTTestIPrintf(RTTESTLVL_DEBUG, "fixed bits: %RTuuid (mask)\n", &UuidMask);
    RTTestPrintfNl(NIL_RTTEST, RTTESTLVL_DEBUG, "diag-uuid:        raw: %.*Rhxs\n", 16, &UuidMask);
    RTTestPrintfNl(NIL_RTTEST, RTTESTLVL_DEBUG, "diag-uuid: fixed bits: %RTuuid (value)\n", &UuidValue);
    RTTestPrintfNl(NIL_RTTEST, RTTESTLVL_DEBUG, "diag-uuid:        raw: %.*Rhxs\n", 16, &UuidValue);
}

} // namespace

int main()
{
    RTTEST hTest;
    if (int const rcExit = RTTestInitAndCreate("diag-uuid", &hTest))
        return rcExit;
    RTTestBanner(hTest);

    testClearAndCreate();
    testStrings();
    testCompareStrings();
    testBinary();
    testFixedBits();

    return RTTestSummaryAndDestroy(hTest);
}
