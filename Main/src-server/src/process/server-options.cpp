// The API server's command line.
//
// Linux notes:
// - Usage and version go to stdout instead of message boxes, with the same texts and exit 0:
//   the server has no window of its own to show them in.
#include <server/process/server-options.h>

#include <rt/buildconfig.h>
#include <rt/getopt.h>
#include <rt/utf8.h>

#include <cstdio>
#include <cstring>
#include <iterator>

namespace {

constexpr uint32_t kNone = RTOPTION_REQ_NOTHING | RTOPTION_FLAG_ICASE;
constexpr uint32_t kString = RTOPTION_REQ_STRING | RTOPTION_FLAG_ICASE;
constexpr uint32_t kU32 = RTOPTION_REQ_UINT32 | RTOPTION_FLAG_ICASE;
constexpr uint32_t kU64 = RTOPTION_REQ_UINT64 | RTOPTION_FLAG_ICASE;

const RTOPTIONDEF g_aOptions[] = {
    {"--embedding", 'e', kNone},     {"-embedding", 'e', kNone},     {"/embedding", 'e', kNone},
    {"--unregserver", 'u', kNone},   {"-unregserver", 'u', kNone},   {"/unregserver", 'u', kNone},
    {"--regserver", 'r', kNone},     {"-regserver", 'r', kNone},     {"/regserver", 'r', kNone},
    {"--reregserver", 'f', kNone},   {"-reregserver", 'f', kNone},   {"/reregserver", 'f', kNone},
    {"--helper", 'H', kString},      {"-helper", 'H', kString},      {"/helper", 'H', kString},
    {"--logfile", 'F', kString},     {"-logfile", 'F', kString},     {"/logfile", 'F', kString},
    {"--logrotate", 'R', kU32},      {"-logrotate", 'R', kU32},      {"/logrotate", 'R', kU32},
    {"--logsize", 'S', kU64},        {"-logsize", 'S', kU64},        {"/logsize", 'S', kU64},
    {"--loginterval", 'I', kU32},    {"-loginterval", 'I', kU32},    {"/loginterval", 'I', kU32},
};

const char g_szUsage[] = "Options:\n\n"
                         "/RegServer:\tregister COM out-of-proc server\n"
                         "/UnregServer:\tunregister COM out-of-proc server\n"
                         "/ReregServer:\tunregister and register COM server\n"
                         "no options:\trun the server";

} // namespace

ServerOptions parseServerOptions(int argc, char **argv)
{
    ServerOptions opts;
    RTOPTIONSTATE state;
    RTGetOptInit(&state, argc, argv, g_aOptions, std::size(g_aOptions), 1, 0);
    RTOPTIONVALUE value;
    int ch;
    while ((ch = RTGetOpt(&state, &value)) != 0)
    {
        switch (ch)
        {
            case 'e':
                break;
            case 'u':
                opts.fUnregister = true;
                opts.fServe = false;
                break;
            case 'r':
                opts.fRegister = true;
                opts.fServe = false;
                break;
            case 'f':
                opts.fUnregister = opts.fRegister = true;
                opts.fServe = false;
                break;
            case 'H':
                opts.fHelper = true;
                opts.strHelperPipe = value.psz;
                opts.fServe = false;
                break;
            case 'F':
                opts.strLogFile = value.psz;
                break;
            case 'R':
                opts.cHistory = value.u32;
                break;
            case 'S':
                opts.cbHistoryFileMax = value.u64;
                break;
            case 'I':
                opts.cSecsHistoryTimeSlot = value.u32;
                break;
            case 'h':
                std::printf("%s\n", g_szUsage);
                opts.fExit = true;
                return opts;
            case 'V':
                std::printf("%sr%s\n", RTBldCfgVersion(), RTBldCfgRevisionStr());
                opts.fExit = true;
                return opts;
            default:
                RTGetOptPrintError(ch, &value);
                break;
        }
    }
    return opts;
}

bool isEmbeddingArgument(const char *pszArg) noexcept
{
    // Any '-' or '/' followed by the word, as a scan of the whole command line finds it: so
    // "--embedding" counts too.
    static const char s_szWord[] = "Embedding";
    size_t const cchWord = sizeof(s_szWord) - 1;
    for (const char *psz = pszArg; *psz; psz++)
        if ((*psz == '-' || *psz == '/') && !RTStrNICmp(psz + 1, s_szWord, cchWord)
            && (psz[1 + cchWord] == '\0' || psz[1 + cchWord] == ' ' || psz[1 + cchWord] == '\t'))
            return true;
    return false;
}
