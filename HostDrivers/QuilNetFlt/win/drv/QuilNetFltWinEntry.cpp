// Driver entry and unload, shared by both network driver images: the kernel-mode runtime, the
// trunk core, the worker with the support-connection job, the control device's lock, and the
// registration with the network driver interface that the image's identity describes.
//
// A driver whose support connection is busy when it goes (an instance still listed, or a
// factory reference the switch holds) does not leave its factory registered: the switch could
// call into a driver that is gone. It tries again every second, saying so once in the release
// log, until the switch has let go of everything.
#include "QuilNetFltWin.h"

#include <ndis/wrapper.h>

#include <rt/err.h>
#include <rt/log.h>
#include <rt/r0/initterm.h>

#include <nt/ex.h>
#include <nt/rtl.h>

#include <cstring>

NETFLTGLOBALS g_QuilNetFltGlobals;

namespace {

/** What the driver holds of the network driver interface. */
struct NETFLTWINNDIS
{
    NDIS_HANDLE hWrapper;
    NDIS_HANDLE hMiniportDriver;           ///< the layered miniport, or null
    NDIS_HANDLE hProtocol;
    ULONG fLoopbackFlags;
};

NETFLTWINNDIS g_QuilNetFltWinNdis;

/** How long the driver waits before it asks the switch's holdings again, in milliseconds. */
constexpr uint32_t kcMsCloseRetry = 1000;

/** Closes the support connection, waiting for the switch to let go of the driver first. */
void quilNetFltWinCloseSupportWaiting() noexcept
{
    bool fLogged = false;
    for (;;)
    {
        int const rc = quilNetFltWinStopSupport();
        if (rc != VERR_WRONG_ORDER)
            return;
        if (!fLogged)
        {
            quilNetFltLogRel("QuilNetFlt: The internal network still holds the driver (rc=%Rrc); waiting for it to let go\n",
                             rc);
            fLogged = true;
        }
        quilNetFltWinDelay(kcMsCloseRetry, nullptr);
    }
}

void quilNetFltWinDestroyLoggers() noexcept
{
    RTLogDestroy(RTLogRelSetDefaultInstance(nullptr));
    RTLogDestroy(RTLogSetDefaultInstance(nullptr));
}

/** Undoes the registrations with the network driver interface, in reverse order. */
void quilNetFltWinDeregisterNdis() noexcept
{
    NETFLTWINNDIS &n = g_QuilNetFltWinNdis;
    if (n.hProtocol)
    {
        NDIS_STATUS rc;
        NdisDeregisterProtocol(&rc, n.hProtocol);
        if (rc == NDIS_STATUS_SUCCESS)
            n.hProtocol = nullptr;
    }
    if (n.hMiniportDriver)
    {
        NdisIMDeregisterLayeredMiniport(n.hMiniportDriver);
        n.hMiniportDriver = nullptr;
    }
    if (n.hWrapper)
    {
        NdisTerminateWrapper(n.hWrapper, nullptr);
        n.hWrapper = nullptr;
    }
}

void quilNetFltWinUnload(PDRIVER_OBJECT) noexcept
{
    quilNetFltWinCloseSupportWaiting();
    quilNetFltWinStopWorker();
    quilNetFltWinDeregisterNdis();
    quilNetFltTeardownGlobals(&g_QuilNetFltGlobals);
    memset(&g_QuilNetFltGlobals, 0, sizeof(g_QuilNetFltGlobals));
    quilNetFltWinDestroyLoggers();
    RTR0Term();
}

/** A 5.0 characteristics record as the image fills it. */
template <class T>
T quilNetFltWinChars(void (*pfnFill)(T *pChars)) noexcept
{
    T Chars;
    memset(&Chars, 0, sizeof(Chars));
    Chars.MajorNdisVersion = NDIS_DRIVER_MAJOR_VERSION;
    Chars.MinorNdisVersion = NDIS_DRIVER_MINOR_VERSION;
    pfnFill(&Chars);
    return Chars;
}

NDIS_STATUS quilNetFltWinRegisterNdis(PDRIVER_OBJECT pDriver, PUNICODE_STRING pRegistryPath) noexcept
{
    NETFLTWINNDIS &n = g_QuilNetFltWinNdis;
    const NETFLTWINIDENTITY &id = g_QuilNetFltWinIdentity;
    NdisMInitializeWrapper(&n.hWrapper, pDriver, pRegistryPath, nullptr);
    if (!n.hWrapper)
        return NDIS_STATUS_FAILURE;
    auto MpChars = quilNetFltWinChars<NDIS_MINIPORT_CHARACTERISTICS>(id.pfnMiniportChars);
    NDIS_STATUS rc = id.fLayered ? NdisIMRegisterLayeredMiniport(n.hWrapper, &MpChars, sizeof(MpChars), &n.hMiniportDriver)
                                 : NdisMRegisterMiniport(n.hWrapper, &MpChars, sizeof(MpChars));
    if (rc != NDIS_STATUS_SUCCESS)
        return rc;
    NdisMRegisterUnloadHandler(n.hWrapper, quilNetFltWinUnload);
    if (!id.fLayered)
        return NDIS_STATUS_SUCCESS;
    auto PtChars = quilNetFltWinChars<NDIS_PROTOCOL_CHARACTERISTICS>(id.pfnProtocolChars);
    NdisRegisterProtocol(&rc, &n.hProtocol, &PtChars, sizeof(PtChars));
    if (rc != NDIS_STATUS_SUCCESS)
    {
        n.hProtocol = nullptr;
        return rc;
    }
    NdisIMAssociateMiniport(n.hMiniportDriver, n.hProtocol);
    return NDIS_STATUS_SUCCESS;
}

} // namespace

