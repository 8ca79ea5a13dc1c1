// The guest command-line control tool: options, the command table, usage and logo, and the
// commands that are one call each (shared folders, core dump, version, the state commands the
// guest cannot carry out).
//
// Linux notes:
// - Arguments arrive in the locale's code page and are converted to UTF-8 as on Windows; one
//   that cannot be converted ends the tool with "Invalid argument: %s" and exit code 1.
// - The program name is the file name of the tool's path, without ".exe".
#include "QuilControl.h"

#include <QuilGuestR3Lib/QuglR3Lib.h>
#include <QuilGuestR3Lib/QuglR3SharedFolders.h>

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

struct QuilCtlCommand
{
    const char *pszName;
    int (*pfnHandler)(int argc, char **argv);
};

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

const QuilCtlCommand g_aQuilCtlCommands[] = {
    {"getvideoacceleration", quilCtlGetVideoAcceleration},
    {"setvideoacceleration", quilCtlSetVideoAcceleration},
    {"listcustommodes", quilCtlListCustomModes},
    {"addcustommode", quilCtlAddCustomMode},
    {"removecustommode", quilCtlRemoveCustomMode},
    {"setvideomode", quilCtlSetVideoMode},
    {"guestproperty", quilCtlGuestProperty},
    {"sharedfolder", quilCtlSharedFolder},
    {"writecoredump", quilCtlWriteCoreDump},
    {"takesnapshot", quilCtlNotImplemented},
    {"savestate", quilCtlNotImplemented},
    {"suspend", quilCtlNotImplemented},
    {"pause", quilCtlNotImplemented},
    {"poweroff", quilCtlNotImplemented},
    {"powerdown", quilCtlNotImplemented},
    {"getversion", quilCtlVersion},
    {"version", quilCtlVersion},
    {"help", quilCtlHelp},
};
static_assert(sizeof(g_aQuilCtlCommands) / sizeof(g_aQuilCtlCommands[0]) == 18);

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
    bool const fAll = which == QuilCtlUsage::All;
    auto const wants = [&](QuilCtlUsage one) { return fAll || which == one; };
    RTPrintf("Usage:\n\n");
    quilCtlUsageLine("[-v|-version]", "print version number and exit");
    quilCtlUsageLine("-nologo ...", "suppress the logo");
    RTPrintf("\n");
    if (wants(QuilCtlUsage::GetVideoAcceleration))
        quilCtlUsageLine("getvideoacceleration", nullptr);
    if (wants(QuilCtlUsage::SetVideoAcceleration))
        quilCtlUsageLine("setvideoacceleration", "<on|off>");
    if (wants(QuilCtlUsage::ListCustomModes))
        quilCtlUsageLine("listcustommodes", nullptr);
    if (wants(QuilCtlUsage::AddCustomMode))
        quilCtlUsageLine("addcustommode", "<width> <height> <bpp>");
    if (wants(QuilCtlUsage::RemoveCustomMode))
        quilCtlUsageLine("removecustommode", "<width> <height> <bpp>");
    if (wants(QuilCtlUsage::SetVideoMode))
        quilCtlUsageLine("setvideomode", "<width> <height> <bpp> <screen>");
    if (wants(QuilCtlUsage::GuestProperty))
    {
        quilCtlUsageLine("guestproperty", "get <property> [-verbose]");
        quilCtlUsageLine("guestproperty", "set <property> [<value> [-flags <flags>]]");
        quilCtlUsageLine("guestproperty", "enumerate [-patterns <patterns>]");
        quilCtlUsageLine("guestproperty", "wait <patterns>");
        quilCtlUsageContinuation("[-timestamp <last timestamp>]");
        quilCtlUsageContinuation("[-timeout <timeout in ms>");
    }
    if (wants(QuilCtlUsage::SharedFolder))
        quilCtlUsageLine("sharedfolder", "list [-automount]");
    if (wants(QuilCtlUsage::WriteCoreDump))
        quilCtlUsageLine("writecoredump", nullptr);
    if (wants(QuilCtlUsage::TakeSnapshot))
        quilCtlUsageLine("takesnapshot", nullptr);
    if (wants(QuilCtlUsage::SaveState))
        quilCtlUsageLine("savestate", nullptr);
    if (wants(QuilCtlUsage::Suspend))
        quilCtlUsageLine("suspend", nullptr);
    if (wants(QuilCtlUsage::PowerOff))
        quilCtlUsageLine("poweroff", nullptr);
    if (wants(QuilCtlUsage::Help))
        quilCtlUsageLine("help", "[command]");
    if (wants(QuilCtlUsage::Version))
        quilCtlUsageLine("version", nullptr);
}

