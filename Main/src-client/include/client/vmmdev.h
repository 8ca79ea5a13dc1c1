// VMMDev: the console's side of the integration device. The power-up thread makes it; creating
// it starts the host side of host-guest communication, and it stays the console's gate to that
// manager until power-down shuts it. Its "HGCM" driver below the device turns the guest's
// reports into calls on the console's objects and passes the guest's host-guest requests on.
#pragma once

#include <client/driver-link.h>

#include <hgsvc/svc-parm.h>
#include <hgcm/hgcm.h>

#include <rt/semevent.h>

#include <atomic>
#include <cstdint>
#include <vector>

class Console;
struct CFGMNODE;
struct PDMDRVINS;
struct PDMIVMMDEVPORT;

class VMMDev : public DriverLinkTarget
{
public:
    /** Starts the host-guest manager (its status is not checked: the gates answer for it). */
    explicit VMMDev(Console *pConsole) noexcept;
    /** Shuts the manager down unless power-down did already. */
    virtual ~VMMDev();
    VMMDev(const VMMDev &) = delete;
    VMMDev &operator=(const VMMDev &) = delete;

    Console *getParent() const noexcept { return mParent; }
    /** True when the shared-folders service was loaded with the device's driver. */
    bool isShFlActive() const noexcept { return mfSharedFoldersActive; }
    /** True from creation until the manager is shut down. */
    bool isHGCMActive() const noexcept;

    // The gates: VERR_INVALID_STATE once the manager is shut, else the manager's answer.
    int hgcmHostLoad(const char *pszServiceLibrary, const char *pszServiceName);
    int hgcmHostCall(const char *pszService, uint32_t u32Function, uint32_t cParms, HGCMServiceParameter *paParms);
    int hgcmHostSvcHandleCreate(const char *pszServiceName, HGCMSERVICEHANDLE *phSvc);
    int hgcmHostSvcHandleDestroy(HGCMSERVICEHANDLE hSvc);
    int hgcmHostFastCallAsync(HGCMSERVICEHANDLE hSvc, uint32_t u32Function, HGCMServiceParameter *pParm,
                              PFNHGCMFASTCALLCOMPLETION pfnCompletion, void *pvCompletion);
    /** Closes the gates and shuts the manager down; power-down calls it before the VM goes. */
    int hgcmShutdown();
    /**
     * Keeps a service extension the console registered, to be unregistered before the manager
     * shuts down (the manager would not free it otherwise).
     */
    void keepExtension(HGCMEXTENSIONHANDLE hExtension) { mExtensions.push_back(hExtension); }

    /** The integration device's port while the driver is attached, else null. */
    PDMIVMMDEVPORT *getVMMDevPort();
    PDMIVMMDEVPORT *getPort() { return getVMMDevPort(); }

    /**
     * Waits for the guest's judgement of credentials (0 ms means 5000 ms). On success the flags
     * go to *pu32Flags; a time-out leaves them untouched and is returned.
     */
    int waitCredentialsJudgement(uint32_t cMsTimeout, uint32_t *pu32Flags);
    /** The guest's judgement: stored and signalled to the waiter. */
    int setCredentialsJudgementResult(uint32_t u32Flags);

    // The "HGCM" driver's callbacks (registration record in driver-registration.cpp).
    static int drvConstruct(PDMDRVINS *pDrvIns, CFGMNODE *pCfg, uint32_t fFlags);
    static void drvDestruct(PDMDRVINS *pDrvIns);
    static void drvReset(PDMDRVINS *pDrvIns);

private:
    friend struct VMMDevConnector;

    bool mfSharedFoldersActive = false;
    Console *mParent;
    RTSEMEVENT mCredentialsEvent = NIL_RTSEMEVENT;
    std::atomic<uint32_t> mu32CredentialsFlags{0};
    std::atomic<bool> mfHGCMActive{false};
    std::vector<HGCMEXTENSIONHANDLE> mExtensions;

    void releaseExtension() noexcept;
};
