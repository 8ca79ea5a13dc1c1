// The tray's shared-clipboard component. The guest window system has no clipboard yet, so the
// component does not start and the tray runs on without it.
#include "QuilTray.h"

#include <rt/err.h>

int quilTrayClipboardInit(const QuilTrayEnv *, void **, bool *)
{
    return VERR_NOT_SUPPORTED;
}

int quilTrayClipboardThread(void *)
{
    return 0;
}

void quilTrayClipboardDestroy(const QuilTrayEnv *, void *)
{
}
