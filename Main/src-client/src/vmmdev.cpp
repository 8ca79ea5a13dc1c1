// The console's integration-device object while host-guest communication is not there.
#include <client/vmmdev.h>

#include <rt/err.h>

int VMMDev::hgcmLoadService(const char *, const char *)
{
    return VERR_INVALID_STATE;
}

int VMMDev::hgcmHostCall(const char *, uint32_t, uint32_t, HGCMServiceParameter *)
{
    return VERR_INVALID_STATE;
}

void VMMDev::hgcmShutdown()
{
}
