// Node helpers the builder's sections share: a device's first instance and a driver below a
// LUN. Both write through the checked inserts (a rejected insert throws ConfigError).
#pragma once

#include "config-error.h"

#include <vmm/cfgm.h>

/** The "Trusted" and "Config" nodes of a new device instance "0"; Config only where asked for. */
inline CFGMNODE *configDeviceInstance(CFGMNODE *pDevices, const char *pszDevice, bool fTrusted, CFGMNODE **ppCfg)
{
    CFGMNODE *pDev = CFGMR3GetChild(pDevices, pszDevice);
    if (!pDev)
        cfgInsertNode(pDevices, pszDevice, &pDev);
    CFGMNODE *pInst = nullptr;
    cfgInsertNode(pDev, "0", &pInst);
    if (fTrusted)
        cfgInsertInteger(pInst, "Trusted", 1);
    if (ppCfg)
        cfgInsertNode(pInst, "Config", ppCfg);
    return pInst;
}

/** A LUN's driver with its configuration node. */
inline CFGMNODE *configDriver(CFGMNODE *pParent, const char *pszNode, const char *pszDriver, CFGMNODE **ppCfg)
{
    CFGMNODE *pLun = nullptr;
    cfgInsertNode(pParent, pszNode, &pLun);
    cfgInsertString(pLun, "Driver", pszDriver);
    cfgInsertNode(pLun, "Config", ppCfg);
    return pLun;
}
