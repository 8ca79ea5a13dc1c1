// Devices and the driver chains on their logical units (LUNs).
#pragma once

#include <vmm/pdmifs.h>
#include <vmm/vm.h>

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
