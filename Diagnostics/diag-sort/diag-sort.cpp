// The shell sort of pointer arrays: every count from 0 to 8191 random values is sorted and
// must then pass the order test, with a comparator that checks it only sees the array's own
// elements.
#include <rt/err.h>
#include <rt/rand.h>
#include <rt/sort.h>
#include <rt/test.h>

#include <cstring>

namespace {

constexpr uint32_t kValues = 8192;

struct SORTDATA
{
    uint32_t aValues[kValues];
    void *apvSorted[kValues];
    uint32_t cElements;
};

/** A check on the comparator's hot path: the call into the report only when it fails. */
#define SORT_CHECK(expr) ((expr) || RTTestCheck(NIL_RTTEST, __LINE__, #expr, false))

int testApvCompare(const void *pvElement1, const void *pvElement2, void *pvUser)
{
    auto *pData = static_cast<SORTDATA *>(pvUser);
    auto const *pu32Element1 = static_cast<const uint32_t *>(pvElement1);
    auto const *pu32Element2 = static_cast<const uint32_t *>(pvElement2);
    if (!(RT_VALID_PTR(pData) && pData->cElements <= kValues))
    {
        RTTestCheck(NIL_RTTEST, __LINE__, "VALID_PTR(pData) && pData->cElements <= RT_ELEMENTS(pData->aValues)", false);
        return 0;
    }
    SORT_CHECK((uintptr_t)(pu32Element1 - &pData->aValues[0]) < pData->cElements);
    SORT_CHECK((uintptr_t)(pu32Element2 - &pData->aValues[0]) < pData->cElements);
    return *pu32Element1 < *pu32Element2 ? -1 : *pu32Element1 > *pu32Element2 ? 1 : 0;
}

} // namespace

int main()
{
    RTTEST hTest;
    if (int const rcExit = RTTestInitAndCreate("diag-sort", &hTest))
        return rcExit;
    RTTestBanner(hTest);

    RTTestSub(hTest, "RTSortApvShell - shell sort, pointer array");
    RTRAND hRand;
    int const rc = RTRandAdvCreateParkMiller(&hRand);
    if (RT_FAILURE(rc))
        RTTestIFailed("line %u: %s: %Rrc", __LINE__, "RTRandAdvCreateParkMiller(&hRand)", rc);
    else
    {
        static SORTDATA s_Data;
        for (uint32_t cElements = 0; cElements < kValues; cElements++)
        {
            std::memset(&s_Data, 0, sizeof(s_Data));
            s_Data.cElements = cElements;
            for (uint32_t i = 0; i < cElements; i++)
            {
                s_Data.aValues[i] = RTRandAdvU32(hRand);
                s_Data.apvSorted[i] = &s_Data.aValues[i];
            }
            RTSortApvShell(s_Data.apvSorted, cElements, testApvCompare, &s_Data);
            if (!RTSortApvIsSorted(s_Data.apvSorted, cElements, testApvCompare, &s_Data))
                RTTestIFailed("failed sorting %u elements", cElements);
        }
        RTRandAdvDestroy(hRand);
    }

    return RTTestSummaryAndDestroy(hTest);
}
