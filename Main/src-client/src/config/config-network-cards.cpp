// The builder's fourth section: the network cards (device, PCI slot, model, MAC address, link,
// status driver and attachment chain), the firmware's network-boot table, and the serial and
// parallel ports with their host-side drivers.
#include "config-builder.h"
#include "config-error.h"
#include "config-nodes.h"
#include "bus-assignment-manager.h"

#include <glue/bstr.h>
#include <glue/utf8str.h>

#include <vmm/cfgm.h>
#include <vmm/vm.h>

#include <rt/err.h>

#include <algorithm>

namespace {

/** The card's device and the key and value that select its model (no key: none). */
struct NicModel
{
    const char *pszDevice;
    const char *pszModelKey;
    uint64_t uModel;
};

bool nicModelOf(NetworkAdapterType enmType, NicModel &rModel)
{
    switch (enmType)
    {
        case NetworkAdapterType_Am79C970A: rModel = {"pcnet", "Am79C973", 0}; return true;
        case NetworkAdapterType_Am79C973: rModel = {"pcnet", "Am79C973", 1}; return true;
        case NetworkAdapterType_I82540EM: rModel = {"e1000", "AdapterType", 0}; return true;
        case NetworkAdapterType_I82543GC: rModel = {"e1000", "AdapterType", 1}; return true;
        case NetworkAdapterType_I82545EM: rModel = {"e1000", "AdapterType", 2}; return true;
        case NetworkAdapterType_Virtio: rModel = {"virtio-net", nullptr, 0}; return true;
        default: return false;
    }
}

/** The PCI device number a slot's card asks for (bus 0, function 0). */
int32_t nicPciDevice(uint32_t uSlot)
{
    if (uSlot == 0)
        return 3;
    return static_cast<int32_t>(uSlot < 4 ? uSlot + 7 : uSlot + 12);
}

/**
 * The MAC address text as six bytes. A character counts as its code minus '0', minus 7
 * more above 9, of which the low four bits are kept: both cases of the hex digits give
 * the same byte, and the server has checked the text already.
 */
void nicMacBytes(const com::Utf8Str &rStrMac, uint8_t (&abMac)[6])
{
    const char *psz = rStrMac.c_str();
    size_t const cch = rStrMac.length();
    for (unsigned i = 0; i < 6; i++)
    {
        unsigned auNibble[2] = {0, 0};
        for (unsigned j = 0; j < 2; j++)
        {
            size_t const off = i * 2 + j;
            char const ch = off < cch ? psz[off] : '0';
            int iValue = ch - '0';
            if (iValue > 9)
                iValue -= 7;
            auNibble[j] = static_cast<unsigned>(iValue) & 0xf;
        }
        abMac[i] = static_cast<uint8_t>(auNibble[0] << 4 | auNibble[1]);
    }
}

/** An enabled port's instance node with its resources; null for a missing or disabled port. */
template <class TPort>
int portInstance(CFGMNODE *pDev, ULONG uSlot, TPort *pPort, CFGMNODE **ppInst, ULONG *puIrq, ULONG *puIoBase)
{
    *ppInst = nullptr;
    BOOL fEnabled = FALSE;
    if (pPort)
        QUILC_CFG_READ(pPort->get_Enabled(&fEnabled));
    if (!fEnabled)
        return VINF_SUCCESS;
    CFGMNODE *pCfg = nullptr;
    cfgInsertNode(pDev, com::Utf8StrFmt("%u", uSlot).c_str(), ppInst);
    cfgInsertNode(*ppInst, "Config", &pCfg);
    QUILC_CFG_READ(pPort->get_IRQ(puIrq));
    cfgInsertInteger(pCfg, "IRQ", *puIrq);
    QUILC_CFG_READ(pPort->get_IOBase(puIoBase));
    cfgInsertInteger(pCfg, "IOBase", *puIoBase);
    return VINF_SUCCESS;
}

} // namespace

