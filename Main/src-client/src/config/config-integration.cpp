// The builder's fifth section: the integration device with its host-guest communication
// driver, the audio sniffer, the audio controller with its host driver, and the USB
// controllers with the proxy node and the USB mouse and keyboard.
#include "config-builder.h"
#include "config-error.h"
#include "config-nodes.h"
#include "bus-assignment-manager.h"

#include <client/audio-sniffer.h>
#include <client/keyboard.h>
#include <client/mouse.h>
#include <client/vmmdev.h>

#include <main/ext-pack-manager.h>

#include <glue/bstr.h>

#include <vmm/cfgm.h>
#include <vmm/vm.h>

#include <rt/err.h>

namespace {

/** The pack that brings the USB 2.0 controller. */
constexpr char g_szUsbExtPackName[] = "Tessel VM Quillstone Extension Pack";

/** A driver's "Object": the console-side object the driver links to. */
uint64_t integrationObjectValue(DriverLinkTarget *pTarget)
{
    return reinterpret_cast<uintptr_t>(pTarget);
}

} // namespace

int ConfigBuilder::configIntegrationAudioUsb(CFGMNODE *pRoot, CFGMNODE *pDevices)
{
    IMachine *pMachine = m_Pre.pMachine;
    CFGMNODE *pDev = nullptr, *pInst = nullptr, *pCfg = nullptr, *pLunL0 = nullptr;

    // The integration device: its Config comes before Trusted.
    cfgInsertNode(pDevices, "VMMDev", &pDev);
    cfgInsertNode(pDev, "0", &pInst);
    cfgInsertNode(pInst, "Config", &pCfg);
    cfgInsertInteger(pInst, "Trusted", 1);
    if (FAILED(m_Pre.pBusMgr->assignPciDevice("VMMDev", pInst)))
        return VERR_GENERAL_FAILURE;
    com::Bstr bstrHwVersion, bstrSnapshotFolder;
    QUILC_CFG_READ(pMachine->get_HardwareVersion(bstrHwVersion.asOutParam()));
    cfgInsertInteger(pCfg, "RamSize", m_Pre.cbRam);
    if (bstrHwVersion == com::Bstr("1")) // the first hardware had no heap
        cfgInsertInteger(pCfg, "HeapEnabled", 0);
    QUILC_CFG_READ(pMachine->get_SnapshotFolder(bstrSnapshotFolder.asOutParam()));
    cfgInsertString(pCfg, "GuestCoreDumpDir", bstrSnapshotFolder);
    cfgInsertNode(pInst, "LUN#0", &pLunL0);
    cfgInsertString(pLunL0, "Driver", "HGCM");
    cfgInsertNode(pLunL0, "Config", &pCfg);
    cfgInsertInteger(pCfg, "Object", integrationObjectValue(m_pConsole->mpVMMDev.get()));
    m_pConsole->insertStatusDriver(pInst, &m_pConsole->mSharedFolderLed, 0, 0, nullptr, nullptr, 0);

    // The audio sniffer hands the guest's sound to remote display clients.
    cfgInsertNode(pDevices, "AudioSniffer", &pDev);
    cfgInsertNode(pDev, "0", &pInst);
    cfgInsertNode(pInst, "Config", &pCfg);
    configDriver(pInst, "LUN#0", "MainAudioSniffer", &pCfg);
    cfgInsertInteger(pCfg, "Object", integrationObjectValue(m_pConsole->mpAudioSniffer.get()));

    ComPtr<IAudioAdapter> pAudio;
    QUILC_CFG_READ(pMachine->get_AudioAdapter(pAudio.asOutParam()));
    BOOL fAudioEnabled = FALSE;
    if (pAudio)
        QUILC_CFG_READ(pAudio->get_Enabled(&fAudioEnabled));
    m_Found.fAudioEnabled = fAudioEnabled != FALSE;
    if (fAudioEnabled)
    {
        AudioControllerType enmController = AudioControllerType_AC97;
        QUILC_CFG_READ(pAudio->get_AudioController(&enmController));
        switch (enmController)
        {
            case AudioControllerType_SB16:
                pInst = configDeviceInstance(pDevices, "sb16", true, &pCfg);
                cfgInsertInteger(pCfg, "IRQ", 5);
                cfgInsertInteger(pCfg, "DMA", 1);
                cfgInsertInteger(pCfg, "DMA16", 5);
                cfgInsertInteger(pCfg, "Port", 0x220);
                cfgInsertInteger(pCfg, "Version", 0x0405);
                break;
            case AudioControllerType_HDA:
            case AudioControllerType_AC97:
            default:
            {
                const char *pszDevice = enmController == AudioControllerType_HDA ? "hda" : "ichac97";
                pInst = configDeviceInstance(pDevices, pszDevice, true, &pCfg);
                if (FAILED(m_Pre.pBusMgr->assignPciDevice(pszDevice, pInst)))
                    return VERR_GENERAL_FAILURE;
                break;
            }
        }
        configDriver(pInst, "LUN#0", "AUDIO", &pCfg);
        AudioDriverType enmDriver = AudioDriverType_Null;
        QUILC_CFG_READ(pAudio->get_AudioDriver(&enmDriver));
        if (enmDriver == AudioDriverType_Null)
            cfgInsertString(pCfg, "AudioDriver", "null");
        else if (enmDriver == AudioDriverType_DirectSound)
            cfgInsertString(pCfg, "AudioDriver", "dsound");
        com::Bstr bstrName;
        QUILC_CFG_READ(pMachine->get_Name(bstrName.asOutParam()));
        cfgInsertString(pCfg, "StreamName", bstrName);
    }

    return configUsb(pRoot, pDevices);
}

