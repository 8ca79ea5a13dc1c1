// The console library as a driver module of the monitor: the seven registration records and
// QuilDriversRegister. Until each driver's own behaviour is built, the constructors share one
// frame: version checks, no configuration value but "Object", no driver below, and the
// two-way link with the console-side object named by "Object". The status driver is the
// console's own (src/console-status-driver.cpp).
#include <client/driver-registration.h>

#include <client/console.h>
#include <client/driver-link.h>
#include <client/audio-sniffer.h>
#include <client/display.h>
#include <client/keyboard.h>
#include <client/mouse.h>
#include <client/vmmdev.h>
#include <client/module-entry.h>
#include <client/pci-raw-dev.h>

#include <vmm/cfgm.h>
#include <vmm/pdmdrv.h>

#include <rt/assert.h>
#include <rt/err.h>

#include <cstddef>
#include <cstring>

namespace {

/** The per-instance data of the shared frame (the smallest record gives 24 bytes). */
struct QuilCDrvFrame
{
    DriverLinkTarget *pTarget; ///< cleared by the target when it goes first
    PPDMDRVINS pDrvIns;
};
static_assert(sizeof(QuilCDrvFrame) <= 24);

/** Only the base interface until the driver's own ones are built: the device above finds no connector. */
void *quilcDrvQueryInterface(PPDMIBASE pInterface, const char *pszIID)
{
    PPDMDRVINS pDrvIns = PDMIBASE_2_PDMDRV(pInterface);
    return std::strcmp(pszIID, PDMIBASE_IID) == 0 ? &pDrvIns->IBase : nullptr;
}

int quilcDrvConstruct(PPDMDRVINS pDrvIns, PCFGMNODE pCfg, uint32_t fFlags)
{
    if (!PDM_VERSION_ARE_COMPATIBLE(pDrvIns->u32Version, PDM_DRVINS_VERSION))
        return VERR_PDM_DRVINS_VERSION_MISMATCH;
    if (!PDM_VERSION_ARE_COMPATIBLE(pDrvIns->pHlpR3->u32Version, PDM_DRVHLPR3_VERSION))
        return VERR_PDM_DRVHLPR3_VERSION_MISMATCH;
    if (!CFGMR3AreValuesValid(pCfg, "Object\0"))
        return VERR_PDM_DRVINS_UNKNOWN_CFG_VALUES;
    PPDMIBASE pBaseBelow = nullptr;
    int rc = pDrvIns->pHlpR3->pfnAttach(pDrvIns, fFlags, &pBaseBelow);
    if (rc != VERR_PDM_NO_ATTACHED_DRIVER)
        return VERR_PDM_DRVINS_NO_ATTACH;

    pDrvIns->IBase.pfnQueryInterface = quilcDrvQueryInterface;
    auto *pThis = PDMINS_2_DATA<QuilCDrvFrame>(pDrvIns);
    pThis->pDrvIns = pDrvIns;
    void *pvObject = nullptr;
    rc = CFGMR3QueryPtr(pCfg, "Object", &pvObject);
    if (RT_FAILURE(rc))
        return rc;
    auto *pTarget = static_cast<DriverLinkTarget *>(pvObject);
    if (!pTarget || !pTarget->linkDriver(pDrvIns, &pThis->pTarget))
        return VERR_INVALID_PARAMETER;
    pThis->pTarget = pTarget;
    return VINF_SUCCESS;
}

void quilcDrvDestruct(PPDMDRVINS pDrvIns)
{
    auto *pThis = PDMINS_2_DATA<QuilCDrvFrame>(pDrvIns);
    if (DriverLinkTarget *pTarget = pThis->pTarget)
        pTarget->unlinkDriver(pDrvIns);
}

constexpr PDMDRVREG quilcDrvReg(const char *pszName, const char *pszDescription, uint32_t fClass,
                                uint32_t cbInstance, void (*pfnReset)(PPDMDRVINS))
{
    PDMDRVREG reg{};
    reg.u32Version = PDM_DRVREG_VERSION;
    for (size_t i = 0; pszName[i] && i + 1 < sizeof(reg.szName); i++)
        reg.szName[i] = pszName[i];
    reg.pszDescription = pszDescription;
    reg.fFlags = 2;
    reg.fClass = fClass;
    reg.cMaxInstances = UINT32_MAX;
    reg.cbInstance = cbInstance;
    reg.pfnConstruct = quilcDrvConstruct;
    reg.pfnDestruct = quilcDrvDestruct;
    reg.pfnReset = pfnReset;
    reg.u32VersionEnd = PDM_DRVREG_VERSION;
    return reg;
}

/** The mouse and keyboard drivers have callbacks of their own (client/mouse.h, client/keyboard.h). */
PDMDRVREG const g_QuilCDrvMainMouse = [] {
    PDMDRVREG reg = quilcDrvReg("MainMouse", "Main mouse driver (Main as in the API).", 0x1, 40, nullptr);
    reg.pfnConstruct = Mouse::drvConstruct;
    reg.pfnDestruct = Mouse::drvDestruct;
    return reg;
}();
PDMDRVREG const g_QuilCDrvMainKeyboard = [] {
    PDMDRVREG reg = quilcDrvReg("MainKeyboard", "Main keyboard driver (Main as in the API).", 0x2, 48, nullptr);
    reg.pfnConstruct = Keyboard::drvConstruct;
    reg.pfnDestruct = Keyboard::drvDestruct;
    return reg;
}();
/** The display driver has callbacks of its own (client/display.h). */
PDMDRVREG const g_QuilCDrvMainDisplay = [] {
    PDMDRVREG reg = quilcDrvReg("MainDisplay", "Main display driver (Main as in the API).", 0x4, 192, nullptr);
    reg.pfnConstruct = Display::drvConstruct;
    reg.pfnDestruct = Display::drvDestruct;
    return reg;
}();
/** The integration device's driver (client/vmmdev.h). */
PDMDRVREG const g_QuilCDrvHGCM = [] {
    PDMDRVREG reg = quilcDrvReg("HGCM", "Main VMMDev driver (Main as in the API).", 0x100, 192, VMMDev::drvReset);
    reg.pfnConstruct = VMMDev::drvConstruct;
    reg.pfnDestruct = VMMDev::drvDestruct;
    return reg;
}();
/** The audio sniffer driver has callbacks of its own (client/audio-sniffer.h). */
PDMDRVREG const g_QuilCDrvMainAudioSniffer = [] {
    PDMDRVREG reg = quilcDrvReg("MainAudioSniffer", "Main Audio Sniffer driver (Main as in the API).", 0x80, 56,
                                nullptr);
    reg.pfnConstruct = AudioSniffer::drvConstruct;
    reg.pfnDestruct = AudioSniffer::drvDestruct;
    return reg;
}();
/** The raw PCI driver has callbacks of its own (client/pci-raw-dev.h). */
PDMDRVREG const g_QuilCDrvMainPciRaw = [] {
    PDMDRVREG reg = quilcDrvReg("MainPciRaw", "Main PCI raw driver (Main as in the API).", 0x10000, 24,
                                PciRawDev::drvReset);
    reg.pfnConstruct = PciRawDev::drvConstruct;
    reg.pfnDestruct = PciRawDev::drvDestruct;
    return reg;
}();

// The monitor reads the records by offset.
static_assert(sizeof(PDMDRVREG) == 232);
static_assert(offsetof(PDMDRVREG, u32Version) == 0 && offsetof(PDMDRVREG, szName) == 4
              && offsetof(PDMDRVREG, szRCMod) == 36 && offsetof(PDMDRVREG, szR0Mod) == 68
              && offsetof(PDMDRVREG, u32Padding0) == 100 && offsetof(PDMDRVREG, pszDescription) == 104
              && offsetof(PDMDRVREG, fFlags) == 112 && offsetof(PDMDRVREG, fClass) == 116
              && offsetof(PDMDRVREG, cMaxInstances) == 120 && offsetof(PDMDRVREG, cbInstance) == 124
              && offsetof(PDMDRVREG, pfnConstruct) == 128 && offsetof(PDMDRVREG, pfnDestruct) == 136
              && offsetof(PDMDRVREG, apfnReserved1) == 144 && offsetof(PDMDRVREG, pfnReset) == 168
              && offsetof(PDMDRVREG, apfnReserved2) == 176 && offsetof(PDMDRVREG, u32VersionEnd) == 224
              && offsetof(PDMDRVREG, u32Padding1) == 228);

} // namespace

