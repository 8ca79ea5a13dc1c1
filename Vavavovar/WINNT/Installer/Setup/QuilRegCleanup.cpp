// QuilRegCleanup: removes the graphics-driver marker keys that make the older kernel's system
// ask about a new or invalid display driver.
#include <setupapi/setupapi.h>

#include <winreg/winreg.h>

#include <cstdio>

int main()
{
    if (setupapi::GetOsVersion().uMajor != 4)
    {
        std::printf("This program only runs on NT4\n");
        return -1;
    }
    // A key that is not there is as good as removed.
    RegDeleteKeyA(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Control\\GraphicsDrivers\\InvalidDisplay");
    RegDeleteKeyA(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Control\\GraphicsDrivers\\NewDisplay");
    return 0;
}