int ConfigBuilder::configUsb(CFGMNODE *pRoot, CFGMNODE *pDevices)
{
    IMachine *pMachine = m_Pre.pMachine;
    ComPtr<IUSBController> pUsb;
    pMachine->get_USBController(pUsb.asOutParam()); // no controller (whatever the reason): no USB
    if (!pUsb)
        return VINF_SUCCESS;
    BOOL fOhci = FALSE;
    QUILC_CFG_READ(pUsb->get_Enabled(&fOhci));
    if (!fOhci)
        return VINF_SUCCESS;

    CFGMNODE *pInst = nullptr, *pCfg = nullptr;
    pInst = configDeviceInstance(pDevices, "usb-ohci", false, &pCfg);
    cfgInsertInteger(pInst, "Trusted", 1);
    if (FAILED(m_Pre.pBusMgr->assignPciDevice("usb-ohci", pInst)))
        return VERR_GENERAL_FAILURE;
    configDriver(pInst, "LUN#0", "VUSBRootHub", &pCfg);
    m_pConsole->insertStatusDriver(pInst, &m_pConsole->mUSBLeds[0], 0, 0, nullptr, nullptr, 0);

    BOOL fEhci = FALSE;
    QUILC_CFG_READ(pUsb->get_EnabledEhci(&fEhci));
    if (fEhci)
    {
        // The USB 2.0 controller's state is saved with the VM, so it cannot be left out quietly.
        ExtPackManager *pExtPacks = m_pConsole->mExtPackManager;
        if (!pExtPacks || !pExtPacks->isExtPackUsable(g_szUsbExtPackName))
            return VMSetError(m_pVM, VERR_NOT_FOUND, __FILE__, __LINE__, __func__,
                              "Implementation of the USB 2.0 controller not found!\nBecause the USB 2.0 controller "
                              "state is part of the saved VM state, the VM cannot be started. To fix this problem, "
                              "either install the '%s' or disable USB 2.0 support in the VM settings",
                              g_szUsbExtPackName);
        pInst = configDeviceInstance(pDevices, "usb-ehci", false, &pCfg);
        cfgInsertInteger(pInst, "Trusted", 1);
        if (FAILED(m_Pre.pBusMgr->assignPciDevice("usb-ehci", pInst)))
            return VERR_GENERAL_FAILURE;
        configDriver(pInst, "LUN#0", "VUSBRootHub", &pCfg);
        m_pConsole->insertStatusDriver(pInst, &m_pConsole->mUSBLeds[1], 0, 0, nullptr, nullptr, 0);
    }

    CFGMNODE *pUsbRoot = nullptr, *pDev = nullptr, *pLunL0 = nullptr;
    cfgInsertNode(pRoot, "USB", &pUsbRoot);
    cfgInsertNode(pUsbRoot, "USBProxy", &pDev);
    cfgInsertNode(pDev, "GlobalConfig", &pCfg);

    PointingHidType enmPointing = PointingHidType_None;
    QUILC_CFG_READ(m_Pre.pMachine->get_PointingHidType(&enmPointing));
    if (enmPointing == PointingHidType_USBMouse || enmPointing == PointingHidType_USBTablet)
    {
        cfgInsertNode(pUsbRoot, "HidMouse", &pDev);
        cfgInsertNode(pDev, "0", &pInst);
        cfgInsertNode(pInst, "Config", &pCfg);
        cfgInsertInteger(pCfg, "Absolute", enmPointing == PointingHidType_USBTablet ? 1 : 0);
        pLunL0 = configDriver(pInst, "LUN#0", "MouseQueue", &pCfg);
        cfgInsertInteger(pCfg, "QueueSize", 128);
        configDriver(pLunL0, "AttachedDriver", "MainMouse", &pCfg);
        cfgInsertInteger(pCfg, "Object", integrationObjectValue(m_pConsole->mMouse));
    }
    KeyboardHidType enmKeyboard = KeyboardHidType_None;
    QUILC_CFG_READ(m_Pre.pMachine->get_KeyboardHidType(&enmKeyboard));
    if (enmKeyboard == KeyboardHidType_USBKeyboard)
    {
        cfgInsertNode(pUsbRoot, "HidKeyboard", &pDev);
        cfgInsertNode(pDev, "0", &pInst);
        cfgInsertNode(pInst, "Config", &pCfg);
        pLunL0 = configDriver(pInst, "LUN#0", "KeyboardQueue", &pCfg);
        cfgInsertInteger(pCfg, "QueueSize", 64);
        configDriver(pLunL0, "AttachedDriver", "MainKeyboard", &pCfg);
        cfgInsertInteger(pCfg, "Object", integrationObjectValue(m_pConsole->mKeyboard));
    }
    return VINF_SUCCESS;
}
