// diag-hgcm-svc: the get-string operation of the service parameter record, on good and bad
// records (a number, short or unterminated text, bad UTF-8, no size, an address in the lowest
// page, which must be refused without being touched).
#include <hgsvc/svc-helpers.h>

#include <rt/err.h>
#include <rt/test.h>

namespace {

void testStringParameter(RTTEST hTest)
{
    QUILHGCMSVCPARM parm;
    hgsvc::construct(parm);
    RTTestSub(hTest, "HGCM string parameter handling");
    static char s_szTest[] = "test";
    static char s_abBadUtf8[] = {'t', 'e', 's', 't', char(0xF0), '\0'};
    struct Case
    {
        uint32_t type;
        uint32_t cb;
        void *pv;
        int rcExpected;
    };
    const Case aCases[] = {
        {QUIL_HGCM_SVC_PARM_32BIT, 3, s_szTest, VERR_INVALID_PARAMETER},
        {QUIL_HGCM_SVC_PARM_PTR, 5, s_szTest, VINF_SUCCESS},
        {QUIL_HGCM_SVC_PARM_PTR, 3, s_szTest, VERR_BUFFER_OVERFLOW},
        {QUIL_HGCM_SVC_PARM_PTR, 6, s_abBadUtf8, VERR_INVALID_UTF8_ENCODING},
        {QUIL_HGCM_SVC_PARM_PTR, 0, s_szTest, VERR_INVALID_PARAMETER},
        {QUIL_HGCM_SVC_PARM_PTR, 5, reinterpret_cast<void *>(uintptr_t(1)), VERR_INVALID_PARAMETER},
    };
    for (const Case &c : aCases)
    {
        parm.type = c.type;
        parm.u.pointer.size = c.cb;
        parm.u.pointer.addr = c.pv;
        char *pcc = nullptr;
        uint32_t cb = 0;
        int const rc = hgsvc::getStringChecked(parm, &pcc, &cb);
        if (rc != c.rcExpected)
            RTTestFailed(hTest, "line %u: %s: expected %Rrc, got %Rrc", 283, "rc", c.rcExpected, rc);
        else if (RT_SUCCESS(rc))
        {
            if (pcc != c.pv)
            {
                RTTestFailed(hTest, "line %u: %s", 287, "(pcc == apcc)");
                RTTestFailureDetails(hTest, "expected %p, got %p", c.pv, pcc);
            }
            else if (cb != c.cb)
            {
                RTTestFailed(hTest, "line %u: %s", 289, "(cb == acb)");
                RTTestFailureDetails(hTest, "expected %u, got %u", c.cb, cb);
            }
        }
    }
    RTTestSubDone(hTest);
}

} // namespace

int main()
{
    RTTEST hTest;
    int const rcExit = RTTestInitAndCreate("diag-hgcm-svc", &hTest);
    if (rcExit)
        return rcExit;
    RTTestBanner(hTest);
    testStringParameter(hTest);
    return RTTestSummaryAndDestroy(hTest);
}
