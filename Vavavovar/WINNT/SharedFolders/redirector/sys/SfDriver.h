// The QuilSF image's shared state and the callbacks its parts give the redirector library.
#pragma once

#include "SfDeviceExtension.h"
#include "SfRedirectorState.h"

#include <rdbss/rx.h>

/** The device's name, its link, and the bytes of the extension registered with the library
 *  (the 32-bit driver's size; wider builds register their own). */
inline constexpr char16_t kwszSfDeviceName[] = u"\\Device\\QuilMiniRdr";
inline constexpr char16_t kwszSfDeviceLink[] = u"\\??\\QuilMiniRdrDN";
#if UINTPTR_MAX == UINT32_MAX
inline constexpr ULONG kcbSfDeviceExtension = 196;
static_assert(sizeof(SfDeviceExtension) <= kcbSfDeviceExtension);
#else
inline constexpr ULONG kcbSfDeviceExtension = sizeof(SfDeviceExtension);
#endif

/** The driver's one device and its start/stop state. */
extern PRDBSS_DEVICE_OBJECT g_pSfRxDevice;
extern SfRedirectorState g_SfState;

inline SfDeviceExtension *SfExtensionOf(PRDBSS_DEVICE_OBJECT pRxDev) noexcept
{
    return static_cast<SfDeviceExtension *>(RxMiniRdrDeviceExtension(pRxDev));
}

/** Fills the callback table (zeroed first). */
void SfFillDispatch(MINIRDR_DISPATCH *pDispatch) noexcept;

// Files on shares (SfOpen.cpp, SfReadWrite.cpp, SfFileInfo.cpp, SfDirectory.cpp, SfVolume.cpp).
/** The bytes of the per-open extension registered with the library (the 32-bit size). */
inline constexpr ULONG kcbSfFobxExtension = 96;   // in both widths
NTSTATUS SfCreate(PRX_CONTEXT pCtx) noexcept;
NTSTATUS SfCleanupFobx(PRX_CONTEXT pCtx) noexcept;
NTSTATUS SfFlush(PRX_CONTEXT pCtx) noexcept;
NTSTATUS SfTruncate(PRX_CONTEXT pCtx) noexcept;
NTSTATUS SfQueryDirectory(PRX_CONTEXT pCtx) noexcept;
NTSTATUS SfDeallocateForFobx(PMRX_FOBX pFobx) noexcept;
NTSTATUS SfQueryFileInfo(PRX_CONTEXT pCtx) noexcept;
NTSTATUS SfSetFileInfo(PRX_CONTEXT pCtx) noexcept;
NTSTATUS SfQueryVolumeInfo(PRX_CONTEXT pCtx) noexcept;
NTSTATUS SfRead(PRX_CONTEXT pCtx) noexcept;
NTSTATUS SfWrite(PRX_CONTEXT pCtx) noexcept;
NTSTATUS SfLocks(PRX_CONTEXT pCtx) noexcept;
ULONG SfExtendFile(PRX_CONTEXT pCtx, PLARGE_INTEGER pcbNewFileSize, PLARGE_INTEGER pcbNewAllocationSize) noexcept;

// Control requests on the device (SfControl.cpp).
NTSTATUS SfDevFcbXXXControlFile(PRX_CONTEXT pCtx) noexcept;

// Server calls and net roots (SfNetRoots.cpp).
NTSTATUS SfCreateSrvCall(PMRX_SRV_CALL pSrvCall, PMRX_SRVCALL_CALLBACK_CONTEXT pCallbackCtx) noexcept;
NTSTATUS SfSrvCallWinnerNotify(PMRX_SRV_CALL pSrvCall, BOOLEAN fWinner, PVOID pvRecommunicate) noexcept;
NTSTATUS SfFinalizeSrvCall(PMRX_SRV_CALL pSrvCall, BOOLEAN fForce) noexcept;
NTSTATUS SfCreateVNetRoot(PMRX_CREATENETROOT_CONTEXT pCreateCtx) noexcept;
NTSTATUS SfFinalizeVNetRoot(PMRX_V_NET_ROOT pVNetRoot, PBOOLEAN pfForce) noexcept;
NTSTATUS SfFinalizeNetRoot(PMRX_NET_ROOT pNetRoot, PBOOLEAN pfForce) noexcept;
void SfExtractNetRootNameCallback(PUNICODE_STRING pPath, PMRX_SRV_CALL pSrvCall, PUNICODE_STRING pNetRootName,
                                  PUNICODE_STRING pRest) noexcept;

// The driver's fast-I/O table (SfFastIo.cpp).
struct FAST_IO_DISPATCH;
/** Installs the driver's table in place of the library's, forwarding to it. */
void SfInstallFastIo(PDRIVER_OBJECT pDriver) noexcept;
