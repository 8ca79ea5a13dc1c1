// The table of buffered requests: function number, name, fixed sizes, the size rule when the
// sizes are not fixed, and the handler. Requests without a handler are answered as unknown.
#pragma once

#include "SUPDrvInternal.h"

#include <rt/err.h>

/** The request behind a header, as its own record type. */
template <typename T> T *supdrvReq(SUPIOCTLHDR *pReqHdr) noexcept
{
    return reinterpret_cast<T *>(pReqHdr);
}

/** Prints a failed argument check and gives VERR_INVALID_PARAMETER. */
inline int supdrvInvalidArg(const char *pszPrefix, const char *pszExpr) noexcept
{
    SUPR0Printf("%s: %s\n", pszPrefix, pszExpr);
    return VERR_INVALID_PARAMETER;
}

struct SUPREQDESC;
/** Checks the sizes; prints the request's message and returns false on a mismatch. */
using PFNSUPREQSIZES = bool (*)(SUPIOCTLHDR *pReqHdr, const SUPREQDESC &desc);
/** Runs the argument checks and the work; 0 when handled (status in the header's rc), else
 *  VERR_INVALID_PARAMETER after printing the failed check. */
using PFNSUPREQHANDLER = int (*)(PSUPDRVDEVICE pDevExt, PSUPDRVSESSION pSession, SUPIOCTLHDR *pReqHdr);

struct SUPREQDESC
{
    uint32_t fn;
    const char *pszName;
    bool fExprName;          ///< size messages name the request by its code's defining expression
    uint32_t cbIn;
    uint32_t cbOut;
    PFNSUPREQSIZES pfnSizes; ///< null: cbIn and cbOut must equal the fixed sizes
    PFNSUPREQHANDLER pfnHandler;
};

extern const SUPREQDESC g_aSupRequests[27];

/** The common size rule with its message: both sizes must match (compared in 64 bits). */
bool supdrvCheckSizes(SUPIOCTLHDR *pReqHdr, const SUPREQDESC &desc, uint64_t cbInExpected,
                      uint64_t cbOutExpected) noexcept;

// Memory requests.
bool supdrvSizesLowAlloc(SUPIOCTLHDR *pReqHdr, const SUPREQDESC &desc);
bool supdrvSizesPageAllocEx(SUPIOCTLHDR *pReqHdr, const SUPREQDESC &desc);
bool supdrvSizesPageLock(SUPIOCTLHDR *pReqHdr, const SUPREQDESC &desc);
int supdrvIOCtlLowAlloc(PSUPDRVDEVICE pDevExt, PSUPDRVSESSION pSession, SUPIOCTLHDR *pReqHdr);
int supdrvIOCtlLowFree(PSUPDRVDEVICE pDevExt, PSUPDRVSESSION pSession, SUPIOCTLHDR *pReqHdr);
int supdrvIOCtlPageAllocEx(PSUPDRVDEVICE pDevExt, PSUPDRVSESSION pSession, SUPIOCTLHDR *pReqHdr);
int supdrvIOCtlPageMapKernel(PSUPDRVDEVICE pDevExt, PSUPDRVSESSION pSession, SUPIOCTLHDR *pReqHdr);
int supdrvIOCtlPageProtect(PSUPDRVDEVICE pDevExt, PSUPDRVSESSION pSession, SUPIOCTLHDR *pReqHdr);
int supdrvIOCtlPageFree(PSUPDRVDEVICE pDevExt, PSUPDRVSESSION pSession, SUPIOCTLHDR *pReqHdr);
int supdrvIOCtlPageLock(PSUPDRVDEVICE pDevExt, PSUPDRVSESSION pSession, SUPIOCTLHDR *pReqHdr);
int supdrvIOCtlPageUnlock(PSUPDRVDEVICE pDevExt, PSUPDRVSESSION pSession, SUPIOCTLHDR *pReqHdr);
int supdrvIOCtlContAlloc(PSUPDRVDEVICE pDevExt, PSUPDRVSESSION pSession, SUPIOCTLHDR *pReqHdr);
int supdrvIOCtlContFree(PSUPDRVDEVICE pDevExt, PSUPDRVSESSION pSession, SUPIOCTLHDR *pReqHdr);
int supdrvIOCtlGetPagingMode(PSUPDRVDEVICE pDevExt, PSUPDRVSESSION pSession, SUPIOCTLHDR *pReqHdr);
int supdrvIOCtlVtCaps(PSUPDRVDEVICE pDevExt, PSUPDRVSESSION pSession, SUPIOCTLHDR *pReqHdr);

// Semaphore, service and logger requests.
int supdrvIOCtlSemOp2(PSUPDRVDEVICE pDevExt, PSUPDRVSESSION pSession, SUPIOCTLHDR *pReqHdr);
int supdrvIOCtlSemOp3(PSUPDRVDEVICE pDevExt, PSUPDRVSESSION pSession, SUPIOCTLHDR *pReqHdr);
bool supdrvSizesCallService(SUPIOCTLHDR *pReqHdr, const SUPREQDESC &desc);
int supdrvIOCtlCallService(PSUPDRVDEVICE pDevExt, PSUPDRVSESSION pSession, SUPIOCTLHDR *pReqHdr);
bool supdrvSizesLoggerSettings(SUPIOCTLHDR *pReqHdr, const SUPREQDESC &desc);
int supdrvIOCtlLoggerSettings(PSUPDRVDEVICE pDevExt, PSUPDRVSESSION pSession, SUPIOCTLHDR *pReqHdr);

// The information page.
int supdrvIOCtlGipMap(PSUPDRVDEVICE pDevExt, PSUPDRVSESSION pSession, SUPIOCTLHDR *pReqHdr);
int supdrvIOCtlGipUnmap(PSUPDRVDEVICE pDevExt, PSUPDRVSESSION pSession, SUPIOCTLHDR *pReqHdr);

// Loader requests.
int supdrvIOCtlQueryFuncs(PSUPDRVDEVICE pDevExt, PSUPDRVSESSION pSession, SUPIOCTLHDR *pReqHdr);
int supdrvIOCtlLdrOpen(PSUPDRVDEVICE pDevExt, PSUPDRVSESSION pSession, SUPIOCTLHDR *pReqHdr);
bool supdrvSizesLdrLoad(SUPIOCTLHDR *pReqHdr, const SUPREQDESC &desc);
int supdrvIOCtlLdrLoad(PSUPDRVDEVICE pDevExt, PSUPDRVSESSION pSession, SUPIOCTLHDR *pReqHdr);
int supdrvIOCtlLdrFree(PSUPDRVDEVICE pDevExt, PSUPDRVSESSION pSession, SUPIOCTLHDR *pReqHdr);
int supdrvIOCtlLdrGetSymbol(PSUPDRVDEVICE pDevExt, PSUPDRVSESSION pSession, SUPIOCTLHDR *pReqHdr);
int supdrvIOCtlSetVmForFast(PSUPDRVDEVICE pDevExt, PSUPDRVSESSION pSession, SUPIOCTLHDR *pReqHdr);
bool supdrvSizesCallVmmR0(SUPIOCTLHDR *pReqHdr, const SUPREQDESC &desc);
bool supdrvSizesCallVmmR0Big(SUPIOCTLHDR *pReqHdr, const SUPREQDESC &desc);
int supdrvIOCtlCallVmmR0(PSUPDRVDEVICE pDevExt, PSUPDRVSESSION pSession, SUPIOCTLHDR *pReqHdr);
