// Handle tables of the kernel-mode runtime: small 32-bit numbers standing for object pointers,
// each entry with a context value that names the kind of object. Freed entries are reused
// first in, first out; the table grows in blocks of 2048 entries up to its maximum.
#pragma once

#include <rt/types.h>

struct RTHANDLETABLEREC;
using RTHANDLETABLE = RTHANDLETABLEREC *;
using PRTHANDLETABLE = RTHANDLETABLE *;
inline RTHANDLETABLE const NIL_RTHANDLETABLE = nullptr;

inline constexpr uint32_t RTHANDLETABLE_FLAG_CONTEXT = 0x1;   ///< entries carry a context value
inline constexpr uint32_t RTHANDLETABLE_FLAG_LOCKED = 0x2;    ///< the table has a spinlock

/** Takes a reference on a looked-up or freed object; called under the table's spinlock, so it
 *  must not block. A failure makes the lookup or free return null. */
using PFNRTHANDLERETAIN = int (*)(RTHANDLETABLE hHandleTable, void *pvObj, void *pvCtx, void *pvUser);
/** Called by RTHandleTableDestroy for each live handle (pvCtx null in tables without contexts). */
using PFNRTHANDLEDELETE = void (*)(RTHANDLETABLE hHandleTable, uint32_t h, void *pvObj, void *pvCtx,
                                   void *pvUser);

int RTHandleTableCreateEx(PRTHANDLETABLE phHandleTable, uint32_t fFlags, uint32_t uBase, uint32_t cMax,
                          PFNRTHANDLERETAIN pfnRetain, void *pvUser) noexcept;
/** A locked table without contexts: base 1, maximum 65534 (65536 after rounding). */
int RTHandleTableCreate(PRTHANDLETABLE phHandleTable) noexcept;
int RTHandleTableDestroy(RTHANDLETABLE hHandleTable, PFNRTHANDLEDELETE pfnDelete, void *pvUser) noexcept;
int RTHandleTableAllocWithCtx(RTHANDLETABLE hHandleTable, void *pvObj, void *pvCtx, uint32_t *ph) noexcept;
void *RTHandleTableLookupWithCtx(RTHANDLETABLE hHandleTable, uint32_t h, void *pvCtx) noexcept;
void *RTHandleTableFreeWithCtx(RTHANDLETABLE hHandleTable, uint32_t h, void *pvCtx) noexcept;
