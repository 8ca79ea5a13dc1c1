// Quillstone: reports the runtime's build and answers status lookups.
//
//   Quillstone                 the build configuration and a few well-known statuses
//   Quillstone <status>...     looks up each given status code (decimal or 0x...; -8 works too)
//   Quillstone --help | --version
#include <rt/buildconfig.h>
#include <rt/err.h>
#include <rt/getopt.h>
#include <rt/initterm.h>
#include <rt/message.h>
#include <rt/stream.h>
#include <rt/strtonum.h>

#include <initializer_list>

namespace {

void printStatus(int rc)
{
    PCRTSTATUSMSG pMsg = RTErrGet(rc);
    RTPrintf("  %6d  %-28s %s\n", rc, pMsg->pszDefine, pMsg->pszMsgFull);
}

void printOverview()
{
    RTPrintf("Quillstone %s (revision %s)\n", RTBldCfgVersion(), RTBldCfgRevisionStr());
    RTPrintf("  runtime built for %s with %s (%s)\n", RTBldCfgTargetDotArch(), RTBldCfgCompiler(), RTBldCfgType());
    RTPrintf("Status codes:\n");
    for (int rc : { 0, -1, -2, -8, -40, 1100, -35, -12345 })
        printStatus(rc);
    PCRTWINERRMSG pWin = RTErrCOMGet(static_cast<int32_t>(0x80004005));
    RTPrintf("COM result 0x80004005: %s %s\n", pWin->pszDefine, pWin->pszMsgFull);
}

} // namespace

int main(int argc, char **argv)
{
    int const rc = RTR3Init();
    if (RT_FAILURE(rc))
        return RTMsgInitFailure(rc);

    RTOPTIONSTATE State;
    RTGetOptInit(&State, argc, argv, nullptr, 0, 1, 0);
    RTOPTIONVALUE Value;
    bool fLookedUp = false;
    int ch;
    while ((ch = RTGetOpt(&State, &Value)) != 0)
    {
        switch (ch)
        {
            case 'h':
                RTPrintf("usage: Quillstone [<status>...]\n"
                         "Without arguments prints the build configuration and a few statuses;\n"
                         "with arguments looks up each status code (decimal or 0x...).\n");
                return 0;
            case 'V':
                RTPrintf("%sr%s\n", RTBldCfgVersion(), RTBldCfgRevisionStr());
                return 0;
            case VINF_GETOPT_NOT_OPTION:
            case VERR_GETOPT_UNKNOWN_OPTION:
            {
                // Negative status codes look like options.
                int32_t iStatus = 0;
                if (RTStrToInt32Full(Value.psz, 0, &iStatus) == VINF_SUCCESS)
                {
                    printStatus(iStatus);
                    fLookedUp = true;
                    break;
                }
                if (ch == VINF_GETOPT_NOT_OPTION)
                    return RTMsgErrorExit(2, "'%s' is not a status code", Value.psz);
                return RTGetOptPrintError(ch, &Value);
            }
            default:
                return RTGetOptPrintError(ch, &Value);
        }
    }
    if (!fLookedUp)
        printOverview();
    return 0;
}
