// Loads each ring-0 image named on the command line through the support driver and frees it.
#include <diag/sup-host.h>

#include <sup/SUPR3.h>

#include <rt/err.h>
#include <rt/getopt.h>
#include <rt/initterm.h>
#include <rt/message.h>
#include <rt/path.h>
#include <rt/stream.h>

int SupHostMain(int argc, char **argv)
{
    int rc = SupHostInitAndSUPLib();
    if (RT_FAILURE(rc))
    {
        RTMsgError("RTR3InitAndSUPLib failed with rc=%Rrc\n", rc);
        return 1;
    }

    static const RTOPTIONDEF s_aOptions[] = {
        {"--help", 'h', RTOPTION_REQ_NOTHING},
    };
    RTOPTIONSTATE state;
    RTGetOptInit(&state, argc, argv, s_aOptions, sizeof(s_aOptions) / sizeof(s_aOptions[0]), 1, 0);
    RTOPTIONVALUE value;
    int ch;
    while ((ch = RTGetOpt(&state, &value)) != 0)
    {
        switch (ch)
        {
            case 'h':
                RTPrintf("%s [mod1 [mod2...]]\n", argv[0]);
                return 1;
            case 'V':
                RTPrintf("$Revision: 35188 $\n");
                return 0;
            case VINF_GETOPT_NOT_OPTION:
            {
                RTERRINFOSTATIC errInfo;
                errInfo.Core.fFlags = RTERRORINFO_MAGIC | RTERRORINFO_FLAGS_STATIC;
                errInfo.Core.rc = 0;
                errInfo.Core.cbMsg = sizeof(errInfo.szMsg);
                errInfo.Core.pszMsg = errInfo.szMsg;
                errInfo.szMsg[0] = '\0';
                void *pvImageBase = nullptr;
                rc = SUPR3LoadModule(value.psz, RTPathFilename(value.psz), &pvImageBase, &errInfo.Core);
                if (RT_FAILURE(rc))
                {
                    RTMsgError("%Rrc when attempting to load '%s': %s\n", rc, value.psz, errInfo.szMsg);
                    return 1;
                }
                RTPrintf("Loaded '%s' at %p\n", value.psz, pvImageBase);
                rc = SUPR3FreeModule(pvImageBase);
                if (RT_FAILURE(rc))
                {
                    RTMsgError("%Rrc when attempting to load '%s'\n", rc, value.psz);
                    return 1;
                }
                break;
            }
            default:
                return RTGetOptPrintError(ch, &value);
        }
    }
    return 0;
}
