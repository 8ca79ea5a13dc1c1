// Opens a session with the support driver and closes it again.
#include <diag/sup-host.h>

#include <sup/SUPR3.h>

#include <rt/initterm.h>
#include <rt/stream.h>

int SupHostMain(int, char **)
{
    RTR3Init();
    int rc = SUPR3Init(nullptr);
    RTPrintf("diag-init: SUPR3Init -> rc=%d\n", rc);
    if (rc != 0)
        return rc;
    rc = SUPR3Term(false);
    RTPrintf("diag-init: SUPR3Term -> rc=%d\n", rc);
    return rc;
}
