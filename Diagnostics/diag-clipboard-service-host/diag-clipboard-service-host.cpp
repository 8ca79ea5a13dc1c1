// diag-clipboard-service-host: the shared-clipboard service with a platform layer that refuses
// clients, loaded through its own entry (which this program exports), and its two host
// functions: the mode and the headless flag after each call, good and bad.
#include "clipboard-service.h"

#include <hgsvc/shared-clipboard-svc.h>
#include <hgsvc/svc-helpers.h>

#include <rt/err.h>
#include <rt/test.h>

#include <cstring>

// The stub platform layer: init succeeds, connecting and reading are refused.
int quilClipboardInit()
{
    // Nothing is set up here, so quilClipboardDestroy has nothing to undo.
    return VINF_SUCCESS;
}

void quilClipboardDestroy()
{
}

int quilClipboardConnect(ClipboardClientData *, bool)
{
    // The tests make host calls only and connect no client, so they don't depend on this status.
    return VERR_WRONG_ORDER;
}

void quilClipboardDisconnect(ClipboardClientData *)
{
}

void quilClipboardFormatAnnounce(ClipboardClientData *, uint32_t)
{
}

int quilClipboardReadData(ClipboardClientData *, uint32_t, void *, uint32_t, uint32_t *)
{
    return VERR_WRONG_ORDER;
}

void quilClipboardWriteData(ClipboardClientData *, void *, uint32_t, uint32_t)
{
}