const PDMDRVREG *const g_apQuilCDriverRegs[7] = {
    &g_QuilCDrvMainMouse,        &g_QuilCDrvMainKeyboard, &g_QuilCDrvMainDisplay, &g_QuilCDrvHGCM,
    &g_QuilCDrvMainAudioSniffer, &Console::DrvStatusReg, &g_QuilCDrvMainPciRaw,
};

extern "C" [[gnu::visibility("default")]] int QuilDriversRegister(const PDMDRVREGCB *pCallbacks, uint32_t u32Version)
{
    quilcProcessAttach(); // the monitor may be the first to call into the module
    if (u32Version != QUIL_VMM_INTERFACE_VERSION)
    {
        RTAssertMsg1Weak("u32Version == QUIL_VERSION", __LINE__, __FILE__, __func__);
        RTAssertMsg2Weak("u32Version=%#x QUIL_VERSION=%#x\n", u32Version, QUIL_VMM_INTERFACE_VERSION);
        return VERR_VERSION_MISMATCH;
    }
    for (const PDMDRVREG *pReg : g_apQuilCDriverRegs)
    {
        int const rc = pCallbacks->pfnRegister(pCallbacks, pReg);
        if (RT_FAILURE(rc))
            return rc;
    }
    return VINF_SUCCESS;
}
