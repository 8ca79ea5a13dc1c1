// The integration device "VMMDev": the host's requests to the guest's integration software
// (port), the completions of the guest's host-guest requests (HGCM port); the guest's reports
// and requests reach the driver on LUN 0 through its connectors.
#include "devices-internal.h"

#include <rt/err.h>

#include <cstring>

namespace {

// Forwards host requests to the fake guest of the device's VM and hands finished host-guest
// requests back to it. The constructor fills two function tables, each stored beside a pointer to
// the device, and queryInterface gives them out by interface ID. A later call brings just the
// interface pointer, from which the device, its VM and that VM's guest are looked up afresh. No
// request is stored here; a status comes straight from the guest's function.
FakeGuest *guestOf(PDMIVMMDEVPORT *pInterface)
{
    return fakeGuestOf(OwnedIf<PDMIVMMDEVPORT, VMMDevDevice>::of(pInterface)->vm());
}

// Runs fn on the guest and returns its status. When the VM has no guest, fn does not run, so the
// caller's output variables stay untouched and VERR_INVALID_STATE comes back.
template <typename Fn>
int withGuest(PDMIVMMDEVPORT *pInterface, Fn fn)
{
    FakeGuest *pGuest = guestOf(pInterface);
    return pGuest ? fn(pGuest) : VERR_INVALID_STATE;
}

int portQueryAbsoluteMouse(PDMIVMMDEVPORT *pIf, int32_t *px, int32_t *py)
{
    // Tested ahead of the guest lookup, so a null pointer gives VERR_INVALID_POINTER even when
    // there is no guest.
    if (!px || !py)
        return VERR_INVALID_POINTER;
    return withGuest(pIf, [&](FakeGuest *g) { return fakeGuestQueryAbsoluteMouse(g, px, py); });
}

int portSetAbsoluteMouse(PDMIVMMDEVPORT *pIf, int32_t x, int32_t y)
{
    return withGuest(pIf, [&](FakeGuest *g) { return fakeGuestSetAbsoluteMouse(g, x, y); });
}

int portQueryMouseCapabilities(PDMIVMMDEVPORT *pIf, uint32_t *pfCaps)
{
    if (!pfCaps)
        return VERR_INVALID_POINTER;
    // The guest's function returns the mask itself and no status, so the lambda stores the mask
    // and supplies the success code.
    return withGuest(pIf, [&](FakeGuest *g) { *pfCaps = fakeGuestMouseCapabilities(g); return VINF_SUCCESS; });
}

int portUpdateMouseCapabilities(PDMIVMMDEVPORT *pIf, uint32_t fAdded, uint32_t fRemoved)
{
    return withGuest(pIf, [&](FakeGuest *g) { return fakeGuestUpdateHostMouseCaps(g, fAdded, fRemoved); });
}

int portRequestDisplayChange(PDMIVMMDEVPORT *pIf, uint32_t cx, uint32_t cy, uint32_t cBits, uint32_t iDisplay)
{
    return withGuest(pIf, [&](FakeGuest *g) { return fakeGuestDisplayChange(g, cx, cy, cBits, iDisplay); });
}

int portSetCredentials(PDMIVMMDEVPORT *pIf, const char *pszUser, const char *pszPassword, const char *pszDomain,
                       uint32_t fFlags)
{
    // The password is not kept here: the scripted guest only needs to know that a logon was
    // offered, and a guest machine's device takes it over the link.
    return withGuest(pIf, [&](FakeGuest *g) { return fakeGuestSetCredentials(g, pszUser, pszPassword, pszDomain, fFlags); });
}

int portQLVAChange(PDMIVMMDEVPORT *pIf, bool fEnabled)
{
    return withGuest(pIf, [&](FakeGuest *g) { return fakeGuestVideoAccel(g, fEnabled); });
}

int portRequestSeamlessChange(PDMIVMMDEVPORT *pIf, bool fEnabled)
{
    return withGuest(pIf, [&](FakeGuest *g) { return fakeGuestSeamless(g, fEnabled); });
}

int portSetMemoryBalloon(PDMIVMMDEVPORT *pIf, uint32_t cMb)
{
    return withGuest(pIf, [&](FakeGuest *g) { return fakeGuestBalloon(g, cMb); });
}

int portSetStatisticsInterval(PDMIVMMDEVPORT *pIf, uint32_t cSecs)
{
    return withGuest(pIf, [&](FakeGuest *g) { return fakeGuestStatInterval(g, cSecs); });
}

int portQRDPChange(PDMIVMMDEVPORT *pIf, bool fActive, uint32_t uExperienceLevel)
{
    // The scripted guest does not adapt to remote display clients; a guest machine's tray does.
    return withGuest(pIf, [&](FakeGuest *g) { return fakeGuestRemoteSession(g, fActive, uExperienceLevel); });
}

int portCpuHotUnplug(PDMIVMMDEVPORT *pIf, uint32_t idCore, uint32_t idPackage)
{
    return withGuest(pIf, [&](FakeGuest *g) { return fakeGuestCpuHotUnplug(g, idCore, idPackage); });
}

int portCpuHotPlug(PDMIVMMDEVPORT *pIf, uint32_t idCore, uint32_t idPackage)
{
    return withGuest(pIf, [&](FakeGuest *g) { return fakeGuestCpuHotPlug(g, idCore, idPackage); });
}

// A completion has no status to return, so without a guest it is dropped. pCmd must pass through
// unchanged: fakeGuestControlCompleted finds its request by this address.
void hgcmCompleted(PDMIHGCMPORT *pInterface, int32_t rc, PPDMHGCMCOMMAND pCmd)
{
    if (FakeGuest *pGuest = fakeGuestOf(OwnedIf<PDMIHGCMPORT, VMMDevDevice>::of(pInterface)->vm()))
        fakeGuestHgcmCompleted(pGuest, rc, pCmd);
}

} // namespace

const PDMDEVREG g_DeviceVMMDev = pdmR3BehaviourDeviceReg("VMMDev", 1, "Integration device.",
                                                          pdmR3BehaviourConstruct<VMMDevDevice>);

VMMDevDevice::VMMDevDevice(PPDMDEVINS pDevInsNew) : pDevIns(pDevInsNew)
{
    // The entries are matched to the table by position. Several neighbours share a signature, such
    // as portCpuHotUnplug and portCpuHotPlug, or the balloon and statistics setters, so swapping
    // two of them would still compile and call the wrong one.
    port = {{portQueryAbsoluteMouse, portSetAbsoluteMouse, portQueryMouseCapabilities, portUpdateMouseCapabilities,
             portRequestDisplayChange, portSetCredentials, portQLVAChange, portRequestSeamlessChange,
             portSetMemoryBalloon, portSetStatisticsInterval, portQRDPChange, portCpuHotUnplug, portCpuHotPlug},
            this};
    hgcmPort = {{hgcmCompleted}, this};
}

// The pointers returned lie inside this object and are valid no longer than it is. IDs are
// compared as text, and an unknown one gives null.
void *VMMDevDevice::queryInterface(const char *pszIID)
{
    if (!std::strcmp(pszIID, PDMIVMMDEVPORT_IID))
        return &port;
    if (!std::strcmp(pszIID, PDMIHGCMPORT_IID))
        return &hgcmPort;
    return nullptr;
}
