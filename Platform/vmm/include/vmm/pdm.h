// Devices and the driver chains on their logical units (LUNs).
#pragma once

#include <vmm/pdmifs.h>
#include <vmm/vm.h>

#include <rt/uuid.h>

/** The device's own base interface for a LUN (the device side of the attachment). */
int PDMR3QueryDeviceLun(PUVM pUVM, const char *pszDevice, unsigned iInstance, unsigned iLun, PPDMIBASE *ppBase);
/** The base interface of the top driver on a LUN. */
int PDMR3QueryLun(PUVM pUVM, const char *pszDevice, unsigned iInstance, unsigned iLun, PPDMIBASE *ppBase);
/** The base interface of the driver named pszDriver in a LUN's chain. */
int PDMR3QueryDriverOnLun(PUVM pUVM, const char *pszDevice, unsigned iInstance, unsigned iLun,
                          const char *pszDriver, PPDMIBASE *ppBase);
/** Builds the LUN's driver chain from its configuration ("LUN#n"); run-time attach. */
int PDMR3DeviceAttach(PUVM pUVM, const char *pszDevice, unsigned iInstance, unsigned iLun, uint32_t fFlags,
                      PPDMIBASE *ppBase);
/** Destroys the LUN's driver chain. */
int PDMR3DeviceDetach(PUVM pUVM, const char *pszDevice, unsigned iInstance, unsigned iLun, uint32_t fFlags);
/** Attaches the configured driver below the driver at depth iOccurrence named pszDriver. */
int PDMR3DriverAttach(PUVM pUVM, const char *pszDevice, unsigned iInstance, unsigned iLun, uint32_t fFlags,
                      PPDMIBASE *ppBase);
/** Detaches the driver pszDriver (the iOccurrence-th of that name) and everything below it. */
int PDMR3DriverDetach(PUVM pUVM, const char *pszDevice, unsigned iDevIns, unsigned iLun,
                      const char *pszDriver, unsigned iOccurrence, uint32_t fFlags);

// USB: proxy devices on the virtual hub of a "usb-ohci" or "usb-ehci" controller.
/** True when a USB controller (and so a hub) was built. */
bool PDMR3USBHasHub(PUVM pUVM);
/** Plugs a proxy for a host or remote device into the hub; VERR_PDM_NO_USB_HUBS without one. */
int PDMR3USBCreateProxyDevice(PUVM pUVM, const RTUUIDVALUE *pUuid, bool fRemote, const char *pszAddress,
                              void *pvBackend, uint32_t iUsbVersion, uint32_t fMaskedIfs);
/** Unplugs the proxy of that UUID; VERR_PDM_DEVICE_INSTANCE_NOT_FOUND when none. */
int PDMR3USBDetachDevice(PUVM pUVM, const RTUUIDVALUE *pUuid);
/** Sets the byte rate of a disk bandwidth group (PDM/AsyncCompletion/File/BwGroups/<name>). */
int PDMR3AsyncCompletionBwMgrSetMaxForFile(PUVM pUVM, const char *pszBwMgr, uint32_t cbMaxNew);