NDIS_HANDLE quilNetFltWinWrapper() noexcept
{
    return g_QuilNetFltWinNdis.hWrapper;
}

NDIS_HANDLE quilNetFltWinProtocolHandle() noexcept
{
    return g_QuilNetFltWinNdis.hProtocol;
}

NDIS_HANDLE quilNetFltWinMiniportDriverHandle() noexcept
{
    return g_QuilNetFltWinNdis.hMiniportDriver;
}

void quilNetFltWinPtUnload() noexcept
{
    NETFLTWINNDIS &n = g_QuilNetFltWinNdis;
    NDIS_STATUS rc = NDIS_STATUS_FAILURE;
    if (n.hProtocol)
        NdisDeregisterProtocol(&rc, n.hProtocol);
    if (rc == NDIS_STATUS_SUCCESS)
        n.hProtocol = nullptr;
}

ULONG quilNetFltWinLoopbackFlags() noexcept
{
    return g_QuilNetFltWinNdis.fLoopbackFlags;
}

void *quilNetFltOsAlloc(size_t cb) noexcept
{
    void *pv = ExAllocatePoolWithTag(NonPagedPool, cb, g_QuilNetFltWinIdentity.uPoolTag);
    if (pv)
        memset(pv, 0, cb);
    return pv;
}

void quilNetFltOsFree(void *pv) noexcept
{
    ExFreePoolWithTag(pv, g_QuilNetFltWinIdentity.uPoolTag);
}

extern "C" __attribute__((visibility("default"))) NTSTATUS DriverEntry(PDRIVER_OBJECT pDriver,
                                                                      PUNICODE_STRING pRegistryPath)
{
    if (RT_FAILURE(RTR0Init(0)))
        return STATUS_UNSUCCESSFUL;
    memset(&g_QuilNetFltGlobals, 0, sizeof(g_QuilNetFltGlobals));
    if (RT_FAILURE(quilNetFltSetupGlobals(&g_QuilNetFltGlobals, g_QuilNetFltWinIdentity.pszFactoryName)))
    {
        RTR0Term();
        return STATUS_UNSUCCESSFUL;
    }
    memset(&g_QuilNetFltWinNdis, 0, sizeof(g_QuilNetFltWinNdis));
    NTSTATUS rc = quilNetFltWinStartWorker();
    if (NT_SUCCESS(rc))
    {
        quilNetFltWinStartSupport();
        quilNetFltWinCtlDevInit();
        ULONG uMajor = 0, uMinor = 0;
        PsGetVersion(&uMajor, &uMinor, nullptr, nullptr);
        g_QuilNetFltWinNdis.fLoopbackFlags = uMajor == 5 && uMinor == 0 ? 0x480 : 0x80;
        rc = quilNetFltWinRegisterNdis(pDriver, pRegistryPath);
        if (rc == NDIS_STATUS_SUCCESS)
            return STATUS_SUCCESS;
    }
    quilNetFltWinDeregisterNdis();
    quilNetFltWinCloseSupportWaiting();
    quilNetFltWinStopWorker();
    quilNetFltTeardownGlobals(&g_QuilNetFltGlobals);
    memset(&g_QuilNetFltGlobals, 0, sizeof(g_QuilNetFltGlobals));
    quilNetFltWinDestroyLoggers();
    RTR0Term();
    return rc;
}
