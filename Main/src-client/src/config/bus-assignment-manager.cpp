// PCI bus assignment: the default slot tables, the aliases, automatic choice and the records.
#include "bus-assignment-manager.h"

#include <main/pci-device-attachment.h>

#include <glue/bstr.h>
#include <glue/com-ptr.h>

#include <vmm/cfgm.h>

#include <rt/err.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

/** One row of a default table; a higher priority is tried first. Tables end with a null name. */
struct PciSlotRule
{
    const char *pszName;
    int32_t iBus;
    int32_t iDevice;
    int32_t iFn;
    int32_t iPriority;
};

// Used for every chipset.
constexpr PciSlotRule GenericSlotRules[] = {
    {"vga", 0, 2, 0, 0},          {"VMMDev", 0, 4, 0, 0},        {"ichac97", 0, 5, 0, 0},
    {"hda", 0, 5, 0, 0},          {"ahci", 0, 13, 0, 1},         {"lsilogic", 0, 20, 0, 1},
    {"buslogic", 0, 21, 0, 1},    {"lsilogicsas", 0, 22, 0, 1},  {"usb-ohci", 0, 6, 0, 0},
    {"usb-ehci", 0, 11, 0, 0},    {"acpi", 0, 7, 0, 0},          {"nic", 0, 3, 0, 1},
    {"nic", 0, 8, 0, 1},          {"nic", 0, 9, 0, 1},           {"nic", 0, 10, 0, 1},
    {"nic", 0, 16, 0, 1},         {"nic", 0, 17, 0, 1},          {"nic", 0, 18, 0, 1},
    {"nic", 0, 19, 0, 1},         {"nic-vmware", 0, 11, 0, 1},   {"lpc", 0, 31, 0, 0},
    {nullptr, -1, -1, -1, 0},
};

constexpr PciSlotRule Piix3SlotRules[] = {
    {"piix3ide", 0, 1, 1, 0},
    {"pcibridge", 0, 24, 0, 0},
    {"pcibridge", 0, 25, 0, 0},
    {nullptr, -1, -1, -1, 0},
};

constexpr PciSlotRule Ich9SlotRules[] = {
    {"i82801", 0, 30, 0, 0},
    {"piix3ide", 0, 31, 1, 2},    {"ahci", 0, 31, 2, 2},          {"smbus", 0, 31, 3, 2},
    {"usb-ohci", 0, 31, 4, 2},    {"usb-ehci", 0, 31, 5, 2},      {"thermal", 0, 31, 6, 2},
    // the bridges: the first two on bus 0, then two on each bus below
    {"ich9pcibridge", 0, 24, 0, 10}, {"ich9pcibridge", 0, 25, 0, 10},
    {"ich9pcibridge", 1, 24, 0, 9},  {"ich9pcibridge", 1, 25, 0, 9},
    {"ich9pcibridge", 2, 24, 0, 8},  {"ich9pcibridge", 2, 25, 0, 8},
    {"ich9pcibridge", 3, 24, 0, 7},  {"ich9pcibridge", 3, 25, 0, 7},
    {"ich9pcibridge", 4, 24, 0, 6},  {"ich9pcibridge", 4, 25, 0, 6},
    {"ich9pcibridge", 5, 24, 0, 5},  {"ich9pcibridge", 5, 25, 0, 5},
    // storage on bus 1
    {"ahci", 1, 0, 0, 0},  {"ahci", 1, 1, 0, 0},  {"ahci", 1, 2, 0, 0},  {"ahci", 1, 3, 0, 0},
    {"ahci", 1, 4, 0, 0},  {"ahci", 1, 5, 0, 0},  {"ahci", 1, 6, 0, 0},
    {"lsilogic", 1, 7, 0, 0},  {"lsilogic", 1, 8, 0, 0},  {"lsilogic", 1, 9, 0, 0},  {"lsilogic", 1, 10, 0, 0},
    {"lsilogic", 1, 11, 0, 0}, {"lsilogic", 1, 12, 0, 0}, {"lsilogic", 1, 13, 0, 0},
    {"buslogic", 1, 14, 0, 0}, {"buslogic", 1, 15, 0, 0}, {"buslogic", 1, 16, 0, 0}, {"buslogic", 1, 17, 0, 0},
    {"buslogic", 1, 18, 0, 0}, {"buslogic", 1, 19, 0, 0}, {"buslogic", 1, 20, 0, 0},
    {"lsilogicsas", 1, 21, 0, 0}, {"lsilogicsas", 1, 26, 0, 0}, {"lsilogicsas", 1, 27, 0, 0},
    {"lsilogicsas", 1, 28, 0, 0}, {"lsilogicsas", 1, 29, 0, 0}, {"lsilogicsas", 1, 30, 0, 0},
    {"lsilogicsas", 1, 31, 0, 0},
    // network cards on bus 2 (devices 22 to 25 are left free)
    {"nic", 2, 0, 0, 0},  {"nic", 2, 1, 0, 0},  {"nic", 2, 2, 0, 0},  {"nic", 2, 3, 0, 0},
    {"nic", 2, 4, 0, 0},  {"nic", 2, 5, 0, 0},  {"nic", 2, 6, 0, 0},  {"nic", 2, 7, 0, 0},
    {"nic", 2, 8, 0, 0},  {"nic", 2, 9, 0, 0},  {"nic", 2, 10, 0, 0}, {"nic", 2, 11, 0, 0},
    {"nic", 2, 12, 0, 0}, {"nic", 2, 13, 0, 0}, {"nic", 2, 14, 0, 0}, {"nic", 2, 15, 0, 0},
    {"nic", 2, 16, 0, 0}, {"nic", 2, 17, 0, 0}, {"nic", 2, 18, 0, 0}, {"nic", 2, 19, 0, 0},
    {"nic", 2, 20, 0, 0}, {"nic", 2, 21, 0, 0},
    {"nic", 2, 26, 0, 0}, {"nic", 2, 27, 0, 0}, {"nic", 2, 28, 0, 0}, {"nic", 2, 29, 0, 0},
    {"nic", 2, 30, 0, 0}, {"nic", 2, 31, 0, 0},
    {nullptr, -1, -1, -1, 0},
};
static_assert(std::size(GenericSlotRules) == 21 + 1 && std::size(Piix3SlotRules) == 3 + 1
              && std::size(Ich9SlotRules) == 75 + 1);

