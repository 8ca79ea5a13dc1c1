// Termination callbacks: registration, one call of each at a run (after which all are
// forgotten), and deregistration of one registration at a time.
#include <rt/err.h>
#include <rt/initterm.h>
#include <rt/test.h>

namespace {

RTTEST g_hTest;
uint32_t g_cCalls;
uint32_t g_fCalled;

#define RT_BIT_32(bit) (UINT32_C(1) << (bit))

template<unsigned iCallback>
void termCallback(uint32_t, int32_t, void *pvUser)
{
    RTTestCheck(g_hTest, __LINE__, iCallback == 0 ? "pvUser == (void *)0"
                                   : iCallback == 1 ? "pvUser == (void *)1"
                                   : iCallback == 2 ? "pvUser == (void *)2" : "pvUser == (void *)3",
                pvUser == reinterpret_cast<void *>(uintptr_t(iCallback)));
    g_cCalls++;
    g_fCalled |= RT_BIT_32(iCallback);
}

PFNRTTERMCALLBACK const g_apfnCallbacks[] = {termCallback<0>, termCallback<1>, termCallback<2>, termCallback<3>};

int reg(unsigned iCallback, uintptr_t uUser)
{
    return RTTermRegisterCallback(g_apfnCallbacks[iCallback], reinterpret_cast<void *>(uUser));
}

int dereg(unsigned iCallback, uintptr_t uUser)
{
    return RTTermDeregisterCallback(g_apfnCallbacks[iCallback], reinterpret_cast<void *>(uUser));
}

void startSub(const char *pszName)
{
    RTTestSub(g_hTest, pszName);
    g_cCalls = 0;
    g_fCalled = 0;
}

void runCallbacks()
{
    RTTESTI_CHECK_RC(RTTermRunCallbacks(4, 0), VINF_SUCCESS);
}

} // namespace

int main()
{
    if (int const rcExit = RTTestInitAndCreate("diag-term-callback", &g_hTest))
        return rcExit;
    RTTestBanner(g_hTest);

    startSub("Uninitialized");
    RTTESTI_CHECK_RC(dereg(1, 1), VERR_NOT_FOUND);
    runCallbacks();

    startSub("One callback");
    RTTESTI_CHECK_RC(reg(0, 0), VINF_SUCCESS);
    runCallbacks();
    RTTESTI_CHECK(g_cCalls == 1);
    RTTESTI_CHECK(g_fCalled == RT_BIT_32(0));

    startSub("Two callbacks");
    RTTESTI_CHECK_RC(reg(0, 0), VINF_SUCCESS);
    RTTESTI_CHECK_RC(reg(1, 1), VINF_SUCCESS);
    runCallbacks();
    RTTESTI_CHECK(g_cCalls == 2);
    RTTESTI_CHECK(g_fCalled == (RT_BIT_32(0) | RT_BIT_32(1)));

    startSub("Three callbacks");
    RTTESTI_CHECK_RC(reg(0, 0), VINF_SUCCESS);
    RTTESTI_CHECK_RC(reg(1, 1), VINF_SUCCESS);
    RTTESTI_CHECK_RC(reg(2, 2), VINF_SUCCESS);
    runCallbacks();
    RTTESTI_CHECK(g_cCalls == 3);
    RTTESTI_CHECK(g_fCalled == (RT_BIT_32(0) | RT_BIT_32(1) | RT_BIT_32(2)));

    startSub("Four callbacks");
    RTTESTI_CHECK_RC(reg(0, 0), VINF_SUCCESS);
    RTTESTI_CHECK_RC(reg(1, 1), VINF_SUCCESS);
    RTTESTI_CHECK_RC(reg(2, 2), VINF_SUCCESS);
    RTTESTI_CHECK_RC(reg(3, 3), VINF_SUCCESS);
    runCallbacks();
    RTTESTI_CHECK(g_cCalls == 4);
    RTTESTI_CHECK(g_fCalled == (RT_BIT_32(0) | RT_BIT_32(1) | RT_BIT_32(2) | RT_BIT_32(3)));

    // (0, 1) and (1, 0) go; (0, 0) and (1, 1) stay and are each called once.
    startSub("Callback deregistration");
    RTTESTI_CHECK_RC(reg(0, 1), VINF_SUCCESS);
    RTTESTI_CHECK_RC(reg(0, 1), VINF_SUCCESS);
    RTTESTI_CHECK_RC(reg(0, 0), VINF_SUCCESS);
    RTTESTI_CHECK_RC(reg(1, 1), VINF_SUCCESS);
    RTTESTI_CHECK_RC(reg(1, 0), VINF_SUCCESS);
    RTTESTI_CHECK_RC(dereg(0, 1), VINF_SUCCESS);
    RTTESTI_CHECK_RC(dereg(0, 1), VINF_SUCCESS);
    RTTESTI_CHECK_RC(dereg(0, 1), VERR_NOT_FOUND);
    RTTESTI_CHECK_RC(dereg(1, 0), VINF_SUCCESS);
    RTTESTI_CHECK_RC(dereg(1, 0), VERR_NOT_FOUND);
    runCallbacks();
    RTTESTI_CHECK(g_cCalls == 2);
    RTTESTI_CHECK(g_fCalled == (RT_BIT_32(0) | RT_BIT_32(1)));

    return RTTestSummaryAndDestroy(g_hTest);
}
