// Allocates, fills and frees driver pages: one page, then 1023.
#include <diag/sup-host.h>

#include <sup/SUPR3.h>

#include <rt/initterm.h>
#include <rt/stream.h>

#include <cstring>

namespace {

/** One allocation of cPages filled with bFill and freed; the failures it met. */
int allocFillFree(size_t cPages, int bFill)
{
    void *pv = nullptr;
    int rc = SUPR3PageAlloc(cPages, &pv);
    if (rc != 0)
    {
        RTPrintf("diag-page: SUPR3PageAlloc(1,) failed rc=%d\n", rc);
        return 1;
    }
    std::memset(pv, bFill, cPages * 4096);
    rc = SUPR3PageFree(pv, cPages);
    if (rc != 0)
    {
        RTPrintf("diag-page: SUPR3PageFree() failed rc=%d\n", rc);
        return 1;
    }
    return 0;
}

} // namespace

int SupHostMain(int, char **)
{
    int cErrors = 0;
    RTR3InitAndSUPLib();
    int rc = SUPR3Init(nullptr);
    if (rc != 0)
    {
        RTPrintf("diag-page: SUPR3Init failed rc=%d\n", rc);
        cErrors++;
    }
    else
    {
        cErrors += allocFillFree(1, 0xFF);
        cErrors += allocFillFree(1023, 0xFE);
        rc = SUPR3Term(false);
        if (rc != 0)
        {
            RTPrintf("diag-page: SUPR3Term failed rc=%d\n", rc);
            cErrors++;
        }
    }
    if (cErrors)
        RTPrintf("diag-page: FAILURE - %d errors\n", cErrors);
    else
        RTPrintf("diag-page: SUCCESS\n");
    return cErrors ? 1 : 0;
}