/** Devices that may also take the slots of another name; the first exact match counts. */
struct DeviceAlias
{
    const char *pszDevName;
    const char *pszAlias;
};
constexpr DeviceAlias DeviceAliasTable[] = {
    {"e1000", "nic"},   {"pcnet", "nic"},    {"virtio-net", "nic"},     {"ahci", "storage"},
    {"lsilogic", "storage"}, {"buslogic", "storage"}, {"lsilogicsas", "storage"},
};

/** Recorded names are at most 31 characters: longer ones are known by their start. */
constexpr size_t kcchPciDevName = 31;

std::string pciRecordedName(const char *pszDevName)
{
    return std::string(pszDevName, ::strnlen(pszDevName, kcchPciDevName));
}

} // namespace

/** What is recorded for an assigned guest address. */
struct PciDeviceEntry
{
    char name[kcchPciDevName + 1];
    PciFunctionAddress hostAddress; ///< all -1 for an emulated device
};

struct BusAssignmentState
{
    std::atomic<int32_t> refCount{1};
    ChipsetType chipset = ChipsetType_Null;
    std::map<PciFunctionAddress, PciDeviceEntry> addressMap;
    /** Name to the addresses assigned under it, in assignment order (position n: instance n). */
    std::map<std::string, std::vector<PciFunctionAddress>> nameMap;

    /** The rows of pszName in the generic table, then in the chipset's. */
    void collectSlotRules(const char *pszName, std::vector<const PciSlotRule *> &rCandidates) const
    {
        auto fnAdd = [&](const PciSlotRule *paRules) {
            for (const PciSlotRule *pRule = paRules; pRule->pszName; pRule++)
                if (!std::strcmp(pRule->pszName, pszName))
                    rCandidates.push_back(pRule);
        };
        fnAdd(GenericSlotRules);
        if (chipset == ChipsetType_PIIX3)
            fnAdd(Piix3SlotRules);
        else if (chipset == ChipsetType_ICH9)
            fnAdd(Ich9SlotRules);
    }

    HRESULT autoAssign(const char *pszName, PciFunctionAddress &rAddress) const
    {
        std::vector<const PciSlotRule *> candidates;
        collectSlotRules(pszName, candidates);
        for (const DeviceAlias &rAlias : DeviceAliasTable)
            if (!std::strcmp(rAlias.pszDevName, pszName))
            {
                collectSlotRules(rAlias.pszAlias, candidates);
                break;
            }
        std::stable_sort(candidates.begin(), candidates.end(),
                         [](const PciSlotRule *pA, const PciSlotRule *pB) { return pA->iPriority > pB->iPriority; });
        for (const PciSlotRule *pRule : candidates)
        {
            PciFunctionAddress const address(pRule->iBus, pRule->iDevice, pRule->iFn);
            if (!addressMap.count(address))
            {
                rAddress = address;
                return S_OK;
            }
        }
        return E_INVALIDARG;
    }

