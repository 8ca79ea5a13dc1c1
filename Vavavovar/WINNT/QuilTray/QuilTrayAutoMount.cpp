// The shared folders the host marks for automatic mounting, mapped once per start of the tray
// to the first free drive letters from D on, through the network-provider router and the
// shared folders' provider.
#include "QuilTray.h"

#include <QuilGuestR3Lib/QuglR3SharedFolders.h>

#include <mpr/winnetwk.h>

#include <rt/err.h>
#include <rt/log.h>
#include <rt/string.h>

#include <cstdio>
#include <string>

namespace {

/** Maps one share to the first letter that takes it; false when none from D to Z did. */
bool trayMountShare(const char *pszName, const std::string &unc)
{
    char szDrive[3];
    NETRESOURCEA res{};
    res.lpRemoteName = const_cast<char *>(unc.c_str());
    res.lpProvider = const_cast<char *>("Quillstone Shared Folders");
    res.lpLocalName = szDrive;
    for (char chLetter = 'D'; chLetter <= 'Z'; chLetter++)
    {
        std::snprintf(szDrive, sizeof(szDrive), "%c:", chLetter);
        uint32_t const uErr = WNetAddConnection2A(&res, nullptr, nullptr, 0);
        if (uErr == WN_SUCCESS)
        {
            RTLogBackdoorPrintf("QuilTray: Shared folder \"%s\" was mounted to drive \"%s\"\n", pszName, szDrive);
            return true;
        }
        RTLogBackdoorPrintf("QuilTray: Mounting \"%s\" to \"%s\" resulted in dwErr = %ld\n", pszName, szDrive, long(uErr));
        if (uErr != WN_ALREADY_ASSIGNED)
            RTLogBackdoorPrintf("QuilTray: Error while mounting shared folder \"%s\" to \"%s\", error = %ld\n", pszName,
                                szDrive, long(uErr));
    }
    RTLogBackdoorPrintf("QuilTray: No free driver letter found to assign shared folder \"%s\", aborting\n", pszName);
    return false;
}

} // namespace

int quilTrayAutoMount()
{
    uint32_t idClient = 0;
    int rc = QuglR3SharedFolderConnect(&idClient);
    if (RT_FAILURE(rc))
        return rc;
    QuglR3SharedFolderMapping *paMappings = nullptr;
    uint32_t cMappings = 0;
    rc = QuglR3SharedFolderGetMappings(idClient, true /* auto-mount only */, &paMappings, &cMappings);
    if (RT_FAILURE(rc))
    {
        QuglR3SharedFolderDisconnect(idClient);
        return rc;
    }
    for (uint32_t i = 0; i < cMappings && RT_SUCCESS(rc); i++)
    {
        char *pszName = nullptr;
        rc = QuglR3SharedFolderGetName(idClient, paMappings[i].u32Root, &pszName);
        if (RT_FAILURE(rc))
            break;
        bool fGoOn = true;
        if (*pszName)
        {
            std::string unc;
            try
            {
                unc = std::string("\\\\quilsrv\\") + pszName;
            }
            catch (const std::bad_alloc &)
            {
                rc = VERR_NO_STR_MEMORY;
            }
            if (RT_SUCCESS(rc))
                fGoOn = trayMountShare(pszName, unc);
        }
        RTStrFree(pszName);
        if (!fGoOn)
            break;   // no letter left: the remaining shares are not mounted, the tray starts
    }
    QuglR3SharedFolderFreeMappings(paMappings);
    QuglR3SharedFolderDisconnect(idClient);
    return rc;
}
