// Random numbers: the Park-Miller generator, its saved state, ranges, the building blocks and
// the default generator.
#include <rt/err.h>
#include <rt/rand.h>

#include "../common/rand/rand-internal.h"
#include "sync-test-util.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

class Rand : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_EQ(RTRandAdvCreateParkMiller(&m_hRand), VINF_SUCCESS); }
    void TearDown() override { EXPECT_EQ(RTRandAdvDestroy(m_hRand), VINF_SUCCESS); }

    std::string saved()
    {
        char szState[64];
        size_t cbState = sizeof(szState);
        EXPECT_EQ(RTRandAdvSaveState(m_hRand, szState, &cbState), VINF_SUCCESS);
        return szState;
    }

    RTRAND m_hRand = NIL_RTRAND;
};

TEST_F(Rand, KnownFirstValues)
{
    EXPECT_EQ(saved(), "PM:20080806,00000000,00;");
    EXPECT_EQ(RTRandAdvU32Ex(m_hRand, 0, 0x7FFFFFFE), 1866912343u);

    RTRAND hOther;
    ASSERT_EQ(RTRandAdvCreateParkMiller(&hOther), VINF_SUCCESS);
    EXPECT_EQ(RTRandAdvU32(hOther), UINT32_C(0x37A3692B));
    EXPECT_EQ(RTRandAdvSeed(hOther, 0), VINF_SUCCESS);
    EXPECT_EQ(RTRandAdvU32Ex(hOther, 0, 0x7FFFFFFE), 343173863u);
    EXPECT_EQ(RTRandAdvDestroy(hOther), VINF_SUCCESS);

    RTRAND hFaster = NIL_RTRAND;
    EXPECT_EQ(RTRandAdvCreateSystemFaster(&hFaster), VERR_NOT_SUPPORTED);
}

TEST_F(Rand, SaveAndRestoreState)
{
    char szSmall[24];
    size_t cbSmall = sizeof(szSmall);
    EXPECT_EQ(RTRandAdvSaveState(m_hRand, szSmall, &cbSmall), VERR_BUFFER_OVERFLOW);
    EXPECT_EQ(cbSmall, 25u);

    RTRandAdvU32(m_hRand);   // leaves bits in the reservoir
    std::string const strState = saved();
    std::vector<uint64_t> aFirst;
    for (int i = 0; i < 20; i++)
        aFirst.push_back(RTRandAdvU64Ex(m_hRand, 3, UINT64_C(0x123456789AB)));

    static const char *const s_apszBad[] = {
        "PM:20080806,00000000,00",        // no ';'
        "PM:2008080,00000000,00;",        // 7 digits
        "PM:20080806,00000000,00;x",      // text behind the ';'
        "QM:20080806,00000000,00;",
        "PM:20080806;00000000,00;",
        "PM:20080806,00000000,1f;",       // more bits than the reservoir holds
        "",
    };
    std::string const strBefore = saved();
    for (const char *pszBad : s_apszBad)
    {
        EXPECT_EQ(RTRandAdvRestoreState(m_hRand, pszBad), VERR_PARSE_ERROR) << pszBad;
        EXPECT_EQ(saved(), strBefore) << pszBad;
    }
    EXPECT_EQ(RTRandAdvRestoreState(m_hRand, "PM:20080806,00000000,1e;"), VINF_SUCCESS);

    ASSERT_EQ(RTRandAdvRestoreState(m_hRand, strState.c_str()), VINF_SUCCESS);
    for (uint64_t uExpected : aFirst)
        EXPECT_EQ(RTRandAdvU64Ex(m_hRand, 3, UINT64_C(0x123456789AB)), uExpected);
}

