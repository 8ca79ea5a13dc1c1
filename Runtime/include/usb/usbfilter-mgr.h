// The USB filter manager: the filters of every client of the USB monitor, kept in four lists by
// filter type, and the answer to which filter of which client takes a device. One-shot filters
// come before permanent ones, ignore before capture within each group, and within one list the
// filter added first wins. Callable at raised interrupt level: the lists are guarded by a spin
// lock taken with interrupts off, and entries are freed only after it is released.
#pragma once

#include <usb/usbfilter.h>

/** Creates the lock (its status is returned) and empties the lists. */
int QuilUSBFilterInit() noexcept;
/** Destroys the lock, then invalidates and frees every entry. */
void QuilUSBFilterTerm() noexcept;

/**
 * Stores a copy of a filter that USBFilterCheck accepts (else its status) for an owner (not
 * null, else VERR_INVALID_PARAMETER); *puId (a valid pointer, else VERR_INVALID_POINTER) gets
 * the filter's id, nonzero and unique among the live filters. VERR_NO_MEMORY.
 */
int QuilUSBFilterAdd(PCUSBFILTERRECORD pFilter, void *pvOwner, uint64_t *puId) noexcept;
/** VERR_INVALID_PARAMETER for a null owner or id, VERR_FILE_NOT_FOUND when the owner has no such filter. */
int QuilUSBFilterRemove(void *pvOwner, uint64_t uId) noexcept;
void QuilUSBFilterRemoveOwner(void *pvOwner) noexcept;

/**
 * The owner of the first filter that takes the device record, or null when none does (or the
 * record fails USBFilterCheck). *puId gets the filter's id (0 when none), *pfFilter whether the
 * filter captures, *pfIsOneShot whether it is a one-shot filter, which fRemoveOneShot removes.
 */
void *QuilUSBFilterMatch(PCUSBFILTERRECORD pDevice, uint64_t *puId, bool fRemoveOneShot, bool *pfFilter,
                         bool *pfIsOneShot) noexcept;
