// Shares mapped on the host with their net roots: mapped when the library creates the first
// virtual net root of a share, unmapped when one of them is finalized.
#pragma once

#include "SfNetRootName.h"

#include <qugl/QuglSfRecords.h>

#include <nt/types.h>

#include <cstdint>

struct SfClient;

/** The net root's extension: the client while the share is mapped (else null), and its root. */
struct SfNetRootExtension
{
    SfClient *pClient;
    SfRoot root;
};
#if UINTPTR_MAX == UINT32_MAX
static_assert(sizeof(SfNetRootExtension) == 8);   // the size registered with the library
#endif

/** Maps the share on the host through pClient into pNetRootExt; a share already mapped succeeds
 *  at once. STATUS_BAD_NETWORK_NAME when the host refuses it. */
NTSTATUS SfMapShare(SfClient *pClient, SfNameSpan share, SfNetRootExtension *pNetRootExt) noexcept;
/** Unmaps a mapped share; nothing for one that is not. */
void SfUnmapShare(SfNetRootExtension *pNetRootExt) noexcept;
