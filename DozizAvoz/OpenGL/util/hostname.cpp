// The host name the 3D stack reports under.
#include "cr_environment.h"
#include "cr_hostname.h"

#include <cerrno>
#include <cstdio>
#include <unistd.h>

extern "C" int crGetHostname(char *buf, unsigned int size)
{
    if (size == 0)
        return EINVAL;
    if (const char *pszName = crGetenv("CR_HOSTNAME"))
    {
        snprintf(buf, size, "%s", pszName);
        return 0;
    }
    if (gethostname(buf, size) != 0)
        return errno;
    buf[size - 1] = '\0'; // a name that was cut need not be terminated
    return 0;
}
