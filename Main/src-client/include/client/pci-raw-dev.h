// PciRawDev: the console's side of one "MainPciRaw" driver, made by the configuration builder
// for each host PCI function passed through. The console owns them and frees them at its
// uninit, after the VM (and so the driver) is gone.
#pragma once

#include <client/driver-link.h>

#include <cstdint>

class Console;
struct CFGMNODE;
struct PDMDRVINS;
struct PDMDRVREG;
struct PDMIBASE;
struct PDMIPCIRAWCONNECTOR;

class PciRawDev : public DriverLinkTarget
{
public:
    explicit PciRawDev(Console *pConsole) noexcept : mParent(pConsole) {}
    Console *getParent() const noexcept { return mParent; }

    /** The "MainPciRaw" driver: turns the pass-through device's report into a plug event. */
    static int drvConstruct(PDMDRVINS *pDrvIns, CFGMNODE *pCfg, uint32_t fFlags);
    static void drvDestruct(PDMDRVINS *pDrvIns);
    static void drvReset(PDMDRVINS *pDrvIns);
    static void *drvQueryInterface(PDMIBASE *pInterface, const char *pszIID);
    static int deviceConstructComplete(PDMIPCIRAWCONNECTOR *pInterface, const char *pcszName, uint32_t uHostPciAddress,
                                       uint32_t uGuestPciAddress, int vrc);

private:
    Console *mParent;
};
