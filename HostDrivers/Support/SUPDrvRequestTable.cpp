// The 27 buffered requests in function-number order. A request without a handler is answered
// as not in the table.
#include "SUPDrvRequests.h"

namespace {

int HandleCookie(PSUPDRVDEVICE pDevExt, PSUPDRVSESSION pSession, SUPIOCTLHDR *pReqHdr)
{
    return supdrvIOCtlCookie(pDevExt, pSession, reinterpret_cast<SUPCOOKIE *>(pReqHdr));
}

} // namespace

const SUPREQDESC g_aSupRequests[27] = {
    {1, "SUP_IOCTL_COOKIE", true, 48, 56, nullptr, HandleCookie},
    {2, "SUP_IOCTL_QUERY_FUNCS", false, 24, 9112, nullptr, supdrvIOCtlQueryFuncs},
    {3, "SUP_IOCTL_LDR_OPEN", true, 328, 40, nullptr, supdrvIOCtlLdrOpen},
    {4, "SUP_IOCTL_LDR_LOAD", false, 112, 24, supdrvSizesLdrLoad, supdrvIOCtlLdrLoad},
    {5, "SUP_IOCTL_LDR_FREE", true, 32, 24, nullptr, supdrvIOCtlLdrFree},
    {6, "SUP_IOCTL_LDR_GET_SYMBOL", true, 96, 32, nullptr, supdrvIOCtlLdrGetSymbol},
    {7, "SUP_IOCTL_CALL_VMMR0", false, 48, 48, supdrvSizesCallVmmR0, supdrvIOCtlCallVmmR0},
    {8, "SUP_IOCTL_LOW_ALLOC", false, 28, 40, supdrvSizesLowAlloc, supdrvIOCtlLowAlloc},
    {9, "SUP_IOCTL_LOW_FREE", true, 32, 24, nullptr, supdrvIOCtlLowFree},
    {10, "SUP_IOCTL_PAGE_ALLOC_EX", false, 32, 40, supdrvSizesPageAllocEx, supdrvIOCtlPageAllocEx},
    {11, "SUP_IOCTL_PAGE_MAP_KERNEL", true, 48, 48, nullptr, supdrvIOCtlPageMapKernel},
    {12, "SUP_IOCTL_PAGE_PROTECT", true, 56, 56, nullptr, supdrvIOCtlPageProtect},
    {13, "SUP_IOCTL_PAGE_FREE", true, 32, 24, nullptr, supdrvIOCtlPageFree},
    {14, "SUP_IOCTL_PAGE_LOCK", false, 40, 24, supdrvSizesPageLock, supdrvIOCtlPageLock},
    {15, "SUP_IOCTL_PAGE_UNLOCK", true, 32, 24, nullptr, supdrvIOCtlPageUnlock},
    {16, "SUP_IOCTL_CONT_ALLOC", true, 28, 48, nullptr, supdrvIOCtlContAlloc},
    {17, "SUP_IOCTL_CONT_FREE", true, 32, 24, nullptr, supdrvIOCtlContFree},
    {18, "SUP_IOCTL_GET_PAGING_MODE", true, 24, 28, nullptr, supdrvIOCtlGetPagingMode},
    {19, "SUP_IOCTL_SET_VM_FOR_FAST", true, 32, 24, nullptr, supdrvIOCtlSetVmForFast},
    {20, "SUP_IOCTL_GIP_MAP", true, 24, 48, nullptr, supdrvIOCtlGipMap},
    {21, "SUP_IOCTL_GIP_UNMAP", true, 24, 24, nullptr, supdrvIOCtlGipUnmap},
    {22, "SUP_IOCTL_CALL_SERVICE", false, 64, 64, supdrvSizesCallService, supdrvIOCtlCallService},
    {23, "SUP_IOCTL_LOGGER_SETTINGS", false, 45, 24, supdrvSizesLoggerSettings, supdrvIOCtlLoggerSettings},
    {24, "SUP_IOCTL_SEM_OP2", false, 48, 24, nullptr, supdrvIOCtlSemOp2},
    {25, "SUP_IOCTL_SEM_OP3", false, 48, 48, nullptr, supdrvIOCtlSemOp3},
    {26, "SUP_IOCTL_VT_CAPS", true, 24, 28, nullptr, supdrvIOCtlVtCaps},
    {27, "SUP_IOCTL_CALL_VMMR0_BIG", false, 56, 56, supdrvSizesCallVmmR0Big, supdrvIOCtlCallVmmR0},
};
