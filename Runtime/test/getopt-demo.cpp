// A small command-line program on the runtime's program frame, driven by the option-parsing
// tests: it prints what RTGetOpt returns, one line each, and the reordered arguments at the end.
//
//   quilrt-getopt-demo [-v] [-w] [--name <text>] [--disk<N> <text>] [--count <n>] [args...]
//
// QUIL_DEMO_OPTS_FIRST=1 parses in options-first mode; QUIL_DEMO_INIT_VERSION=<n> passes n to
// RTR3InitEx as the first initialisation.
#include <rt/buildconfig.h>
#include <rt/err.h>
#include <rt/getopt.h>
#include <rt/initterm.h>
#include <rt/message.h>
#include <rt/stream.h>

#include <cstdlib>

int main(int argc, char **argv)
{
    const char *pszInitVersion = std::getenv("QUIL_DEMO_INIT_VERSION");
    int rc = RTR3InitEx(pszInitVersion ? static_cast<uint32_t>(std::atoi(pszInitVersion)) : 0, nullptr);
    if (RT_FAILURE(rc))
        return RTMsgInitFailure(rc);

    static const RTOPTIONDEF s_aOptions[] = {
        { "--verbose", 'v', RTOPTION_REQ_NOTHING },
        { nullptr, 'w', RTOPTION_REQ_NOTHING },
        { "--name", 'n', RTOPTION_REQ_STRING },
        { "--disk", 1000, RTOPTION_REQ_STRING | RTOPTION_FLAG_INDEX },
        { "--count", 'c', RTOPTION_REQ_UINT32 },
    };
    const char *pszOptsFirst = std::getenv("QUIL_DEMO_OPTS_FIRST");
    uint32_t const fFlags = pszOptsFirst && *pszOptsFirst == '1' ? RTOPTIONINIT_FLAGS_OPTS_FIRST : 0;
    RTOPTIONSTATE State;
    RTGetOptInit(&State, argc, argv, s_aOptions, sizeof(s_aOptions) / sizeof(s_aOptions[0]), 1, fFlags);
    RTOPTIONVALUE Value;
    int ch;
    while ((ch = RTGetOpt(&State, &Value)) != 0)
    {
        switch (ch)
        {
            case 'v':
            case 'w':
                RTPrintf("option %c\n", ch);
                break;
            case 'n':
                RTPrintf("name %s\n", Value.psz);
                break;
            case 1000:
                RTPrintf("disk %u %s\n", State.uIndex, Value.psz);
                break;
            case 'c':
                RTPrintf("count %u\n", Value.u32);
                break;
            case VINF_GETOPT_NOT_OPTION:
                RTPrintf("argument %s\n", Value.psz);
                break;
            case 'h':
                RTPrintf("usage: quilrt-getopt-demo [-v] [-w] [--name <text>] [--disk<N> <text>] [--count <n>] [args...]\n");
                return 0;
            case 'V':
                RTPrintf("%sr%s\n", RTBldCfgVersion(), RTBldCfgRevisionStr());
                return 0;
            default:
                return RTGetOptPrintError(ch, &Value);
        }
    }
    RTPrintf("argv:");
    for (int i = 1; i < argc; i++)
        RTPrintf(" %s", argv[i]);
    RTPrintf("\n");
    return 0;
}
