// The "AudioSniffer" device: when the console enables sniffing, what the guest plays goes to
// the driver below (the console's remote display), and when it intercepts audio input, the
// guest's recording is fed by the remote client instead of the host. No guest runs here, so
// what the guest plays or records comes from the test hooks.
#include "pdm-internal.h"
#include "testhooks-internal.h"

#include <rt/err.h>

#include <cstring>
#include <mutex>
#include <new>
#include <utility>

namespace {

struct AudioSniffer
{
    PDMIAUDIOSNIFFERPORT IPort;          ///< first: recovered from the interface pointer
    PPDMDEVINS pDevIns = nullptr;
    std::mutex lock;                     ///< the console's threads steer, the guest plays
    bool fEnabled = false;
    bool fKeepHostAudio = false;
    bool fIntercept = false;
    bool fInputOpen = false;             ///< the remote side accepted the guest's recording
    void *pvInputUserCtx = nullptr;      ///< what the driver below handed back for it
    uint64_t cbInputReceived = 0;
};

AudioSniffer *thisOf(PDMIAUDIOSNIFFERPORT *pInterface)
{
    return reinterpret_cast<AudioSniffer *>(pInterface);
}

int portSetup(PDMIAUDIOSNIFFERPORT *pInterface, bool fEnable, bool fKeepHostAudio)
{
    AudioSniffer *pThis = thisOf(pInterface);
    std::lock_guard<std::mutex> guard(pThis->lock);
    pThis->fEnabled = fEnable;
    pThis->fKeepHostAudio = fKeepHostAudio;
    return VINF_SUCCESS;
}

int portAudioInputIntercept(PDMIAUDIOSNIFFERPORT *pInterface, bool fIntercept)
{
    AudioSniffer *pThis = thisOf(pInterface);
    std::lock_guard<std::mutex> guard(pThis->lock);
    pThis->fIntercept = fIntercept;
    return VINF_SUCCESS;
}

/** Remote input events name the context this device handed out; others are refused. */
bool inputContextValid(AudioSniffer *pThis, void *pvContext)
{
    return pvContext == pThis && pThis->fInputOpen;
}

int portAudioInputEventBegin(PDMIAUDIOSNIFFERPORT *pInterface, void *pvContext, int iSampleHz, int cChannels,
                             int cBits, bool)
{
    AudioSniffer *pThis = thisOf(pInterface);
    std::lock_guard<std::mutex> guard(pThis->lock);
    if (!inputContextValid(pThis, pvContext) || iSampleHz <= 0 || cChannels <= 0 || cBits <= 0)
        return VERR_INVALID_PARAMETER;
    pThis->cbInputReceived = 0;
    return VINF_SUCCESS;
}

int portAudioInputEventData(PDMIAUDIOSNIFFERPORT *pInterface, void *pvContext, const void *pvData, uint32_t cbData)
{
    AudioSniffer *pThis = thisOf(pInterface);
    std::lock_guard<std::mutex> guard(pThis->lock);
    if (!inputContextValid(pThis, pvContext) || (!pvData && cbData))
        return VERR_INVALID_PARAMETER;
    pThis->cbInputReceived += cbData;
    return VINF_SUCCESS;
}

void portAudioInputEventEnd(PDMIAUDIOSNIFFERPORT *, void *)
{
    // The guest closes its recording itself (VMMTestAudioGuestInput); the remote end only stops sending.
}

int snifferConstruct(PPDMDEVINS pDevIns, int, PCFGMNODE)
{
    auto *pThis = new (pDevIns->pvInstanceDataR3) AudioSniffer;
    pThis->IPort = {portSetup, portAudioInputIntercept, portAudioInputEventBegin, portAudioInputEventData,
                    portAudioInputEventEnd};
    pThis->pDevIns = pDevIns;
    pdmDevIfsInit(static_cast<PdmDevice *>(pDevIns->pvInternal));
    return VINF_SUCCESS;
}

void snifferDestruct(PPDMDEVINS pDevIns)
{
    PDMDEVINS_2_DATA<AudioSniffer>(pDevIns)->~AudioSniffer();
}

void *snifferQueryLunInterface(PPDMDEVINS pDevIns, unsigned iLun, const char *pszIID)
{
    if (iLun == 0 && !std::strcmp(pszIID, PDMIAUDIOSNIFFERPORT_IID))
        return &PDMDEVINS_2_DATA<AudioSniffer>(pDevIns)->IPort;
    return pdmDevIfsQuery(static_cast<PdmDevice *>(pDevIns->pvInternal), iLun, pszIID);
}

PDMDEVREG makeRecord()
{
    PDMDEVREG reg{};
    reg.u32Version = PDM_DEVREG_VERSION;
    std::strcpy(reg.szName, "AudioSniffer");
    reg.pszDescription = "Audio sniffer device: guest audio to and from the remote display.";
    reg.cMaxInstances = 1;
    reg.cLuns = 1;
    reg.cbInstance = sizeof(AudioSniffer);
    reg.pfnConstruct = snifferConstruct;
    reg.pfnDestruct = snifferDestruct;
    reg.pfnQueryLunInterface = snifferQueryLunInterface;
    reg.u32VersionEnd = PDM_DEVREG_VERSION;
    return reg;
}

/** The device of a VM and the connector of the driver below it (null when none is attached). */
int findSniffer(PVM pVM, AudioSniffer **ppThis, PDMIAUDIOSNIFFERCONNECTOR **ppConnector)
{
    PdmDevice *pDev = pdmR3FindDevice(pVM, "AudioSniffer", 0);
    if (!pDev)
        return VERR_PDM_DEVICE_NOT_FOUND;
    *ppThis = PDMDEVINS_2_DATA<AudioSniffer>(pDev->pIns);
    *ppConnector = PDMIBASE_QUERY_INTERFACE<PDMIAUDIOSNIFFERCONNECTOR>(
        pDev->pIns->pHlpR3->pfnQueryLunBelow(pDev->pIns, 0), PDMIAUDIOSNIFFERCONNECTOR_IID);
    return VINF_SUCCESS;
}

} // namespace

