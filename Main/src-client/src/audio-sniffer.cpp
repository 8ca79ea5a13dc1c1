// The "MainAudioSniffer" driver below the monitor's audio sniffer device: played samples,
// volume and audio input requests go to the console's remote display glue.
#include <client/audio-sniffer.h>

#include <client/audio-format.h>
#include <client/console-qrdp-server.h>
#include <client/console.h>

#include "console-log.h"

#include <vmm/cfgm.h>
#include <vmm/pdmdrv.h>
#include <vmm/pdmifs.h>

#include <rt/err.h>

#include <cstddef>
#include <cstring>

namespace {

/** The instance data (56 bytes, zeroed by the monitor). */
struct AudioSnifferDrv
{
    DriverLinkTarget *pTarget;   ///< the AudioSniffer; cleared by it when it goes first
    void *pvReserved;            ///< left zero
    PDMIAUDIOSNIFFERPORT *pPort; ///< the device's port
    PDMIAUDIOSNIFFERCONNECTOR IConnector;
};
static_assert(sizeof(AudioSnifferDrv) <= 56);

AudioSnifferDrv *audioSnifferDrvOf(PDMIAUDIOSNIFFERCONNECTOR *pInterface)
{
    return reinterpret_cast<AudioSnifferDrv *>(reinterpret_cast<char *>(pInterface)
                                               - offsetof(AudioSnifferDrv, IConnector));
}

/** The remote display glue of the driver's console; null once the console is gone. */
ConsoleQRDPServer *audioSnifferGlue(PDMIAUDIOSNIFFERCONNECTOR *pInterface)
{
    auto *pSniffer = static_cast<AudioSniffer *>(audioSnifferDrvOf(pInterface)->pTarget);
    return pSniffer ? pSniffer->getParent()->consoleQRDPServer() : nullptr;
}

} // namespace

PDMIAUDIOSNIFFERPORT *AudioSniffer::getAudioSnifferPort()
{
    PDMDRVINS *pDrvIns = linkedDriver();
    return pDrvIns ? PDMINS_2_DATA<AudioSnifferDrv>(pDrvIns)->pPort : nullptr;
}

int AudioSniffer::drvConstruct(PDMDRVINS *pDrvIns, CFGMNODE *pCfg, uint32_t fFlags)
{
    if (int const vrc = quilcDrvCheckFrame(pDrvIns, pCfg, 0, "AudioSniffer::drvConstruct"); RT_FAILURE(vrc))
        return vrc;
    (void)fFlags;

    auto *pThis = PDMINS_2_DATA<AudioSnifferDrv>(pDrvIns);
    pDrvIns->IBase.pfnQueryInterface = drvQueryInterface;
    pThis->IConnector.pfnAudioSamplesOut = audioSamplesOut;
    pThis->IConnector.pfnAudioVolumeOut = audioVolumeOut;
    pThis->IConnector.pfnAudioInputBegin = audioInputBegin;
    pThis->IConnector.pfnAudioInputEnd = audioInputEnd;
    pThis->pPort = PDMIBASE_QUERY_INTERFACE<PDMIAUDIOSNIFFERPORT>(pDrvIns->pUpBase, PDMIAUDIOSNIFFERPORT_IID);
    if (!pThis->pPort)
        return VERR_PDM_MISSING_INTERFACE_ABOVE;
    return quilcDrvLinkObject(pDrvIns, pCfg, &pThis->pTarget);
}

void AudioSniffer::drvDestruct(PDMDRVINS *pDrvIns)
{
    if (!PDM_VERSION_ARE_COMPATIBLE(pDrvIns->u32Version, PDM_DRVINS_VERSION)
        || !PDM_VERSION_ARE_COMPATIBLE(pDrvIns->pHlpR3->u32Version, PDM_DRVHLPR3_VERSION))
        return;
    if (DriverLinkTarget *pTarget = PDMINS_2_DATA<AudioSnifferDrv>(pDrvIns)->pTarget)
        pTarget->unlinkDriver(pDrvIns);
}

void *AudioSniffer::drvQueryInterface(PDMIBASE *pInterface, const char *pszIID)
{
    PDMDRVINS *pDrvIns = PDMIBASE_2_PDMDRV(pInterface);
    if (std::strcmp(pszIID, PDMIBASE_IID) == 0)
        return &pDrvIns->IBase;
    if (std::strcmp(pszIID, PDMIAUDIOSNIFFERCONNECTOR_IID) == 0)
        return &PDMINS_2_DATA<AudioSnifferDrv>(pDrvIns)->IConnector;
    return nullptr;
}

void AudioSniffer::audioSamplesOut(PDMIAUDIOSNIFFERCONNECTOR *pInterface, void *pvSamples, uint32_t cSamples,
                                   int iSampleHz, int cChannels, int cBits, bool fUnsigned)
{
    if (ConsoleQRDPServer *pGlue = audioSnifferGlue(pInterface))
        pGlue->sendAudioSamples(pvSamples, cSamples,
                                audioFormatOut(static_cast<uint32_t>(iSampleHz), static_cast<uint32_t>(cChannels),
                                               static_cast<uint32_t>(cBits), !fUnsigned));
}

void AudioSniffer::audioVolumeOut(PDMIAUDIOSNIFFERCONNECTOR *pInterface, uint16_t u16Left, uint16_t u16Right)
{
    if (ConsoleQRDPServer *pGlue = audioSnifferGlue(pInterface))
        pGlue->sendAudioVolume(u16Left, u16Right);
}

int AudioSniffer::audioInputBegin(PDMIAUDIOSNIFFERCONNECTOR *pInterface, void **ppvUserCtx, void *pvContext,
                                  uint32_t cSamples, uint32_t iSampleHz, uint32_t cChannels, uint32_t cBits)
{
    ConsoleQRDPServer *pGlue = audioSnifferGlue(pInterface);
    if (!pGlue)
        return VERR_NOT_SUPPORTED;
    return pGlue->sendAudioInputBegin(ppvUserCtx, pvContext, cSamples, iSampleHz, cChannels, cBits);
}

void AudioSniffer::audioInputEnd(PDMIAUDIOSNIFFERCONNECTOR *pInterface, void *pvUserCtx)
{
    if (ConsoleQRDPServer *pGlue = audioSnifferGlue(pInterface))
        pGlue->sendAudioInputEnd(pvUserCtx);
}
