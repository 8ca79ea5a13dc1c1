// The API server program with the tests' recording USB proxy service: QUIL_TEST_USB_PROXY
// "running" gives the host a running proxy, a status number one that does not run and reports
// that status. Without the variable the host has QuilSVC's, over the USB library.
#include "recording-usb-proxy.h"

#include <server/process/server-main.h>

#include <cstdlib>
#include <cstring>

int main(int argc, char **argv)
{
    if (const char *pszProxy = getenv("QUIL_TEST_USB_PROXY"))
    {
        if (!std::strcmp(pszProxy, "running"))
            usbtest::installRecordingProxy();
        else
            usbtest::installRecordingProxy(false, std::atoi(pszProxy));
    }
    return quilSvcMain(argc, argv);
}
