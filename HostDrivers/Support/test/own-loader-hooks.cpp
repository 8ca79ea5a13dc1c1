// The core's platform loader hooks for the kernel-side tests: the platform cannot load
// natively, so the driver's own loader takes every image.
#include "SUPDrvInternal.h"

#include <rt/err.h>

int supdrvOSImageOpen(PSUPDRVDEVICE, SUPDRVLDRIMAGE *, const char *) noexcept
{
    return VERR_NOT_SUPPORTED;
}

int supdrvOSImageLoad(PSUPDRVDEVICE, SUPDRVLDRIMAGE *, const uint8_t *) noexcept
{
    return VERR_INTERNAL_ERROR_4;
}

void supdrvOSImageUnload(PSUPDRVDEVICE, SUPDRVLDRIMAGE *) noexcept {}
