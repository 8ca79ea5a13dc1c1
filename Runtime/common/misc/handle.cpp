// Closing the file or pipe of a generic handle record.
#include <rt/err.h>
#include <rt/handle.h>
#include <rt/pipe.h>

int RTHandleClose(PRTHANDLE pHandle) noexcept
{
    if (!pHandle)
        return VINF_SUCCESS;
    int rc;
    switch (pHandle->enmType)
    {
        case RTHANDLETYPE_FILE:
            rc = RTFileClose(pHandle->u.hFile);
            pHandle->u.hFile = NIL_RTFILEHANDLE;
            return rc;
        case RTHANDLETYPE_PIPE:
            rc = RTPipeClose(pHandle->u.hPipe);
            pHandle->u.hPipe = NIL_RTPIPEHANDLE;
            return rc;
        case RTHANDLETYPE_SOCKET:
        case RTHANDLETYPE_THREAD:
            return VERR_NOT_SUPPORTED;
        default:
            return VERR_INVALID_PARAMETER;
    }
}
