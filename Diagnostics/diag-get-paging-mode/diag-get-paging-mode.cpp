// Prints the host paging mode the support driver reports.
#include <diag/sup-host.h>

#include <sup/SUPDrvIOC.h>
#include <sup/SUPR3.h>

#include <rt/err.h>
#include <rt/initterm.h>
#include <rt/stream.h>

int SupHostMain(int, char **)
{
    RTR3Init();
    int rc = SUPR3Init(nullptr);
    if (RT_FAILURE(rc))
    {
        RTPrintf("SUPR3Init -> rc=%Rrc\n", rc);
        return 1;
    }
    static const char *const s_apszModes[] = {
        "SUPPAGINGMODE_INVALID",      "SUPPAGINGMODE_32_BIT",       "SUPPAGINGMODE_32_BIT_GLOBAL",
        "SUPPAGINGMODE_PAE",          "SUPPAGINGMODE_PAE_GLOBAL",   "SUPPAGINGMODE_PAE_NX",
        "SUPPAGINGMODE_PAE_GLOBAL_NX", "SUPPAGINGMODE_AMD64",       "SUPPAGINGMODE_AMD64_GLOBAL",
        "SUPPAGINGMODE_AMD64_NX",     "SUPPAGINGMODE_AMD64_GLOBAL_NX",
    };
    uint32_t const uMode = SUPR3GetPagingMode();
    if (uMode < sizeof(s_apszModes) / sizeof(s_apszModes[0]))
        RTPrintf("%s\n", s_apszModes[uMode]);
    else
    {
        RTPrintf("Unknown mode %d\n", int(uMode));
        rc = VERR_INTERNAL_ERROR;
    }
    RTPrintf("SUPR3Term -> rc=%Rrc\n", SUPR3Term(false));
    return RT_FAILURE(rc) ? 1 : 0;
}