const PDMDEVREG g_DeviceAudioSniffer = makeRecord();

int VMMTestAudioGuestPlay(PVM pVM, void *pvSamples, uint32_t cSamples, int iSampleHz, int cChannels, int cBits,
                          bool fUnsigned)
{
    AudioSniffer *pThis = nullptr;
    PDMIAUDIOSNIFFERCONNECTOR *pConnector = nullptr;
    int rc = findSniffer(pVM, &pThis, &pConnector);
    if (RT_FAILURE(rc))
        return rc;
    {
        std::lock_guard<std::mutex> guard(pThis->lock);
        if (!pThis->fEnabled)
            return VINF_SUCCESS;   // the host plays it
    }
    if (!pConnector)
        return VERR_PDM_MISSING_INTERFACE_BELOW;
    pConnector->pfnAudioSamplesOut(pConnector, pvSamples, cSamples, iSampleHz, cChannels, cBits, fUnsigned);
    return VINF_SUCCESS;
}

int VMMTestAudioGuestVolume(PVM pVM, uint16_t u16Left, uint16_t u16Right)
{
    AudioSniffer *pThis = nullptr;
    PDMIAUDIOSNIFFERCONNECTOR *pConnector = nullptr;
    int rc = findSniffer(pVM, &pThis, &pConnector);
    if (RT_FAILURE(rc))
        return rc;
    {
        std::lock_guard<std::mutex> guard(pThis->lock);
        if (!pThis->fEnabled)
            return VINF_SUCCESS;
    }
    if (!pConnector)
        return VERR_PDM_MISSING_INTERFACE_BELOW;
    pConnector->pfnAudioVolumeOut(pConnector, u16Left, u16Right);
    return VINF_SUCCESS;
}

int VMMTestAudioGuestInput(PVM pVM, bool fOpen, uint32_t cSamples, uint32_t iSampleHz, uint32_t cChannels,
                           uint32_t cBits)
{
    AudioSniffer *pThis = nullptr;
    PDMIAUDIOSNIFFERCONNECTOR *pConnector = nullptr;
    int rc = findSniffer(pVM, &pThis, &pConnector);
    if (RT_FAILURE(rc))
        return rc;
    std::unique_lock<std::mutex> guard(pThis->lock);
    if (fOpen)
    {
        if (!pThis->fIntercept || pThis->fInputOpen)
            return VINF_SUCCESS;   // the host records (or the remote side already does)
        if (!pConnector)
            return VERR_PDM_MISSING_INTERFACE_BELOW;
        guard.unlock();   // the console may call the port back from inside
        void *pvUserCtx = nullptr;
        rc = pConnector->pfnAudioInputBegin(pConnector, &pvUserCtx, pThis, cSamples, iSampleHz, cChannels, cBits);
        guard.lock();
        if (RT_SUCCESS(rc))
        {
            pThis->fInputOpen = true;
            pThis->pvInputUserCtx = pvUserCtx;
            pThis->cbInputReceived = 0;
        }
        return rc;
    }
    if (!pThis->fInputOpen)
        return VINF_SUCCESS;
    pThis->fInputOpen = false;
    void *pvUserCtx = std::exchange(pThis->pvInputUserCtx, nullptr);
    guard.unlock();
    if (pConnector)
        pConnector->pfnAudioInputEnd(pConnector, pvUserCtx);
    return VINF_SUCCESS;
}

uint64_t VMMTestAudioInputReceived(PVM pVM)
{
    AudioSniffer *pThis = nullptr;
    PDMIAUDIOSNIFFERCONNECTOR *pConnector = nullptr;
    if (RT_FAILURE(findSniffer(pVM, &pThis, &pConnector)))
        return 0;
    std::lock_guard<std::mutex> guard(pThis->lock);
    return pThis->cbInputReceived;
}
