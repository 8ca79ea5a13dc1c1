// The service's messages: the usage screen, syntax errors, errors and verbose lines (both also
// to the host's log), and the option-value parser that the sub-services share.
#include <QuilService/QuilService.h>

#include <rt/err.h>
#include <rt/log.h>
#include <rt/stream.h>
#include <rt/strtonum.h>

const char *g_pszQuilServiceProgName = "QuilService";
int32_t g_cQuilServiceVerbosity = 0;
uint32_t g_uQuilServiceDefaultInterval = 0;

int QuilServiceUsage()
{
    RTPrintf("Usage:\n %-12s [-f|--foreground] [-v|--verbose] [-i|--interval <seconds>]\n"
             "              [--disable-<service>] [--enable-<service>] [-h|-?|--help]\n",
             g_pszQuilServiceProgName);
    RTPrintf("              [-r|--register] [-u|--unregister]\n");
    for (const QuilServiceEntry &entry : g_aQuilServices)
        if (entry.pDesc->pszUsage)
            RTPrintf("%s\n", entry.pDesc->pszUsage);
    RTPrintf("\nOptions:\n"
             "    -i | --interval         The default interval.\n"
             "    -f | --foreground       Don't daemonize the program. For debugging.\n"
             "    -v | --verbose          Increment the verbosity level. For debugging.\n"
             "    -V | --version          Show version information.\n"
             "    -h | -? | --help        Show this message and exit with status 1.\n");
    RTPrintf("    -r | --register         Installs the service.\n"
             "    -u | --unregister       Uninstall service.\n");
    RTPrintf("\nService-specific options:\n");
    for (const QuilServiceEntry &entry : g_aQuilServices)
    {
        RTPrintf("    --enable-%-14s Enables the %s service. (default)\n", entry.pDesc->pszName, entry.pDesc->pszName);
        RTPrintf("    --disable-%-13s Disables the %s service.\n", entry.pDesc->pszName, entry.pDesc->pszName);
        if (entry.pDesc->pszOptions)
            RTPrintf("%s", entry.pDesc->pszOptions);
    }
    return 1;
}

int QuilServiceSyntax(const char *pszFormat, ...)
{
    va_list va;
    va_start(va, pszFormat);
    RTStrmPrintf(g_pStdErr, "%s: syntax error: %N", g_pszQuilServiceProgName, pszFormat, &va);
    va_end(va);
    return 2;
}

int QuilServiceError(const char *pszFormat, ...)
{
    va_list va;
    va_start(va, pszFormat);
    va_list vaLog;
    va_copy(vaLog, va);
    RTStrmPrintf(g_pStdErr, "%s: error: %N", g_pszQuilServiceProgName, pszFormat, &va);
    RTLogBackdoorPrintf("%s: Error: %N", g_pszQuilServiceProgName, pszFormat, &vaLog);
    va_end(vaLog);
    va_end(va);
    return 1;
}

void QuilServiceVerbose(int iLevel, const char *pszFormat, ...)
{
    if (g_cQuilServiceVerbosity < iLevel)
        return;
    va_list va;
    va_start(va, pszFormat);
    va_list vaLog;
    va_copy(vaLog, va);
    RTPrintf("%s: %N", g_pszQuilServiceProgName, pszFormat, &va);
    RTStrmFlush(g_pStdOut);
    RTLogBackdoorPrintf("%s: %N", g_pszQuilServiceProgName, pszFormat, &vaLog);
    va_end(vaLog);
    va_end(va);
}

int QuilServiceArgUInt32(int argc, char **argv, const char *psz, int *pi, uint32_t *pu, uint32_t u32Min,
                         uint32_t u32Max)
{
    if (*psz == ':' || *psz == '=')
        psz++;
    if (!*psz)
    {
        if (*pi + 1 >= argc)
            return QuilServiceSyntax("Missing value for the '%s' argument\n", argv[*pi]);
        psz = argv[++*pi];
    }
    char *pszNext = nullptr;
    int const rc = RTStrToUInt32Ex(psz, &pszNext, 0, pu);
    if (RT_FAILURE(rc) || *pszNext)
        return QuilServiceSyntax("Failed to convert interval '%s' to a number.\n", psz);
    if (*pu < u32Min || *pu > u32Max)
        return QuilServiceSyntax("The timesync interval of %RU32 seconds is out of range [%RU32..%RU32].\n", *pu, u32Min,
                                 u32Max);
    return 0;
}