int ConfigBuilder::configNetworkCards(CFGMNODE *pDevices)
{
    IMachine *pMachine = m_Pre.pMachine;
    CFGMNODE *aDevs[3] = {};
    static const char *const s_apszNicDevices[] = {"pcnet", "e1000", "virtio-net"};
    for (unsigned i = 0; i < 3; i++)
        cfgInsertNode(pDevices, s_apszNicDevices[i], &aDevs[i]);

    // A slot-0 I82545EM takes device 17 so that guests that expect it there find it; the card
    // of slot 5, which would have had 17, takes the freed 3.
    bool fSwapSlots3and17 = false;
    for (uint32_t uSlot = 0; uSlot < 8; uSlot++)
    {
        ComPtr<INetworkAdapter> pAdapter;
        QUILC_CFG_READ(pMachine->GetNetworkAdapter(uSlot, pAdapter.asOutParam()));
        BOOL fEnabled = FALSE;
        QUILC_CFG_READ(pAdapter->get_Enabled(&fEnabled));
        if (!fEnabled)
            continue;
        NetworkAdapterType enmType = NetworkAdapterType_Null;
        QUILC_CFG_READ(pAdapter->get_AdapterType(&enmType));
        NicModel model{};
        if (!nicModelOf(enmType, model))
            return VMSetError(m_pVM, VERR_INVALID_PARAMETER, __FILE__, __LINE__, __func__,
                              "Invalid network adapter type '%d' for slot '%d'", static_cast<int>(enmType),
                              static_cast<int>(uSlot));
        CFGMNODE *pDev = CFGMR3GetChild(pDevices, model.pszDevice);
        CFGMNODE *pInst = nullptr;
        cfgInsertNode(pDev, com::Utf8StrFmt("%u", uSlot).c_str(), &pInst);
        cfgInsertInteger(pInst, "Trusted", 1);

        int32_t iPciDevice = nicPciDevice(uSlot);
        if (uSlot == 0 && enmType == NetworkAdapterType_I82545EM)
        {
            iPciDevice = 17;
            fSwapSlots3and17 = true;
        }
        else if (fSwapSlots3and17 && iPciDevice == 17)
            iPciDevice = 3;
        PciFunctionAddress PciAddress(0, iPciDevice, 0);
        if (FAILED(m_Pre.pBusMgr->assignPciDevice(model.pszDevice, pInst, PciAddress, false)))
            return VERR_GENERAL_FAILURE;

        CFGMNODE *pCfg = nullptr;
        cfgInsertNode(pInst, "Config", &pCfg);
        ULONG uBootPriority = 0;
        QUILC_CFG_READ(pAdapter->get_BootPriority(&uBootPriority));
        m_Found.bootNics.push_back(BootNicEntry{uSlot, PciAddress, uBootPriority});
        if (model.pszModelKey)
            cfgInsertInteger(pCfg, model.pszModelKey, model.uModel);

        com::Bstr bstrMac;
        QUILC_CFG_READ(pAdapter->get_MACAddress(bstrMac.asOutParam()));
        uint8_t abMac[6];
        nicMacBytes(com::Utf8Str(bstrMac), abMac);
        cfgInsertBytes(pCfg, "MAC", abMac, sizeof(abMac));

        BOOL fCableConnected = FALSE;
        QUILC_CFG_READ(pAdapter->get_CableConnected(&fCableConnected));
        cfgInsertInteger(pCfg, "CableConnected", fCableConnected ? 1 : 0);
        ULONG uLineSpeed = 0;
        QUILC_CFG_READ(pAdapter->get_LineSpeed(&uLineSpeed));
        cfgInsertInteger(pCfg, "LineSpeed", uLineSpeed);

        m_pConsole->insertStatusDriver(pInst, &m_pConsole->mNetworkLeds[uSlot], 0, 0, nullptr, nullptr, 0);

        CFGMNODE *pLunL0 = nullptr;
        int const vrc = m_pConsole->configNetwork(model.pszDevice, uSlot, 0, pAdapter, pCfg, pLunL0, pInst,
                                                  false /*fAttachDetach*/,
                                                  m_pConsole->mMachineState == MachineState_Restoring);
        if (RT_FAILURE(vrc))
            return vrc;
    }

    if (m_Found.pNetBootCfg)
        if (int const vrc = configNetBootTable(); RT_FAILURE(vrc))
            return vrc;
    if (int const vrc = configSerialPorts(pDevices); RT_FAILURE(vrc))
        return vrc;
    return configParallelPorts(pDevices);
}

