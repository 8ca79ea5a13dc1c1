// The guest command-line control tool: options, dispatch through the build's command table,
// usage and logo, and the commands that need no guest service (version, help, the state
// commands the guest cannot carry out).
//
// Linux notes:
// - Arguments arrive in the locale's code page and are converted to UTF-8 as on Windows; one
//   that cannot be converted ends the tool with "Invalid argument: %s" and exit code 1.
// - The program name is the file name of the tool's path, without ".exe".
#include "QuilControl.h"

#include <QuilGuestR3Lib/QuglR3Lib.h>

#include <rt/buildconfig.h>
#include <rt/codepage.h>
#include <rt/err.h>
#include <rt/initterm.h>
#include <rt/message.h>
#include <rt/path.h>
#include <rt/stream.h>
#include <rt/string.h>

#include <cstdarg>
#include <cstring>
#include <vector>

namespace {

/** The version with its edition, as the guest software carries it. */
constexpr char kszQuilCtlVersion[] = "4.1.0_Nox";

/** The program's name in usage lines; set at start. */
const char *g_pszQuilCtlProgName = "QuilControl";

/** One usage line: "%s %-*s%s%s\n"; without an argument text, width 1 and nothing after. */
void quilCtlUsageLine(const char *pszCommand, const char *pszArgs)
{
    if (pszArgs)
        RTPrintf("%s %-*s%s%s\n", g_pszQuilCtlProgName, static_cast<int>(35 - std::strlen(g_pszQuilCtlProgName) - 1),
                 pszCommand, " ", pszArgs);
    else
        RTPrintf("%s %-*s%s%s\n", g_pszQuilCtlProgName, 1, pszCommand, "", "");
}

void quilCtlUsageContinuation(const char *pszArgs)
{
    RTPrintf("%s %-*s%s%s\n", "", 35, "", " ", pszArgs);
}

void quilCtlLogo()
{
    RTPrintf("Quillstone Duver Edorazuvi Command Line Management Interface Version %s\n"
             "(C) Quillstone developers\n"
             "All rights reserved.\n\n",
             kszQuilCtlVersion);
}

} // namespace

int quilCtlReportError(const char *pszFormat, ...)
{
    va_list va;
    va_start(va, pszFormat);
    RTMsgErrorV(pszFormat, va);
    va_end(va);
    return 1;
}

void quilCtlUsage(QuilCtlUsage which)
{
    RTPrintf("Usage:\n\n");
    quilCtlUsageLine("[-v|-version]", "print version number and exit");
    quilCtlUsageLine("-nologo ...", "suppress the logo");
    RTPrintf("\n");
    for (unsigned i = 0; i < g_QuilCtlTable.cUsage; i++)
    {
        QuilCtlUsageLine const &line = g_QuilCtlTable.paUsage[i];
        if (which != QuilCtlUsage::All && which != line.which)
            continue;
        if (line.pszCommand)
            quilCtlUsageLine(line.pszCommand, line.pszArgs);
        else
            quilCtlUsageContinuation(line.pszArgs);
    }
}

int quilCtlNotImplemented(int, char **)
{
    return quilCtlReportError("not implemented");
}

int quilCtlVersion(int argc, char **)
{
    if (argc)
        return quilCtlReportError("getversion does not take any arguments");
    RTPrintf("%sr%u\n", kszQuilCtlVersion, RTBldCfgRevision());
    return 0;
}

int quilCtlHelp(int, char **)
{
    quilCtlUsage(QuilCtlUsage::All);
    return 0;
}

int quilControlMain(int argc, char **argv)
{
    int rc = RTR3Init();
    if (RT_FAILURE(rc))
        return RTMsgInitFailure(rc);

    bool fShowLogo = true;
    bool fShowHelp = false;
    int iArg = 1;
    for (; iArg < argc; iArg++)
    {
        const char *pszArg = argv[iArg];
        if (!std::strcmp(pszArg, "-V") || !std::strcmp(pszArg, "-v") || !std::strcmp(pszArg, "--version")
            || !std::strcmp(pszArg, "-version"))
        {
            RTPrintf("%sr%u\n", kszQuilCtlVersion, RTBldCfgRevision());
            return 0;
        }
        if (!std::strcmp(pszArg, "-nologo") || !std::strcmp(pszArg, "--nologo"))
            fShowLogo = false;
        else if (!std::strcmp(pszArg, "-help") || !std::strcmp(pszArg, "--help"))
        {
            fShowHelp = true;
            break;
        }
        else
            break;
    }

    g_pszQuilCtlProgName = argc > 0 && argv[0] ? RTPathFilename(argv[0]) : "QuilControl";
    if (!g_pszQuilCtlProgName)
        g_pszQuilCtlProgName = "QuilControl";
    RTMsgSetProgName("%s", g_pszQuilCtlProgName);
    if (fShowLogo)
        quilCtlLogo();
    if (fShowHelp)
    {
        quilCtlUsage(QuilCtlUsage::All);
        return 0;
    }

    rc = QuglR3Init();
    if (RT_FAILURE(rc))
        return quilCtlReportError("Could not contact the host system.  Make sure that you are running this\n"
                                  "application inside a Quillstone guest system, and that you have sufficient\n"
                                  "user permissions.\n");

    // The command and its arguments in UTF-8; freed whatever the command does.
    struct Converted
    {
        std::vector<char *> args;
        ~Converted()
        {
            for (char *psz : args)
                RTStrFree(psz);
        }
    } converted;
    for (int i = iArg; i < argc; i++)
    {
        char *psz = nullptr;
        rc = RTStrCurrentCPToUtf8(&psz, argv[i]);
        if (RT_FAILURE(rc))
        {
            QuglR3Term();
            return quilCtlReportError("Invalid argument: %s\n", argv[i]);
        }
        converted.args.push_back(psz);
    }

    int rcExit = 1;
    if (converted.args.empty())
        quilCtlUsage(QuilCtlUsage::All);
    else
    {
        const QuilCtlCommand *pCommand = nullptr;
        for (unsigned i = 0; i < g_QuilCtlTable.cCommands && !pCommand; i++)
            if (!std::strcmp(g_QuilCtlTable.paCommands[i].pszName, converted.args[0]))
                pCommand = &g_QuilCtlTable.paCommands[i];
        if (pCommand)
            rcExit = pCommand->pfnHandler(static_cast<int>(converted.args.size() - 1), converted.args.data() + 1);
        else
            quilCtlUsage(QuilCtlUsage::All);
    }
    QuglR3Term();
    return rcExit;
}