    void recordAssignment(const char *pszName, const PciFunctionAddress &rGuestAddress,
                          const PciFunctionAddress &rHostAddress)
    {
        PciDeviceEntry entry{};
        std::string const strName = pciRecordedName(pszName);
        strName.copy(entry.name, kcchPciDevName);
        entry.hostAddress = rHostAddress;
        addressMap.emplace(rGuestAddress, entry);
        nameMap[strName].push_back(rGuestAddress);
    }
};

BusAssignmentManager::BusAssignmentManager() : pState(new BusAssignmentState) {}

BusAssignmentManager::~BusAssignmentManager()
{
    delete pState;
}

BusAssignmentManager *BusAssignmentManager::createInstance(ChipsetType enmChipsetType)
{
    auto *pManager = new BusAssignmentManager;
    pManager->pState->chipset = enmChipsetType;
    return pManager;
}

void BusAssignmentManager::retain()
{
    pState->refCount.fetch_add(1);
}

void BusAssignmentManager::release()
{
    if (pState->refCount.fetch_sub(1) == 1)
        delete this;
}

HRESULT BusAssignmentManager::assignImpl(const char *pszDevName, CFGMNODE *pCfg, PciFunctionAddress &rGuestAddress,
                                         const PciFunctionAddress &rHostAddress, bool fAddressRequired)
{
    if (!rGuestAddress.valid())
    {
        if (HRESULT const hrc = pState->autoAssign(pszDevName, rGuestAddress); FAILED(hrc))
            return hrc;
    }
    else if (pState->addressMap.count(rGuestAddress))
    {
        if (fAddressRequired)
            return E_ACCESSDENIED;
        if (HRESULT const hrc = pState->autoAssign(pszDevName, rGuestAddress); FAILED(hrc))
            return hrc;
    }
    // A free explicit address is used as given: the tables only guide automatic choice.
    pState->recordAssignment(pszDevName, rGuestAddress, rHostAddress);

    for (auto const &[pszKey, iValue] : {std::pair<const char *, int32_t>{"PCIBusNo", rGuestAddress.bus},
                                         std::pair<const char *, int32_t>{"PCIDeviceNo", rGuestAddress.device},
                                         std::pair<const char *, int32_t>{"PCIFunctionNo", rGuestAddress.function}})
        if (RT_FAILURE(CFGMR3InsertInteger(pCfg, pszKey, static_cast<uint64_t>(static_cast<int64_t>(iValue)))))
            return E_INVALIDARG;
    return S_OK;
}

HRESULT BusAssignmentManager::assignHostPciDevice(const char *pszDevName, CFGMNODE *pCfg,
                                                  const PciFunctionAddress &rHostAddress,
                                                  PciFunctionAddress &rGuestAddress, bool fAddressRequired)
{
    return assignImpl(pszDevName, pCfg, rGuestAddress, rHostAddress, fAddressRequired);
}

HRESULT BusAssignmentManager::assignPciDevice(const char *pszDevName, CFGMNODE *pCfg)
{
    PciFunctionAddress address;
    return assignImpl(pszDevName, pCfg, address, PciFunctionAddress(), false);
}

HRESULT BusAssignmentManager::assignPciDevice(const char *pszDevName, CFGMNODE *pCfg,
                                              PciFunctionAddress &rGuestAddress, bool fAddressRequired)
{
    return assignImpl(pszDevName, pCfg, rGuestAddress, PciFunctionAddress(), fAddressRequired);
}

bool BusAssignmentManager::findPciAddress(const char *pszDevName, int iInstance, PciFunctionAddress &rAddress)
{
    auto const it = pState->nameMap.find(pciRecordedName(pszDevName));
    if (it == pState->nameMap.end() || iInstance < 0 || static_cast<size_t>(iInstance) >= it->second.size())
        return false;
    rAddress = it->second[static_cast<size_t>(iInstance)];
    return true;
}

bool BusAssignmentManager::hasPciDevice(const char *pszDevName, int iInstance)
{
    PciFunctionAddress scratch;
    return findPciAddress(pszDevName, iInstance, scratch);
}

void BusAssignmentManager::listAttachedPciDevices(com::SafeIfaceArray<IPciDeviceAttachment> &rAttached)
{
    rAttached.reset(pState->addressMap.size());
    size_t i = 0;
    for (auto const &[guestAddress, entry] : pState->addressMap)
    {
        bool const fPhysical = entry.hostAddress.valid();
        ComObjPtr<PciDeviceAttachment> pAttachment;
        pAttachment.createObject();
        pAttachment->init(nullptr, com::Bstr(entry.name), fPhysical ? entry.hostAddress.asLong() : -1,
                          guestAddress.asLong(), fPhysical);
        pAttachment.queryInterfaceTo(&rAttached[i++]);
    }
}
