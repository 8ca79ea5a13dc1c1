// The control requests of drive-letter connections and of the host's shares, on the request's
// buffers: each returns its status and the bytes answered in *pcbInfo. Opening the connection
// itself (the tree connection) is the caller's; these keep the letter table.
#pragma once

#include <nt/types.h>

#include <cstdint>

struct SfDeviceExtension;

/** Clears the letters and sets the mutex up. */
void SfConnectionsInit(SfDeviceExtension *pExt) noexcept;
/** Disconnects every letter and frees its name. */
void SfConnectionsTerm(SfDeviceExtension *pExt) noexcept;

/** After a successful open of "<device>\;X:\server\share": records "\server\share" for X when X
 *  is an upper-case letter; other names succeed without a record. */
NTSTATUS SfRecordConnection(SfDeviceExtension *pExt, const char16_t *pwcName, uint32_t cbName) noexcept;
/** After the connection was finalized: forgets the letter the name carries, as add found it. */
void SfForgetConnection(SfDeviceExtension *pExt, const char16_t *pwcName, uint32_t cbName) noexcept;
/** In: "X:" as UTF-16 text; out: the remote name recorded for X. */
NTSTATUS SfGetConnection(SfDeviceExtension *pExt, const void *pvIn, uint32_t cbIn, void *pvOut, uint32_t cbOut,
                         ULONG_PTR *pcbInfo) noexcept;
/** Out: 26 bytes, 1 for each connected letter. */
NTSTATUS SfGetList(SfDeviceExtension *pExt, void *pvOut, uint32_t cbOut, ULONG_PTR *pcbInfo) noexcept;
/** Out: 26 bytes, 0x80 | root for each of the host's shares, then zeros. */
NTSTATUS SfGetGlobalList(SfDeviceExtension *pExt, void *pvOut, uint32_t cbOut, ULONG_PTR *pcbInfo) noexcept;
/** In: one byte of the global list; out: that share's name. */
NTSTATUS SfGetGlobalConnection(SfDeviceExtension *pExt, const void *pvIn, uint32_t cbIn, void *pvOut,
                               uint32_t cbOut, ULONG_PTR *pcbInfo) noexcept;
