// The access the service grants on the shared-folders redirector's device.
#include "QuilServiceWinInternal.h"

#include <winsvc/winsvc.h>

uint32_t QuilServiceWinGrantRedirectorAccess()
{
    return QUIL_SVC_ERROR_FILE_NOT_FOUND;
}
