// PCI bus assignment: automatic choice from the slot tables and aliases, requested addresses,
// lookups by name and instance, and the listing the console hands out.
#include "config/bus-assignment-manager.h"

#include <glue/bstr.h>
#include <glue/com-ptr.h>

#include <vmm/cfgm.h>
#include <vmm/vm.h>

#include <rt/err.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace bustest {

/** A stand-in VM's empty tree for the assignments to write into; destroyed with the fixture. */
class BusAssignmentTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(VINF_SUCCESS, VMR3Create(1, nullptr, nullptr, nullptr,
                                           [](UVM *, VM *, void *) { return VINF_SUCCESS; }, nullptr, &m_pVM));
    }
    void TearDown() override
    {
        if (m_pManager)
            m_pManager->release();
        if (m_pVM)
        {
            EXPECT_EQ(VINF_SUCCESS, VMR3Destroy(m_pVM));
        }
    }

    BusAssignmentManager *manager(ChipsetType enmChipset)
    {
        if (m_pManager)
            m_pManager->release();
        m_pManager = BusAssignmentManager::createInstance(enmChipset);
        return m_pManager;
    }
    /** A fresh device instance node below the root. */
    CFGMNODE *node()
    {
        CFGMNODE *pNode = nullptr;
        EXPECT_EQ(VINF_SUCCESS, CFGMR3InsertNode(CFGMR3GetRoot(m_pVM), ("n" + std::to_string(m_cNodes++)).c_str(),
                                                  &pNode));
        return pNode;
    }
    /** Automatic assignment: the address taken, or the failure as "E_INVALIDARG" and the like. */
    std::string assign(const char *pszName)
    {
        CFGMNODE *pNode = node();
        HRESULT const hrc = m_pManager->assignPciDevice(pszName, pNode);
        if (FAILED(hrc))
            return hrc == E_INVALIDARG ? "E_INVALIDARG" : hrc == E_ACCESSDENIED ? "E_ACCESSDENIED" : "failure";
        uint64_t uBus = 99, uDev = 99, uFn = 99;
        EXPECT_EQ(VINF_SUCCESS, CFGMR3QueryInteger(pNode, "PCIBusNo", &uBus));
        EXPECT_EQ(VINF_SUCCESS, CFGMR3QueryInteger(pNode, "PCIDeviceNo", &uDev));
        EXPECT_EQ(VINF_SUCCESS, CFGMR3QueryInteger(pNode, "PCIFunctionNo", &uFn));
        return std::to_string(uBus) + ":" + std::to_string(uDev) + "." + std::to_string(uFn);
    }

    PVM m_pVM = nullptr;
    BusAssignmentManager *m_pManager = nullptr;
    unsigned m_cNodes = 0;
};

std::string busAddressText(const PciFunctionAddress &r)
{
    return std::to_string(r.bus) + ":" + std::to_string(r.device) + "." + std::to_string(r.function);
}