TEST_F(Rand, ResultsStayInRange)
{
    bool fSawFirst = false, fSawLast = false;
    for (int i = 0; i < 2000; i++)
    {
        int32_t const i32 = RTRandAdvS32Ex(m_hRand, -5, 5);
        ASSERT_GE(i32, -5);
        ASSERT_LE(i32, 5);
        fSawFirst |= i32 == -5;
        fSawLast |= i32 == 5;
        ASSERT_EQ(RTRandAdvU32Ex(m_hRand, 7, 7), 7u);
        uint32_t const u32 = RTRandAdvU32Ex(m_hRand, 100, 0x20000000);   // the 36-bit composition
        ASSERT_GE(u32, 100u);
        ASSERT_LE(u32, 0x20000000u);
        // A span of 2^32 whose low half is 0: two draws can compose up to 2^33 - 1.
        ASSERT_LE(RTRandAdvU64Ex(m_hRand, 0, UINT64_C(0x100000000)), UINT64_C(0x100000000));
        uint64_t const u64 = RTRandAdvU64Ex(m_hRand, 10, UINT64_C(0x500000007));
        ASSERT_GE(u64, 10u);
        ASSERT_LE(u64, UINT64_C(0x500000007));
    }
    EXPECT_TRUE(fSawFirst);
    EXPECT_TRUE(fSawLast);

    int64_t iMin = INT64_MAX, iMax = INT64_MIN;
    for (int i = 0; i < 1000; i++)
    {
        int64_t const i64 = RTRandS64();
        iMin = std::min(iMin, i64);
        iMax = std::max(iMax, i64);
    }
    EXPECT_LT(iMin, -(INT64_C(1) << 61));
    EXPECT_GT(iMax, INT64_C(1) << 61);

    uint8_t abBuf[13] = {};
    RTRandBytes(abBuf, sizeof(abBuf));
    uint8_t abZero[13] = {};
    EXPECT_NE(std::memcmp(abBuf, abZero, sizeof(abBuf)), 0);
    uint32_t const u32 = RTRandU32Ex(10, 20);
    EXPECT_GE(u32, 10u);
    EXPECT_LE(u32, 20u);
}

TEST(RandHandles, BadHandlesAnswerTheirNoneValues)
{
    EXPECT_EQ(RTRandAdvDestroy(NIL_RTRAND), VINF_SUCCESS);
    FakeHandle Dead(RTRAND_MAGIC_DEAD);
    for (RTRAND hBad : { reinterpret_cast<RTRAND>(0x100), Dead.as<RTRAND>() })
    {
        EXPECT_EQ(RTRandAdvDestroy(hBad), VERR_INVALID_HANDLE);
        EXPECT_EQ(RTRandAdvSeed(hBad, 1), VERR_INVALID_HANDLE);
        EXPECT_EQ(RTRandAdvRestoreState(hBad, "PM:20080806,00000000,00;"), VERR_INVALID_HANDLE);
        EXPECT_EQ(RTRandAdvU32(hBad), UINT32_MAX);
        EXPECT_EQ(RTRandAdvU32Ex(hBad, 1, 2), UINT32_MAX);
        EXPECT_EQ(RTRandAdvS32(hBad), INT32_MAX);
        EXPECT_EQ(RTRandAdvS32Ex(hBad, 1, 2), INT32_MAX);
        EXPECT_EQ(RTRandAdvU64(hBad), UINT64_MAX);
        EXPECT_EQ(RTRandAdvS64(hBad), INT64_MAX);
        EXPECT_EQ(RTRandAdvS64Ex(hBad, 1, 2), INT64_MAX);
        uint8_t ab[4] = { 1, 2, 3, 4 };
        RTRandAdvBytes(hBad, ab, sizeof(ab));
        EXPECT_EQ(ab[0], 1);
    }
}

/** A generator kind that only supplies bytes, from a script. */
struct ScriptedBytes
{
    RTRANDINT Gen = {};
    std::vector<uint8_t> ab;
    size_t off = 0;

