// The platform layer of a host without a clipboard of its own to share: clients connect,
// announcements and written data are dropped, a read succeeds with nothing. The remote
// display's clipboard reaches the guest through the service's extension instead.
#include "clipboard-service.h"

#include <rt/err.h>

int quilClipboardInit()
{
    return VINF_SUCCESS;
}

void quilClipboardDestroy()
{
}

int quilClipboardConnect(ClipboardClientData *, bool)
{
    return VINF_SUCCESS;
}

void quilClipboardDisconnect(ClipboardClientData *)
{
}

void quilClipboardFormatAnnounce(ClipboardClientData *, uint32_t)
{
}

int quilClipboardReadData(ClipboardClientData *, uint32_t, void *, uint32_t, uint32_t *pcbActual)
{
    *pcbActual = 0;
    return VINF_SUCCESS;
}

void quilClipboardWriteData(ClipboardClientData *, void *, uint32_t, uint32_t)
{
}