TEST_F(BusAssignmentTest, AutomaticChoiceInOrder)
{
    // Each case assigns its names in order on a fresh manager; the expected addresses match.
    struct Case
    {
        const char *pszName;
        ChipsetType enmChipset;
        std::vector<std::pair<const char *, const char *>> steps;
    } const aCases[] = {
        {"nine cards on ICH9: the ninth on bus 2",
         ChipsetType_ICH9,
         {{"e1000", "0:3.0"}, {"e1000", "0:8.0"}, {"pcnet", "0:9.0"}, {"virtio-net", "0:10.0"}, {"e1000", "0:16.0"},
          {"e1000", "0:17.0"}, {"e1000", "0:18.0"}, {"e1000", "0:19.0"}, {"e1000", "2:0.0"}}},
        {"nine cards on PIIX3: the ninth finds no slot",
         ChipsetType_PIIX3,
         {{"e1000", "0:3.0"}, {"e1000", "0:8.0"}, {"e1000", "0:9.0"}, {"e1000", "0:10.0"}, {"e1000", "0:16.0"},
          {"e1000", "0:17.0"}, {"e1000", "0:18.0"}, {"e1000", "0:19.0"}, {"e1000", "E_INVALIDARG"}}},
        {"AHCI, OHCI, EHCI and IDE on ICH9: the chipset's slots first",
         ChipsetType_ICH9,
         {{"ahci", "0:31.2"}, {"ahci", "0:13.0"}, {"ahci", "1:0.0"}, {"usb-ohci", "0:31.4"}, {"usb-ohci", "0:6.0"},
          {"usb-ehci", "0:31.5"}, {"usb-ehci", "0:11.0"}, {"piix3ide", "0:31.1"}}},
        {"PIIX3: IDE at 0:1.1, AHCI only at 0:13",
         ChipsetType_PIIX3,
         {{"piix3ide", "0:1.1"}, {"ahci", "0:13.0"}, {"ahci", "E_INVALIDARG"}}},
        {"ICH9 bridges, two per bus",
         ChipsetType_ICH9,
         {{"ich9pcibridge", "0:24.0"}, {"ich9pcibridge", "0:25.0"}, {"ich9pcibridge", "1:24.0"},
          {"ich9pcibridge", "1:25.0"}, {"ich9pcibridge", "2:24.0"}}},
        {"the same on every chipset",
         ChipsetType_ICH9,
         {{"vga", "0:2.0"}, {"VMMDev", "0:4.0"}, {"acpi", "0:7.0"}, {"lpc", "0:31.0"}, {"i82801", "0:30.0"}}},
        {"audio devices compete for 0:5", ChipsetType_PIIX3, {{"hda", "0:5.0"}, {"ichac97", "E_INVALIDARG"}}},
        {"EHCI and the VMware card share 0:11",
         ChipsetType_PIIX3,
         {{"usb-ehci", "0:11.0"}, {"nic-vmware", "E_INVALIDARG"}}},
        {"no chipset: generic rows only", ChipsetType_Null, {{"piix3ide", "E_INVALIDARG"}, {"vga", "0:2.0"}}},
        {"a name without rows", ChipsetType_ICH9, {{"storage", "E_INVALIDARG"}, {"passthrough", "E_INVALIDARG"}}},
    };
    for (Case const &c : aCases)
    {
        SCOPED_TRACE(c.pszName);
        manager(c.enmChipset);
        for (auto const &[pszDevice, pszWanted] : c.steps)
            EXPECT_EQ(pszWanted, assign(pszDevice)) << pszDevice;
    }
}

TEST_F(BusAssignmentTest, RequestedAddresses)
{
    manager(ChipsetType_ICH9);
    EXPECT_EQ("0:3.0", assign("e1000"));

    // Taken and not required: the first free slot of its rules, told to the caller.
    PciFunctionAddress address(0, 3, 0);
    EXPECT_EQ(S_OK, m_pManager->assignPciDevice("e1000", node(), address, false));
    EXPECT_EQ("0:8.0", busAddressText(address));
    // Taken and required: refused, nothing recorded.
    address = PciFunctionAddress(0, 3, 0);
    EXPECT_EQ(E_ACCESSDENIED, m_pManager->assignPciDevice("e1000", node(), address, true));
    EXPECT_FALSE(m_pManager->hasPciDevice("e1000", 2));
    // A free address outside every table is used as given.
    address = PciFunctionAddress(0, 12, 0);
    EXPECT_EQ(S_OK, m_pManager->assignPciDevice("e1000", node(), address, true));
    EXPECT_EQ("0:12.0", busAddressText(address));
    // An incomplete address chooses automatically.
    address = PciFunctionAddress(0, -1, 0);
    EXPECT_EQ(S_OK, m_pManager->assignPciDevice("e1000", node(), address, true));
    EXPECT_EQ("0:9.0", busAddressText(address));
    // A key that cannot be written: E_INVALIDARG, but the address stays recorded.
    address = PciFunctionAddress(0, 14, 0);
    EXPECT_EQ(E_INVALIDARG, m_pManager->assignPciDevice("e1000", nullptr, address, true));
    EXPECT_TRUE(m_pManager->hasPciDevice("e1000", 4));
}

