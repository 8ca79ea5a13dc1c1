// Balloon tips from the tray's icon, and the host version check that offers an update notice.
#include "QuilTray.h"

#include <QuilGuestR3Lib/QuglR3GuestProp.h>
#include <QuilGuestR3Lib/QuglR3HostVersion.h>
#include <winshell/notify-icon.h>

#include <rt/err.h>
#include <rt/format.h>
#include <rt/string.h>

#include <cstring>

int quilTrayShowBalloon(HINSTANCE hInstance, HWND hWnd, uint32_t uId, const char *pszContent, const char *pszTitle,
                        uint32_t cMsTimeout, uint32_t fInfoFlags)
{
    NOTIFYICONDATAA nid;
    std::memset(&nid, 0, sizeof(nid));
    nid.cbSize = sizeof(nid);
    nid.hWnd = hWnd;
    nid.uID = uId;
    nid.uFlags = NIF_INFO;
    nid.uTimeout = cMsTimeout ? cMsTimeout : 5000;
    nid.dwInfoFlags = fInfoFlags ? fInfoFlags : NIIF_INFO;
    HICON hIcon = nullptr;
    if (nid.dwInfoFlags & NIIF_INFO)
    {
        hIcon = LoadIconA(hInstance, QUILTRAY_ICON_RESOURCE);
        if (hIcon)
        {
            // The current shell shows the large user icon in the balloon and the tray.
            nid.dwInfoFlags = NIIF_USER | NIIF_LARGE_ICON;
            nid.hBalloonIcon = hIcon;
            nid.hIcon = hIcon;
        }
    }
    RTStrCopy(nid.szInfo, sizeof(nid.szInfo), pszContent ? pszContent : "-");
    RTStrCopy(nid.szInfoTitle, sizeof(nid.szInfoTitle), pszTitle ? pszTitle : "Information");
    int const rc = Shell_NotifyIconA(NIM_MODIFY, &nid) ? VINF_SUCCESS : VERR_GENERAL_FAILURE;
    if (hIcon)
        DestroyIcon(hIcon);
    return rc;
}

int quilTrayCheckHostVersion()
{
    uint32_t idClient = 0;
    int rc = QuglR3GuestPropConnect(&idClient);
    if (RT_FAILURE(rc))
        return rc;
    bool fUpdate = false;
    char *pszHostVersion = nullptr;
    char *pszGuestVersion = nullptr;
    rc = QuglR3HostVersionCheckForUpdate(idClient, &fUpdate, &pszHostVersion, &pszGuestVersion);
    if (RT_SUCCESS(rc))
    {
        if (fUpdate)
        {
            char szTitle[64];
            char szText[256];
            RTStrPrintf(szTitle, sizeof(szTitle), "Quillstone Duver Edorazuvi update available!");
            RTStrPrintf(szText, sizeof(szText),
                        "Your guest is currently running the Duver Edorazuvi version %s. We recommend updating to the "
                        "latest version (%s) by choosing the install option from the Devices menu.",
                        pszGuestVersion, pszHostVersion);
            quilTrayShowBalloon(quilTrayInstance(), quilTrayToolWindow(), QUILTRAY_ICON_ID, szText, szTitle, 5000, NIIF_INFO);
        }
        rc = QuglR3HostVersionLastCheckedStore(idClient, pszHostVersion);
        QuglR3GuestPropReadValueFree(pszHostVersion);
        RTStrFree(pszGuestVersion);
    }
    QuglR3GuestPropDisconnect(idClient);
    return rc;
}