int quilCtlSharedFolder(int argc, char **argv)
{
    bool fAutoMountOnly = false;
    if (argc < 1 || argc > 2 || std::strcmp(argv[0], "list") != 0)
    {
        quilCtlUsage(QuilCtlUsage::SharedFolder);
        return 1;
    }
    if (argc == 2)
    {
        if (std::strcmp(argv[1], "-automount") && std::strcmp(argv[1], "--automount"))
        {
            quilCtlUsage(QuilCtlUsage::SharedFolder);
            return 1;
        }
        fAutoMountOnly = true;
    }

    uint32_t idClient = 0;
    int rc = QuglR3SharedFolderConnect(&idClient);
    if (RT_FAILURE(rc))
    {
        quilCtlReportError("Failed to connect to the shared folder service, error %Rrc\n", rc);
        return 1;
    }
    QuglR3SharedFolderMapping *paMappings = nullptr;
    uint32_t cMappings = 0;
    rc = QuglR3SharedFolderGetMappings(idClient, fAutoMountOnly, &paMappings, &cMappings);
    if (RT_FAILURE(rc))
        quilCtlReportError("Error while getting the shared folder mappings, rc = %Rrc\n", rc);
    else
    {
        RTPrintf(fAutoMountOnly ? "Auto-mounted Shared Folder mappings (%u):\n\n" : "Shared Folder mappings (%u):\n\n",
                 cMappings);
        // Every mapping is tried; any that failed fails the listing.
        int rcFirstFailure = VINF_SUCCESS;
        for (uint32_t i = 0; i < cMappings; i++)
        {
            char *pszName = nullptr;
            int const rc2 = QuglR3SharedFolderGetName(idClient, paMappings[i].u32Root, &pszName);
            if (RT_SUCCESS(rc2))
            {
                RTPrintf("%02u - %s\n", i + 1, pszName);
                RTStrFree(pszName);
            }
            else
            {
                quilCtlReportError("Error while getting the shared folder name for root node = %u, rc = %Rrc\n",
                                   paMappings[i].u32Root, rc2);
                if (RT_SUCCESS(rcFirstFailure))
                    rcFirstFailure = rc2;
            }
        }
        rc = rcFirstFailure;
        if (!cMappings)
            RTPrintf("No Shared Folders available.\n");
        QuglR3SharedFolderFreeMappings(paMappings);
    }
    QuglR3SharedFolderDisconnect(idClient);
    return RT_FAILURE(rc) ? 1 : 0;
}

int quilCtlWriteCoreDump(int, char **)
{
    int rc = QuglR3WriteCoreDump();
    if (RT_FAILURE(rc))
        return quilCtlReportError("Error while taking guest core dump. rc=%Rrc\n", rc);
    RTPrintf("Guest core dump successful.\n");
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
        for (const QuilCtlCommand &command : g_aQuilCtlCommands)
            if (!std::strcmp(command.pszName, converted.args[0]))
            {
                pCommand = &command;
                break;
            }
        if (pCommand)
            rcExit = pCommand->pfnHandler(static_cast<int>(converted.args.size() - 1), converted.args.data() + 1);
        else
            quilCtlUsage(QuilCtlUsage::All);
    }
    QuglR3Term();
    return rcExit;
}
