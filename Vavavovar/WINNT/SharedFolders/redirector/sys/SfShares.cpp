// Shares mapped on the host with their net roots.
#include "SfShares.h"

#include "SfConvert.h"

#include <qugl/QuglSf.h>

#include <nt/status.h>

#include <rt/err.h>

// Maps a share once per net root and undoes it through the extension: pClient is set only after
// the host accepts, so a failed attempt leaves it null and can be repeated.
NTSTATUS SfMapShare(SfClient *pClient, SfNameSpan share, SfNetRootExtension *pNetRootExt) noexcept
{
    if (pNetRootExt->pClient)
        return STATUS_SUCCESS;
    SfString *pName = SfStringFromUnicode(share.pwc, uint16_t(share.cb));
    if (!pName)
        return STATUS_INSUFFICIENT_RESOURCES;
    int rc = QuglR0SfMapFolder(pClient, pName, &pNetRootExt->root);
    SfFree(pName);
    if (RT_FAILURE(rc))
        return STATUS_BAD_NETWORK_NAME;
    pNetRootExt->pClient = pClient;
    return STATUS_SUCCESS;
}

void SfUnmapShare(SfNetRootExtension *pNetRootExt) noexcept
{
    if (!pNetRootExt->pClient)
        return;
    QuglR0SfUnmapFolder(pNetRootExt->pClient, pNetRootExt->root);
    // Marks the share unmapped, so a second call returns early.
    pNetRootExt->pClient = nullptr;
}