namespace {

/** Loads the service (no helper table: no guest calls are made); false after reporting. */
bool loadService(QUILHGCMSVCFNTABLE &table, unsigned uLine)
{
    // Cleared first, so that fields not set here are null or zero when the service sees the table.
    // The size and version have to be in place before the load call.
    std::memset(&table, 0, sizeof(table));
    table.cbSize = sizeof(table);
    table.u32Version = QUIL_HGCM_SVC_VERSION;
    int const rc = QuilHGCMSvcLoad(&table);
    if (RT_FAILURE(rc))
    {
        // uLine is a number fixed by the caller, not __LINE__, so the reported line doesn't change
        // when code here moves.
        RTTestIFailed("line %u: %s", uLine, "RT_SUCCESS(rc)");
        RTTestIFailureDetails("rc=%Rrc\n", rc);
        return false;
    }
    return true;
}

/** One host call and the result it must give: success, or VERR_INVALID_PARAMETER. */
void hostCall(QUILHGCMSVCFNTABLE &table, uint32_t uFunction, QUILHGCMSVCPARM *pParm, uint32_t cParms, bool fSucceed,
              unsigned uLine)
{
    // The entry takes the count before the parameters, the reverse of this helper's own order. The
    // null first argument stands where a service instance would go.
    int const rc = table.pfnHostCall(nullptr, uFunction, cParms, pParm);
    if (fSucceed)
        RTTestCheckSuccess(NIL_RTTEST, uLine, "rc", rc);
    else
        RTTestCheckRc(NIL_RTTEST, uLine, "rc", rc, VERR_INVALID_PARAMETER);
}

// Asks the service's getter directly rather than the function table, and prints the actual mode
// only when the check fails.
void checkMode(uint32_t u32Expected, unsigned uLine, const char *pszExpr)
{
    uint32_t const u32Mode = quilSvcClipboardGetMode();
    if (!RTTestCheck(NIL_RTTEST, uLine, pszExpr, u32Mode == u32Expected))
        RTTestIFailureDetails("u32Mode=%u\n", u32Mode);
}

void checkHeadless(bool fExpected, unsigned uLine, const char *pszExpr)
{
    bool const fHeadless = quilSvcClipboardGetHeadless();
    if (!RTTestCheck(NIL_RTTEST, uLine, pszExpr, fHeadless == fExpected))
        RTTestIFailureDetails("fHeadless=%RTbool\n", fHeadless);
}

// Sets a valid mode, then makes calls with a wrong count or type that must be refused, then sets a
// second valid mode and last an unknown one. The table is loaded afresh, and a failed load ends
// the test, as there would be no entry to call.
void testSetMode()
{
    RTTestISub("Testing HOST_FN_SET_MODE");
    QUILHGCMSVCFNTABLE table;
    if (!loadService(table, 44))
        return;
    QUILHGCMSVCPARM parm;
    hgsvc::setU32(parm, QUIL_SHARED_CLIPBOARD_MODE_OFF);
    hostCall(table, QUIL_SHARED_CLIPBOARD_HOST_FN_SET_MODE, &parm, 1, true, 49);
    checkMode(QUIL_SHARED_CLIPBOARD_MODE_OFF, 52, "u32Mode == QUIL_SHARED_CLIPBOARD_MODE_OFF");
    // The function takes exactly one parameter, so counts of 0 and 2 are both refused.
    hostCall(table, QUIL_SHARED_CLIPBOARD_HOST_FN_SET_MODE, &parm, 0, false, 55);
    hostCall(table, QUIL_SHARED_CLIPBOARD_HOST_FN_SET_MODE, &parm, 2, false, 58);
    // The type is what fails here, not the value: the same 99 as a 32-bit parameter is accepted
    // further down.
    hgsvc::setU64(parm, 99);
    hostCall(table, QUIL_SHARED_CLIPBOARD_HOST_FN_SET_MODE, &parm, 1, false, 62);
    // Moves the mode away from off, so that the fall back to off in the last step can be seen.
    hgsvc::setU32(parm, QUIL_SHARED_CLIPBOARD_MODE_HOST_TO_GUEST);
    hostCall(table, QUIL_SHARED_CLIPBOARD_HOST_FN_SET_MODE, &parm, 1, true, 66);
    checkMode(QUIL_SHARED_CLIPBOARD_MODE_HOST_TO_GUEST, 69, "u32Mode == QUIL_SHARED_CLIPBOARD_MODE_HOST_TO_GUEST");
    // An unknown mode is no error: the call succeeds and the mode becomes off.
    hgsvc::setU32(parm, 99);
    hostCall(table, QUIL_SHARED_CLIPBOARD_HOST_FN_SET_MODE, &parm, 1, true, 73);
    checkMode(QUIL_SHARED_CLIPBOARD_MODE_OFF, 76, "u32Mode == QUIL_SHARED_CLIPBOARD_MODE_OFF");
}

// Same pattern as testSetMode, for a flag: 0 gives false, a wrong count or type is refused, 1
// gives true.
void testSetHeadless()
{
    RTTestISub("Testing HOST_FN_SET_HEADLESS");
    QUILHGCMSVCFNTABLE table;
    if (!loadService(table, 88))
        return;
    QUILHGCMSVCPARM parm;
    hgsvc::setU32(parm, 0);
    hostCall(table, QUIL_SHARED_CLIPBOARD_HOST_FN_SET_HEADLESS, &parm, 1, true, 93);
    checkHeadless(false, 95, "fHeadless == false");
    hostCall(table, QUIL_SHARED_CLIPBOARD_HOST_FN_SET_HEADLESS, &parm, 0, false, 98);
    hostCall(table, QUIL_SHARED_CLIPBOARD_HOST_FN_SET_HEADLESS, &parm, 2, false, 101);
    hgsvc::setU64(parm, 99);
    hostCall(table, QUIL_SHARED_CLIPBOARD_HOST_FN_SET_HEADLESS, &parm, 1, false, 105);
    hgsvc::setU32(parm, 1);
    hostCall(table, QUIL_SHARED_CLIPBOARD_HOST_FN_SET_HEADLESS, &parm, 1, true, 109);
    checkHeadless(true, 111, "fHeadless == true");
    // A nonzero value other than 1 also counts as true. The flag is already true from the step
    // before, so the check shows that 99 doesn't clear it.
    hgsvc::setU32(parm, 99);
    hostCall(table, QUIL_SHARED_CLIPBOARD_HOST_FN_SET_HEADLESS, &parm, 1, true, 115);
    checkHeadless(true, 117, "fHeadless == true");
}

} // namespace

int main(int, char **argv)
{
    // The test is named after the last part of the path it was started by, or after all of argv[0]
    // when that has no slash.
    const char *pszName = std::strrchr(argv[0], '/') ? std::strrchr(argv[0], '/') + 1 : argv[0];
    RTTEST hTest;
    int const rcExit = RTTestInitAndCreate(pszName, &hTest);
    if (rcExit)
        return rcExit;
    RTTestBanner(hTest);
    testSetMode();
    testSetHeadless();
    return RTTestSummaryAndDestroy(hTest);
}
