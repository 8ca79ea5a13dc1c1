// VMMDev: the console's side of the integration device. The power-up thread makes it; it is the
// console's gate to the host side of host-guest communication. Until that manager and the
// device's driver are built the gate stays half shut: service loads are refused, no shared-folder
// service is active and shutting the manager down does nothing; host calls, service handles and
// fast calls reach the manager as it stands.
#pragma once

#include <client/driver-link.h>

#include <hgsvc/svc-parm.h>
#include <hgcm/hgcm.h>

#include <cstdint>

class Console;
struct PDMIVMMDEVPORT;

class VMMDev : public DriverLinkTarget
{
public:
    explicit VMMDev(Console *pConsole) noexcept : mParent(pConsole) {}
    virtual ~VMMDev() = default;
    VMMDev(const VMMDev &) = delete;
    VMMDev &operator=(const VMMDev &) = delete;

    Console *getParent() const noexcept { return mParent; }
    /** True when the shared-folders service was loaded with the device's driver. */
    bool isShFlActive() const noexcept { return mfSharedFoldersActive; }

    /** Loads a service library under a name: VERR_INVALID_STATE while the manager is shut. */
    int hgcmLoadService(const char *pszServiceLibrary, const char *pszServiceName);
    /** A synchronous call of a service: the manager's answer (VERR_INVALID_HANDLE while it is shut). */
    int hgcmHostCall(const char *pszService, uint32_t u32Function, uint32_t cParms, HGCMServiceParameter *paParms);
    /** Shuts the manager down; power-down calls it before the VM is destroyed. */
    void hgcmShutdown();
    /** The integration device's port while the driver is attached, else null. */
    PDMIVMMDEVPORT *getVMMDevPort();
    /** A handle for fast calls of a loaded service (the manager's own answers). */
    int hgcmHostSvcHandleCreate(const char *pszServiceName, HGCMSERVICEHANDLE *phSvc);
    int hgcmHostSvcHandleDestroy(HGCMSERVICEHANDLE hSvc);
    /** One asynchronous call through a handle; its result reaches pfnCompletion. */
    int hgcmHostFastCallAsync(HGCMSERVICEHANDLE hSvc, uint32_t u32Function, HGCMServiceParameter *pParm,
                              PFNHGCMFASTCALLCOMPLETION pfnCompletion, void *pvCompletion);

private:
    Console *mParent;
    bool mfSharedFoldersActive = false;
};
