// Host PCI functions passed through to the guest (the ICH9 chipset's part of the platform
// devices): the PCI bridges the guest addresses need, one "pciraw" instance per assignment with
// the console's driver below it, and the monitor's pass-through paging with preallocated RAM.
#include <client/console.h>
#include <client/pci-raw-dev.h>

#include "bus-assignment-manager.h"
#include "config-error.h"

#include <main/ext-pack-manager.h>

#include <glue/bstr.h>
#include <glue/safearray.h>

#include <vmm/cfgm.h>
#include <vmm/vm.h>

#include <rt/err.h>

namespace {

/** The pack that brings the pass-through framework. */
constexpr char g_szPciRawExtPackName[] = "Tessel VM Quillstone Extension Pack";

void rawPciAddressKeys(CFGMNODE *pCfg, const char *pszPrefix, const PciFunctionAddress &rAddress)
{
    cfgInsertInteger(pCfg, com::Utf8StrFmt("%sPCIBusNo", pszPrefix).c_str(), static_cast<uint64_t>(rAddress.bus));
    cfgInsertInteger(pCfg, com::Utf8StrFmt("%sPCIDeviceNo", pszPrefix).c_str(), static_cast<uint64_t>(rAddress.device));
    cfgInsertInteger(pCfg, com::Utf8StrFmt("%sPCIFunctionNo", pszPrefix).c_str(),
                     static_cast<uint64_t>(rAddress.function));
}

} // namespace

int Console::attachRawPciDevices(VM *pVM, BusAssignmentManager *pBusMgr, CFGMNODE *pDevices)
{
    com::SafeIfaceArray<IPciDeviceAttachment> aAssignments;
    HRESULT hrc = mSessionMachine->get_PciDeviceAssignments(aAssignments.outParam());
    if (hrc != S_OK)
        return hrc; // the result as it is: any failure ends the build
    if (aAssignments.size() == 0)
        return S_OK;
    if (!mExtPackManager || !mExtPackManager->isExtPackUsable(g_szPciRawExtPackName))
        return VMSetError(pVM, VERR_NOT_FOUND, __FILE__, __LINE__, __func__,
                          "Implementation of the PCI passthrough framework not found!\nThe VM cannot be started. To "
                          "fix this problem, either install the '%s' or disable PCI passthrough via QuilManage",
                          g_szPciRawExtPackName);

    // A guest bus above 0 needs a bridge for each missing bus below it.
    CFGMNODE *pBridges = CFGMR3GetChild(pDevices, "ich9pcibridge");
    for (size_t i = 0; i < aAssignments.size(); i++)
    {
        LONG lGuest = 0;
        aAssignments[i]->get_GuestAddress(&lGuest);
        PciFunctionAddress const guest = PciFunctionAddress::fromLong(lGuest);
        if (guest.bus <= 0 || !pBridges)
            continue;
        int iBridge = guest.bus - 1;
        int cMissing = 0;
        while (iBridge > 0 && !pBusMgr->hasPciDevice("ich9pcibridge", iBridge))
        {
            iBridge--;
            cMissing++;
        }
        iBridge++; // the first missing one
        for (int iNew = iBridge; iNew < iBridge + cMissing; iNew++)
        {
            CFGMNODE *pInst = nullptr;
            cfgInsertNode(pBridges, com::Utf8StrFmt("%d", iNew).c_str(), &pInst);
            cfgInsertInteger(pInst, "Trusted", 1);
            pBusMgr->assignPciDevice("ich9pcibridge", pInst); // a bridge without a slot stays unplaced
        }
    }

    CFGMNODE *pRawDevs = nullptr, *pPgm = nullptr;
    cfgInsertNode(pDevices, "pciraw", &pRawDevs);
    CFGMNODE *pRoot = CFGMR3GetParent(pDevices);
    pPgm = CFGMR3GetChild(pRoot, "PGM");
    if (!pPgm)
        cfgInsertNode(pRoot, "PGM", &pPgm);
    cfgInsertInteger(pPgm, "PciPassThrough", 1);
    CFGMR3RemoveValue(pRoot, "RamPreAlloc");
    cfgInsertInteger(pRoot, "RamPreAlloc", 1);

    for (size_t i = 0; i < aAssignments.size(); i++)
    {
        LONG lHost = 0, lGuest = 0;
        com::Bstr bstrName;
        aAssignments[i]->get_HostAddress(&lHost);
        aAssignments[i]->get_GuestAddress(&lGuest);
        aAssignments[i]->get_Name(bstrName.asOutParam());
        PciFunctionAddress const host = PciFunctionAddress::fromLong(lHost);
        PciFunctionAddress guest = PciFunctionAddress::fromLong(lGuest);

        CFGMNODE *pInst = nullptr, *pCfg = nullptr, *pLunL0 = nullptr, *pLunL1 = nullptr;
        cfgInsertNode(pRawDevs, com::Utf8StrFmt("%zu", i).c_str(), &pInst);
        cfgInsertInteger(pInst, "Trusted", 1);
        cfgInsertNode(pInst, "Config", &pCfg);
        cfgInsertString(pCfg, "DeviceName", bstrName);
        cfgInsertInteger(pCfg, "DetachHostDriver", 1);
        rawPciAddressKeys(pCfg, "Host", host);
        hrc = pBusMgr->assignHostPciDevice("pciraw", pInst, host, guest, true);
        if (hrc != S_OK)
            return hrc;
        rawPciAddressKeys(pCfg, "Guest", guest);

        cfgInsertNode(pInst, "LUN#0", &pLunL0);
        cfgInsertString(pLunL0, "Driver", "pciraw");
        cfgInsertNode(pLunL0, "AttachedDriver", &pLunL1);
        cfgInsertString(pLunL1, "Driver", "MainPciRaw");
        cfgInsertNode(pLunL1, "Config", &pCfg);
        mPciRawDevs.push_back(std::make_unique<PciRawDev>(this));
        cfgInsertInteger(pCfg, "Object", reinterpret_cast<uintptr_t>(static_cast<DriverLinkTarget *>(mPciRawDevs.back().get())));
    }
    return hrc;
}
