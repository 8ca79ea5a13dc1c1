// The monitor's own devices, registered through the same record as a device module's. They do
// no emulation: they have LUNs, status lights and the few ports the console talks to
// (pdmdevifs.cpp).
#include "pdm-internal.h"

#include <rt/err.h>

#include <cstring>
#include <vector>

namespace {

/** A device this monitor knows, with the LUNs that exist without configuration. */
struct DeviceClass
{
    const char *pszName;
    unsigned cFixedLuns;
};
constexpr DeviceClass g_aDeviceClasses[] = {
    // storage controllers: one LUN per port or drive
    {"piix3ide", 4}, {"ahci", 30}, {"lsilogicscsi", 16}, {"buslogic", 16}, {"i82078", 2}, {"lsilogicsas", 8},
    // network cards
    {"e1000", 1}, {"pcnet", 1}, {"virtio-net", 1},
    // USB controllers (the root hub)
    {"usb-ohci", 1}, {"usb-ehci", 1},
    // the rest: LUNs exist only where configured
    {"acpi", 64}, {"pcarch", 0}, {"pcbios", 0}, {"efi", 0}, {"pci", 0}, {"ich9pci", 0}, {"ich9pcibridge", 0},
    {"pcibridge", 0}, {"ioapic", 0}, {"apic", 0}, {"i8254", 0}, {"i8259", 0}, {"mc146818", 0},
    {"ichac97", 1}, {"sb16", 1}, {"hda", 1}, {"serial", 1}, {"parallel", 1},
    {"8237A", 0}, {"dmac", 0}, {"smc", 0}, {"lpc", 0}, {"hpet", 0}, {"GIMDev", 0},
    {"usb-msd", 1}, {"nvme", 0},
};

int builtinConstruct(PPDMDEVINS pDevIns, int, PCFGMNODE)
{
    pdmDevIfsInit(deviceOf(pDevIns));
    return VINF_SUCCESS;
}

void *builtinQueryLunInterface(PPDMDEVINS pDevIns, unsigned iLun, const char *pszIID)
{
    return pdmDevIfsQuery(deviceOf(pDevIns), iLun, pszIID);
}

const std::vector<PDMDEVREG> &builtinRecords()
{
    static const std::vector<PDMDEVREG> s_records = [] {
        std::vector<PDMDEVREG> records;
        for (const auto &cls : g_aDeviceClasses)
        {
            PDMDEVREG reg{};
            reg.u32Version = PDM_DEVREG_VERSION;
            std::strncpy(reg.szName, cls.pszName, sizeof(reg.szName) - 1);
            reg.pszDescription = "Monitor device.";
            reg.cMaxInstances = UINT32_MAX;
            reg.cLuns = cls.cFixedLuns;
            reg.pfnConstruct = builtinConstruct;
            reg.pfnQueryLunInterface = builtinQueryLunInterface;
            reg.u32VersionEnd = PDM_DEVREG_VERSION;
            records.push_back(reg);
        }
        return records;
    }();
    return s_records;
}

} // namespace

int pdmR3RegisterBuiltinDevices(PVM pVM)
{
    for (const auto &reg : builtinRecords())
        if (int rc = pdmR3RegisterDevice(pVM, &reg); RT_FAILURE(rc))
            return rc;
    for (const PDMDEVREG *pReg : {&g_DeviceAudioSniffer, &g_DevicePciRaw, &g_DeviceVga, &g_DevicePcKbd, &g_DeviceVMMDev,
                                 &g_DeviceUsbHidKeyboard, &g_DeviceUsbHidMouse})
        if (int rc = pdmR3RegisterDevice(pVM, pReg); RT_FAILURE(rc))
            return rc;
    return VINF_SUCCESS;
}
