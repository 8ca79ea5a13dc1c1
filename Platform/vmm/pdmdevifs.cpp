// The interfaces the monitor's devices offer on their LUNs: status lights on every device,
// buttons on the ACPI device, link state on network cards.
#include "cfgm-internal.h"
#include "pdm-internal.h"

#include <rt/err.h>

#include <cstdlib>
#include <cstring>

namespace {

template <typename If>
PdmDevice *deviceOf(If *pInterface)
{
    return reinterpret_cast<PdmDeviceIf<If> *>(pInterface)->pDev;
}

int queryStatusLed(PDMILEDPORTS *pInterface, unsigned iLUN, PDMLED **ppLed)
{
    PdmDevice *pDev = deviceOf(pInterface);
    if (iLUN >= pDev->leds.size())
        return VERR_PDM_LUN_NOT_FOUND;
    *ppLed = &pDev->leds[iLUN];
    return VINF_SUCCESS;
}

int acpiPowerButtonPress(PDMIACPIPORT *pInterface)
{
    deviceOf(pInterface)->cPowerButtonPresses++;
    return VINF_SUCCESS;
}

int acpiSleepButtonPress(PDMIACPIPORT *pInterface)
{
    deviceOf(pInterface)->cSleepButtonPresses++;
    return VINF_SUCCESS;
}

int acpiGetPowerButtonHandled(PDMIACPIPORT *pInterface, bool *pfHandled)
{
    // No guest runs to take the event.
    (void)pInterface;
    *pfHandled = false;
    return VINF_SUCCESS;
}

int acpiGetGuestEnteredACPIMode(PDMIACPIPORT *, bool *pfEntered)
{
    *pfEntered = false;
    return VINF_SUCCESS;
}

int acpiGetCpuStatus(PDMIACPIPORT *pInterface, unsigned uCpu, bool *pfLocked)
{
    // A CPU is in use when it is plugged; no guest locks it beyond that.
    PVM pVM = deviceOf(pInterface)->pNode->pVM;
    *pfLocked = uCpu < VMR3GetCpuCount(pVM);
    return VINF_SUCCESS;
}

int netGetMac(PDMINETWORKCONFIG *pInterface, uint8_t *pabMac)
{
    PdmDevice *pDev = deviceOf(pInterface);
    uint8_t abMac[6] = {};
    PCFGMNODE pCfg = CFGMR3GetChild(pDev->pNode, "Config");
    char szMac[32];
    // The configuration holds the address as bytes ("MAC"); 12 hex digits are accepted too.
    if (RT_SUCCESS(CFGMR3QueryString(pCfg, "MAC", szMac, sizeof(szMac))) && std::strlen(szMac) == 12)
        for (unsigned i = 0; i < 6; i++)
        {
            char sz[3] = {szMac[i * 2], szMac[i * 2 + 1], 0};
            abMac[i] = uint8_t(std::strtoul(sz, nullptr, 16));
        }
    std::memcpy(pabMac, abMac, sizeof(abMac));
    return VINF_SUCCESS;
}

PDMNETWORKLINKSTATE netGetLinkState(PDMINETWORKCONFIG *pInterface)
{
    return deviceOf(pInterface)->enmLinkState;
}

int netSetLinkState(PDMINETWORKCONFIG *pInterface, PDMNETWORKLINKSTATE enmState)
{
    if (enmState != PDMNETWORKLINKSTATE_UP && enmState != PDMNETWORKLINKSTATE_DOWN
        && enmState != PDMNETWORKLINKSTATE_DOWN_RESUME)
        return VERR_INVALID_PARAMETER;
    deviceOf(pInterface)->enmLinkState = enmState;
    return VINF_SUCCESS;
}

bool isNic(const std::string &name)
{
    return name == "e1000" || name == "pcnet" || name == "virtio-net";
}

} // namespace

void pdmDevIfsInit(PdmDevice *pDev)
{
    // One light per unit; the status driver sits on LUN 999 and asks for the others.
    pDev->leds.assign(pDev->cFixedLuns ? pDev->cFixedLuns : 1, PDMLED{PDMLED_MAGIC, 0, {0}, {0}});
    pDev->ledPorts = {{queryStatusLed}, pDev};
    pDev->acpiPort = {{acpiPowerButtonPress, acpiSleepButtonPress, acpiGetPowerButtonHandled,
                       acpiGetGuestEnteredACPIMode, acpiGetCpuStatus}, pDev};
    pDev->netConfig = {{netGetMac, netGetLinkState, netSetLinkState}, pDev};
}

void *pdmDevIfsQuery(PdmDevice *pDev, unsigned, const char *pszIID)
{
    if (!std::strcmp(pszIID, PDMILEDPORTS_IID))
        return &pDev->ledPorts;
    if (pDev->name == "acpi" && !std::strcmp(pszIID, PDMIACPIPORT_IID))
        return &pDev->acpiPort;
    if (isNic(pDev->name) && !std::strcmp(pszIID, PDMINETWORKCONFIG_IID))
        return &pDev->netConfig;
    return nullptr;
}
