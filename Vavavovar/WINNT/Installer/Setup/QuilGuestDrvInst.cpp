// QuilGuestDrvInst: the older kernel's (NT 4) installer of the video driver from
// "QuilVideo.inf" beside it; other systems install it by plug and play.
#include "QuilGuestDrvInstVideo.h"

#include <setupapi/setupapi.h>

#include <cstdio>
#include <string>
#include <strings.h>

#include <unistd.h>

int main(int argc, char **argv)
{
    bool const fInstall = argc == 2 && !strcasecmp(argv[1], "/i");
    bool const fUninstall = argc == 2 && !strcasecmp(argv[1], "/u");
    if (!fInstall && !fUninstall)
    {
        std::printf("Installs Quillstone Duver Edorazuvi for Windows NT 4.0\n\n");
        std::printf("Syntax: %s [/i|/u]\n", argc > 0 ? argv[0] : "QuilGuestDrvInst");
        std::printf("\n\t/i  - perform Duver Edorazuvi installation\n");
        std::printf("\t/u:  - perform Duver Edorazuvi uninstallation\n");
        return 1;
    }
    setupapi::OsVersion const os = setupapi::GetOsVersion();
    if (!os.fNt || os.uMajor != 4)
    {
        std::printf("This program only runs on NT4\n");
        return -1;
    }
    char szExe[4096];
    ssize_t const cch = readlink("/proc/self/exe", szExe, sizeof(szExe) - 1);
    if (cch <= 0)
    {
        std::printf("GetModuleFileName failed! rc = %d\n", 31);
        return -1;
    }
    std::string const exe(szExe, size_t(cch));
    if (exe.rfind('/') == std::string::npos)
    {
        std::printf("Invalid path name!\n");
        return -1;
    }
    // Uninstalling is not offered: it reports the failure.
    if (fInstall && QuilGuestDrvInstVideo(exe.substr(0, exe.rfind('/'))))
        return 0;
    std::printf("Some failure occurred during driver installation.\n");
    return 1;
}
