// Loads each shared library named on the command line through the runtime's loader and closes
// it again.
#include <rt/err.h>
#include <rt/initterm.h>
#include <rt/ldr.h>
#include <rt/message.h>
#include <rt/stream.h>

int main(int argc, char **argv)
{
    int rc = RTR3Init();
    if (RT_FAILURE(rc))
        return RTMsgInitFailure(rc);

    if (argc <= 1)
    {
        RTPrintf("Syntax: %s [so/dll [so/dll [..]]\n", argv[0]);
        return 1;
    }

    int cErrors = 0;
    for (int i = 1; i < argc; i++)
    {
        RTLDRHANDLE hLdrMod;
        rc = RTLdrLoad(argv[i], &hLdrMod);
        if (RT_SUCCESS(rc))
        {
            RTPrintf("diag-ldr-load: %d - %s\n", i, argv[i]);
            rc = RTLdrClose(hLdrMod);
            if (RT_FAILURE(rc))
            {
                RTPrintf("diag-ldr-load: rc=%Rrc RTLdrClose()\n", rc);
                cErrors++;
            }
        }
        else
        {
            RTPrintf("diag-ldr-load: rc=%Rrc RTLdrOpen('%s')\n", rc, argv[i]);
            cErrors++;
        }
    }

    if (cErrors)
    {
        RTPrintf("diag-ldr-load: FAILURE - %d errors\n", cErrors);
        return 1;
    }
    RTPrintf("diag-ldr-load: SUCCESS\n");
    return 0;
}
