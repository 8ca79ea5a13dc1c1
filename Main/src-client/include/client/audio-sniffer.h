// AudioSniffer: the console's side of the "MainAudioSniffer" driver, made by the console's
// init and deleted by its uninit. The driver forwards the guest's played audio and the
// device's input requests to the remote display glue, and lends the device's port to
// console code that steers the device.
#pragma once

#include <client/driver-link.h>

#include <cstdint>

class Console;
struct CFGMNODE;
struct PDMDRVINS;
struct PDMIBASE;
struct PDMIAUDIOSNIFFERCONNECTOR;
struct PDMIAUDIOSNIFFERPORT;

class AudioSniffer : public DriverLinkTarget
{
public:
    explicit AudioSniffer(Console *pConsole) noexcept : mConsole(pConsole) {}

    Console *console() const noexcept { return mConsole; }
    Console *getParent() const noexcept { return mConsole; }
    /** The device's port while a driver is attached, else null. */
    PDMIAUDIOSNIFFERPORT *getAudioSnifferPort();

    static int drvConstruct(PDMDRVINS *pDrvIns, CFGMNODE *pCfg, uint32_t fFlags);
    static void drvDestruct(PDMDRVINS *pDrvIns);
    static void *drvQueryInterface(PDMIBASE *pInterface, const char *pszIID);
    static void audioSamplesOut(PDMIAUDIOSNIFFERCONNECTOR *pInterface, void *pvSamples, uint32_t cSamples,
                                int iSampleHz, int cChannels, int cBits, bool fUnsigned);
    static void audioVolumeOut(PDMIAUDIOSNIFFERCONNECTOR *pInterface, uint16_t u16Left, uint16_t u16Right);
    static int audioInputBegin(PDMIAUDIOSNIFFERCONNECTOR *pInterface, void **ppvUserCtx, void *pvContext,
                               uint32_t cSamples, uint32_t iSampleHz, uint32_t cChannels, uint32_t cBits);
    static void audioInputEnd(PDMIAUDIOSNIFFERCONNECTOR *pInterface, void *pvUserCtx);

private:
    Console *mConsole;
};
