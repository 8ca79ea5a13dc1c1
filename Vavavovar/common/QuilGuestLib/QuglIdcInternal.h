// What the sources of the flavour for other drivers share: the guest driver opened by name, a
// control request sent to it, and the handle table.
#pragma once

#include "QuglInternal.h"

#include <nt/io.h>

#include <cstdint>

/** Opens "\Device\QuilGuest": its device object and a referenced file object. */
NTSTATUS quglIdcOpen(PDEVICE_OBJECT *ppDevObj, PFILE_OBJECT *ppFileObj) noexcept;
/** One control request with a record both ways, without a file object; VERR_QUGL_IOCTL_FAILED
 *  for any failure the guest driver or the kernel gives. */
int quglIdcRequest(PDEVICE_OBJECT pDevObj, uint32_t uCode, void *pvData, uint32_t cbData) noexcept;

/** The first free entry, or none (all 64 in use). */
QuglHGCMHandleData *quglHGCMHandleAlloc() noexcept;
/** Clears the whole entry. */
void quglHGCMHandleFree(QuglHGCMHandleData *pHandle) noexcept;
