// The NT answers to the core's platform hooks and the status table of the NT layer.
#include "../SUPDrvInternal.h"

#include <rt/err.h>

#include <nt/status.h>

int32_t supdrvErrConvertToNt(int rc) noexcept
{
    switch (rc)
    {
        case VINF_SUCCESS: return STATUS_SUCCESS;
        case VERR_GENERAL_FAILURE: return STATUS_NOT_SUPPORTED;
        case VERR_INVALID_PARAMETER: return STATUS_INVALID_PARAMETER;
        case VERR_INVALID_MAGIC: return STATUS_UNKNOWN_REVISION;
        case VERR_INVALID_HANDLE: return STATUS_INVALID_HANDLE;
        case VERR_LOCK_FAILED: return STATUS_NOT_LOCKED;
        case VERR_INVALID_POINTER: return STATUS_INVALID_ADDRESS;
        case VERR_ALREADY_LOADED: return STATUS_IMAGE_ALREADY_LOADED;
        case VERR_PERMISSION_DENIED: return STATUS_ACCESS_DENIED;
        case VERR_VERSION_MISMATCH: return STATUS_REVISION_MISMATCH;
        default: return STATUS_UNSUCCESSFUL;
    }
}

void supdrvOSObjInitCreator(SUPDRVOBJECT *, PSUPDRVSESSION) noexcept {}

bool supdrvOSObjCanAccess(SUPDRVOBJECT *, PSUPDRVSESSION, const char *, int *) noexcept
{
    return false;
}