TEST_F(BusAssignmentTest, LookupsByNameAndInstance)
{
    manager(ChipsetType_ICH9);
    assign("ahci");
    assign("ahci");
    PciFunctionAddress address;
    ASSERT_TRUE(m_pManager->findPciAddress("ahci", 0, address));
    EXPECT_EQ("0:31.2", busAddressText(address));
    ASSERT_TRUE(m_pManager->findPciAddress("ahci", 1, address));
    EXPECT_EQ("0:13.0", busAddressText(address));
    // Unknown instances and names leave the address alone.
    EXPECT_FALSE(m_pManager->findPciAddress("ahci", 2, address));
    EXPECT_FALSE(m_pManager->findPciAddress("ahci", -1, address));
    EXPECT_FALSE(m_pManager->findPciAddress("lsilogic", 0, address));
    EXPECT_EQ("0:13.0", busAddressText(address));
    EXPECT_FALSE(m_pManager->hasPciDevice("ahci", 2));

    // Names are known by their first 31 characters.
    std::string const strLong(40, 'x');
    PciFunctionAddress wanted(0, 12, 0);
    ASSERT_EQ(S_OK, m_pManager->assignPciDevice(strLong.c_str(), node(), wanted, true));
    EXPECT_TRUE(m_pManager->hasPciDevice((std::string(31, 'x') + "yz").c_str(), 0));
    EXPECT_FALSE(m_pManager->hasPciDevice(std::string(30, 'x').c_str(), 0));
}

TEST_F(BusAssignmentTest, ListingInAddressOrder)
{
    struct Listed
    {
        std::string strName;
        LONG lHost;
        LONG lGuest;
        BOOL fPhysical;
        bool operator==(const Listed &) const = default;
    };
    auto fnList = [this] {
        com::SafeIfaceArray<IPciDeviceAttachment> aList;
        m_pManager->listAttachedPciDevices(aList);
        std::vector<Listed> listed;
        for (size_t i = 0; i < aList.size(); i++)
        {
            Listed entry{};
            com::Bstr bstrName;
            EXPECT_EQ(S_OK, aList[i]->get_Name(bstrName.asOutParam()));
            entry.strName = com::Utf8Str(bstrName).c_str();
            aList[i]->get_HostAddress(&entry.lHost);
            aList[i]->get_GuestAddress(&entry.lGuest);
            aList[i]->get_IsPhysicalDevice(&entry.fPhysical);
            listed.push_back(entry);
        }
        return listed;
    };
    manager(ChipsetType_ICH9);
    EXPECT_TRUE(fnList().empty());

    assign("piix3ide");
    assign("vga");
    PciFunctionAddress guest(1, 5, 0);
    ASSERT_EQ(S_OK, m_pManager->assignHostPciDevice("pciraw", node(), PciFunctionAddress(3, 0, 0), guest, true));
    assign("ahci");
    EXPECT_EQ((std::vector<Listed>{{"vga", -1, 2 << 3, FALSE},
                                   {"piix3ide", -1, 31 << 3 | 1, FALSE},
                                   {"ahci", -1, 31 << 3 | 2, FALSE},
                                   {"pciraw", 768, 296, TRUE}}),
              fnList());
}

TEST(PciFunctionAddressTest, FormsAndOrder)
{
    EXPECT_FALSE(PciFunctionAddress().valid());
    EXPECT_FALSE(PciFunctionAddress(0, -1, 0).valid());
    EXPECT_EQ(296, PciFunctionAddress(1, 5, 0).asLong());
    PciFunctionAddress const back = PciFunctionAddress::fromLong(0x1234);
    EXPECT_EQ("18:6.4", busAddressText(back));
    EXPECT_LT(PciFunctionAddress(0, 31, 7), PciFunctionAddress(1, 0, 0));
    EXPECT_LT(PciFunctionAddress(0, 2, 0), PciFunctionAddress(0, 2, 1));
}

} // namespace bustest