int ConfigBuilder::configNetBootTable()
{
    std::vector<BootNicEntry> &rNics = m_Found.bootNics;
    if (rNics.empty())
        return VINF_SUCCESS;
    // Priority 1 first, 0 (none) after every other value; equal priorities keep slot order.
    std::stable_sort(rNics.begin(), rNics.end(), [](const BootNicEntry &a, const BootNicEntry &b) {
        return a.uBootPriority - 1 < b.uBootPriority - 1;
    });
    unsigned iIndex = 0;
    for (BootNicEntry const &rNic : rNics)
    {
        // Without any priority only the first card is listed; with some, only those.
        if (rNic.uBootPriority == 0 && iIndex != 0)
            break;
        CFGMNODE *pNode = nullptr;
        char const szIndex[2] = {static_cast<char>('0' + iIndex), '\0'};
        cfgInsertNode(m_Found.pNetBootCfg, szIndex, &pNode);
        cfgInsertInteger(pNode, "NIC", rNic.uSlot);
        cfgInsertInteger(pNode, "PCIBusNo", static_cast<uint64_t>(rNic.PciAddress.bus));
        cfgInsertInteger(pNode, "PCIDeviceNo", static_cast<uint64_t>(rNic.PciAddress.device));
        cfgInsertInteger(pNode, "PCIFunctionNo", static_cast<uint64_t>(rNic.PciAddress.function));
        iIndex++;
    }
    return VINF_SUCCESS;
}

int ConfigBuilder::configSerialPorts(CFGMNODE *pDevices)
{
    CFGMNODE *pDev = nullptr;
    cfgInsertNode(pDevices, "serial", &pDev);
    for (ULONG uSlot = 0; uSlot < 2; uSlot++)
    {
        ComPtr<ISerialPort> pPort;
        QUILC_CFG_READ(m_Pre.pMachine->GetSerialPort(uSlot, pPort.asOutParam()));
        CFGMNODE *pInst = nullptr, *pCfg = nullptr, *pLunL0 = nullptr;
        ULONG uIrq = 0, uIoBase = 0;
        if (int const vrc = portInstance(pDev, uSlot, static_cast<ISerialPort *>(pPort), &pInst, &uIrq, &uIoBase);
            RT_FAILURE(vrc))
            return vrc;
        if (!pInst)
            continue;
        m_Found.auSerialIoBase[uSlot] = static_cast<uint16_t>(uIoBase);
        m_Found.auSerialIrq[uSlot] = static_cast<uint8_t>(uIrq);
        BOOL fServer = FALSE;
        com::Bstr bstrPath;
        PortMode enmMode = PortMode_Disconnected;
        QUILC_CFG_READ(pPort->get_Server(&fServer));
        QUILC_CFG_READ(pPort->get_Path(bstrPath.asOutParam()));
        QUILC_CFG_READ(pPort->get_HostMode(&enmMode));
        switch (enmMode)
        {
            case PortMode_HostPipe:
                pLunL0 = configDriver(pInst, "LUN#0", "Char", &pCfg);
                configDriver(pLunL0, "AttachedDriver", "NamedPipe", &pCfg);
                cfgInsertString(pCfg, "Location", bstrPath);
                cfgInsertInteger(pCfg, "IsServer", fServer ? 1 : 0);
                break;
            case PortMode_HostDevice:
                configDriver(pInst, "LUN#0", "Host Serial", &pCfg);
                cfgInsertString(pCfg, "DevicePath", bstrPath);
                break;
            case PortMode_RawFile:
                pLunL0 = configDriver(pInst, "LUN#0", "Char", &pCfg);
                configDriver(pLunL0, "AttachedDriver", "RawFile", &pCfg);
                cfgInsertString(pCfg, "Location", bstrPath);
                break;
            default: // disconnected: the port exists without a host side
                break;
        }
    }
    return VINF_SUCCESS;
}

int ConfigBuilder::configParallelPorts(CFGMNODE *pDevices)
{
    CFGMNODE *pDev = nullptr;
    cfgInsertNode(pDevices, "parallel", &pDev);
    for (ULONG uSlot = 0; uSlot < 2; uSlot++)
    {
        ComPtr<IParallelPort> pPort;
        QUILC_CFG_READ(m_Pre.pMachine->GetParallelPort(uSlot, pPort.asOutParam()));
        CFGMNODE *pInst = nullptr, *pLunL0 = nullptr, *pAttached = nullptr;
        ULONG uIrq = 0, uIoBase = 0;
        if (int const vrc = portInstance(pDev, uSlot, static_cast<IParallelPort *>(pPort), &pInst, &uIrq, &uIoBase);
            RT_FAILURE(vrc))
            return vrc;
        if (!pInst)
            continue;
        cfgInsertNode(pInst, "LUN#0", &pLunL0);
        cfgInsertString(pLunL0, "Driver", "HostParallel");
        // The host driver reads its device straight from the attached node (no Driver, no Config).
        cfgInsertNode(pLunL0, "AttachedDriver", &pAttached);
        com::Bstr bstrPath;
        QUILC_CFG_READ(pPort->get_Path(bstrPath.asOutParam()));
        cfgInsertString(pAttached, "DevicePath", bstrPath);
    }
    return VINF_SUCCESS;
}
