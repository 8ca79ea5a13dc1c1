// PciRawDev: the console's side of one "MainPciRaw" driver, made by the configuration builder
// for each host PCI function passed through. The console owns them and frees them at its
// uninit, after the VM (and so the driver) is gone.
#pragma once

#include <client/driver-link.h>

class Console;

class PciRawDev : public DriverLinkTarget
{
public:
    explicit PciRawDev(Console *pConsole) noexcept : mParent(pConsole) {}
    Console *getParent() const noexcept { return mParent; }

private:
    Console *mParent;
};