    explicit ScriptedBytes(std::vector<uint8_t> abScript) : ab(std::move(abScript))
    {
        Gen.u32Magic = RTRAND_MAGIC;
        Gen.pfnGetBytes = [](RTRANDINT *pThis, uint8_t *pb, size_t cb) {
            auto *pSelf = reinterpret_cast<ScriptedBytes *>(pThis);
            for (size_t i = 0; i < cb; i++)
                pb[i] = pSelf->ab[pSelf->off++ % pSelf->ab.size()];
        };
        Gen.pfnGetU32 = rtRandAdvSynthesizeU32FromBytes;
        Gen.pfnGetU64 = rtRandAdvSynthesizeU64FromBytes;
        Gen.pfnSeed = rtRandAdvStubSeed;
        Gen.pfnSaveState = rtRandAdvStubSaveState;
        Gen.pfnRestoreState = rtRandAdvStubRestoreState;
    }
};

TEST(RandBuildingBlocks, ValuesFromBytes)
{
    struct Case { uint32_t uFirst, uLast; std::vector<uint8_t> ab; uint32_t uExpected; size_t cbUsed; };
    static const Case s_aCases[] = {
        { 0, UINT32_MAX, { 0x78, 0x56, 0x34, 0x12 }, 0x12345678, 4 },
        { 10, 19, { 0x0D, 0, 0, 0 }, 13, 4 },                                   // 13 % 10 = 3
        { 0, 0x1FFFFFFF, { 0x05, 0, 0, 0, 0x3A }, (5 << 4) | 0xA, 5 },
        { 0, 0x1FFFFFFF, { 0xFF, 0xFF, 0xFF, 0xFF, 0xFF }, 0x1FFFFFFF, 5 },    // clamped to the span
    };
    for (const Case &c : s_aCases)
    {
        ScriptedBytes Gen(c.ab);
        EXPECT_EQ(RTRandAdvU32Ex(&Gen.Gen, c.uFirst, c.uLast), c.uExpected) << c.uLast;
        EXPECT_EQ(Gen.off, c.cbUsed);
    }
    ScriptedBytes Gen({ 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08 });
    EXPECT_EQ(RTRandAdvU64(&Gen.Gen), UINT64_C(0x0807060504030201));
    EXPECT_EQ(RTRandAdvSeed(&Gen.Gen, 1), VERR_NOT_SUPPORTED);
    char sz[32];
    size_t cb = sizeof(sz);
    EXPECT_EQ(RTRandAdvSaveState(&Gen.Gen, sz, &cb), VERR_NOT_SUPPORTED);
}

TEST(RandBuildingBlocks, BytesFromWords)
{
    // Bytes from 32-bit values: least significant first, the tail from one more value.
    RTRANDINT Gen = {};
    Gen.u32Magic = RTRAND_MAGIC;
    static uint32_t s_uNext;
    s_uNext = 0x11223344;
    Gen.pfnGetU32 = [](RTRANDINT *, uint32_t, uint32_t) { return s_uNext++; };
    Gen.pfnGetBytes = rtRandAdvSynthesizeBytesFromU32;
    uint8_t ab[6];
    RTRandAdvBytes(&Gen, ab, sizeof(ab));
    static const uint8_t s_abExpected[6] = { 0x44, 0x33, 0x22, 0x11, 0x45, 0x33 };
    EXPECT_EQ(std::memcmp(ab, s_abExpected, sizeof(ab)), 0);
    EXPECT_EQ(s_uNext, 0x11223346u);

    static uint64_t s_u64Next;
    s_u64Next = UINT64_C(0x0102030405060708);
    Gen.pfnGetU64 = [](RTRANDINT *, uint64_t, uint64_t) { return s_u64Next++; };
    Gen.pfnGetBytes = rtRandAdvSynthesizeBytesFromU64;
    Gen.pfnGetU32 = rtRandAdvSynthesizeU32FromU64;
    uint8_t ab10[10];
    RTRandAdvBytes(&Gen, ab10, sizeof(ab10));
    EXPECT_EQ(ab10[0], 0x08);
    EXPECT_EQ(ab10[7], 0x01);
    EXPECT_EQ(ab10[8], 0x09);
    EXPECT_EQ(ab10[9], 0x07);
    EXPECT_EQ(RTRandAdvU32(&Gen), 0x05060708u + 2);   // cut to 32 bits
}

} // namespace
