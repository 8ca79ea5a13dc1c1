// Test hooks of the monitor stand-in: in-process driver modules, chosen failures, versions.
#pragma once

#include <vmm/pdmdev.h>
#include <vmm/pdmdrv.h>

#include <rt/uuid.h>

/** Makes a module name load this registration function instead of a shared library. */
void VMMTestRegisterModule(const char *pszName, PFNPDMQUILDRIVERSREGISTER pfnRegister);
/** The same for a device module (its QuilDevicesRegister). */
void VMMTestRegisterDeviceModule(const char *pszName, PFNPDMQUILDEVICESREGISTER pfnRegister);
/** Forgets every in-process module and chosen failure, and restores the record versions. */
void VMMTestReset();
/** The next call of the named monitor function (e.g. "VMR3PowerOn") fails with rc. */
void VMMTestFailCall(const char *pszFunction, int rc);
/** The versions written into driver instance records and the helper table from now on. */
void VMMTestSetRecordVersions(uint32_t uDrvInsVersion, uint32_t uDrvHlpVersion);
/** The version a registered unit is written with from now on, as an older or newer build would
 *  have written it; VERR_SSM_UNIT_NOT_FOUND when no such unit is registered. */
int VMMTestSetUnitVersion(PVM pVM, const char *pszName, uint32_t iInstance, uint32_t uVersion);
/** Asks the VM's owner to save it, as a guest request would. */
int VMMTestRequestSave(PVM pVM);
/** The guest's CR4 of a CPU, as if the guest had loaded it. */
int VMMTestSetGuestCR4(PVM pVM, VMCPUID idCpu, uint64_t uCr4);
/**
 * Puts the VM into enmState as a monitor in the middle of an operation would report it (a
 * live save, a fault-tolerance sync), without calling the state callbacks; the old state.
 */
VMSTATE VMMTestForceState(PVM pVM, VMSTATE enmState);
/** The byte rate last set for a disk bandwidth group; UINT32_MAX when never set. */
uint32_t VMMTestBwGroupMax(PVM pVM, const char *pszGroup);
/** The number of USB proxies plugged into the hub. */
size_t VMMTestUsbProxyCount(PVM pVM);
/** The events a USB keyboard or pointer ("HidKeyboard", "HidMouse") passed to the guest. */
int VMMTestUsbHidEvents(PVM pVM, const char *pszDevice, unsigned iInstance, uint32_t *pcEvents);
/** Where a USB proxy is plugged: "<controller>/<instance>" and the 1-based port. */
int VMMTestUsbProxyPort(PVM pVM, const RTUUIDVALUE *pUuid, char *pszHub, size_t cbHub, uint32_t *piPort);
/** The guest runs one transfer (a URB of the type, endpoint and direction) through a remote
 *  device's proxy and waits for it: the bytes done and the URB status. */
int VMMTestUsbRemoteTransfer(PVM pVM, const RTUUIDVALUE *pUuid, uint8_t u8Type, uint8_t u8Ep, uint8_t u8Dir,
                             void *pvData, uint32_t cbData, uint32_t *pcbDone, uint32_t *pu32Status);
/** The rules a "NAT" driver holds, one a line ("tcp 127.0.0.1:2222 -> 10.0.2.15:22"). */
int VMMTestNatRules(PPDMIBASE pNatBase, char *pszBuf, size_t cbBuf);
/** The status the "pciraw" device reports as the outcome of taking the host device. */
void VMMTestSetPciRawStatus(int rc);
/** The guest plays samples or sets its volume: reaches the driver below "AudioSniffer" only while
 *  sniffing is enabled. VERR_PDM_DEVICE_NOT_FOUND without the device. */
int VMMTestAudioGuestPlay(PVM pVM, void *pvSamples, uint32_t cSamples, int iSampleHz, int cChannels, int cBits,
                          bool fUnsigned);
int VMMTestAudioGuestVolume(PVM pVM, uint16_t u16Left, uint16_t u16Right);
/** The guest opens (fOpen) or closes its recording; intercepted input asks the driver below to begin. */
int VMMTestAudioGuestInput(PVM pVM, bool fOpen, uint32_t cSamples, uint32_t iSampleHz, uint32_t cChannels,
                           uint32_t cBits);
/** Bytes of remote audio input the device received since its input began. */
uint64_t VMMTestAudioInputReceived(PVM pVM);
/** The guest reads or writes a storage unit: through the unit's driver chain, with its light on. */
int VMMTestGuestIo(PVM pVM, const char *pszDevice, unsigned iInstance, unsigned iLun, bool fWrite, uint64_t off,
                   void *pvBuf, size_t cb);
/** Other guest activity on a unit (a network card sends, fWrite, or receives): its light flashes. */
int VMMTestGuestActivity(PVM pVM, const char *pszDevice, unsigned iInstance, unsigned iLun, bool fWrite);
/** The guest ejects a unit's medium (refused while locked); the status driver hears of it. */
int VMMTestGuestEject(PVM pVM, const char *pszDevice, unsigned iInstance, unsigned iLun);
/** What a storage unit learnt from its driver's mount notices: medium present, notices so far. */
int VMMTestMediumState(PVM pVM, const char *pszDevice, unsigned iInstance, unsigned iLun, bool *pfPresent,
                       uint32_t *pcChanges);
/** The graphics device answers the next cTimes screenshot requests with VERR_TRY_AGAIN (busy). */
int VMMTestVgaScreenshotBusy(PVM pVM, uint32_t cTimes);
/** Acceleration completions the graphics device received, and the status of the last 3D one. */
int VMMTestVgaCompletions(PVM pVM, uint32_t *pcCompletions, int *prcLast);
/** The graphics device's video memory, for a device model that shares it. */
int VMMTestVgaMemory(PVM pVM, uint8_t **ppbVRAM, uint32_t *pcbVRAM);
/** The guest sets a mode on the graphics device through its mode registers: the display driver is
 *  told (pfnResize). VERR_INVALID_PARAMETER or VERR_NO_MEMORY for a mode the device cannot show. */
int VMMTestVgaSetMode(PVM pVM, uint32_t cx, uint32_t cy, uint32_t cBits);
/** The guest moves the start of the shown picture (the mode's x and y offsets) offStart bytes into
 *  video memory, as a new mode leaves it at 0; the display driver is told (pfnResize).
 *  VERR_INVALID_PARAMETER when the picture would not fit behind it. */
int VMMTestVgaSetStart(PVM pVM, uint32_t offStart);
/** The display driver's connector below the graphics device; null without one. */
struct PDMIDISPLAYCONNECTOR *VMMTestVgaConnector(PVM pVM);
/** Where the graphics device passes the acceleration completions it receives on (besides
 *  counting them); null: nowhere. */
int VMMTestVgaSetCompletionSink(PVM pVM, struct PDMIDISPLAYQLVACALLBACKS *pSink);
