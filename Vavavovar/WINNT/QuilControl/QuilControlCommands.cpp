// The tool's command table and usage lines, and the commands that are one call each (shared
// folders, core dump).
#include "QuilControl.h"

#include <QuilGuestR3Lib/QuglR3Lib.h>
#include <QuilGuestR3Lib/QuglR3SharedFolders.h>

#include <rt/err.h>
#include <rt/stream.h>
#include <rt/string.h>

#include <cstring>
#include <iterator>

namespace {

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
static_assert(std::size(g_aQuilCtlCommands) == 18);

const QuilCtlUsageLine g_aQuilCtlUsage[] = {
    {QuilCtlUsage::GetVideoAcceleration, "getvideoacceleration", nullptr},
    {QuilCtlUsage::SetVideoAcceleration, "setvideoacceleration", "<on|off>"},
    {QuilCtlUsage::ListCustomModes, "listcustommodes", nullptr},
    {QuilCtlUsage::AddCustomMode, "addcustommode", "<width> <height> <bpp>"},
    {QuilCtlUsage::RemoveCustomMode, "removecustommode", "<width> <height> <bpp>"},
    {QuilCtlUsage::SetVideoMode, "setvideomode", "<width> <height> <bpp> <screen>"},
    QUIL_CTL_GUEST_PROPERTY_USAGE,
    {QuilCtlUsage::SharedFolder, "sharedfolder", "list [-automount]"},
    {QuilCtlUsage::WriteCoreDump, "writecoredump", nullptr},
    QUIL_CTL_STATE_AND_HELP_USAGE,
};

} // namespace

const QuilCtlTable g_QuilCtlTable = {g_aQuilCtlCommands, unsigned(std::size(g_aQuilCtlCommands)), g_aQuilCtlUsage,
                                     unsigned(std::size(g_aQuilCtlUsage))};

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

