// USB device filters through the server program: the host's global filter list and its file,
// the answers without a proxy service or with one that does not run, and a machine's filters
// across a restart of the server. The server here is the program with the tests' recording
// proxy (usb-proxy-server.cpp), except where the test asks for QuilSVC itself.
#include "hardware-process-support.h"
#include "scoped-env.h"

#include <glue/error-info.h>
#include <glue/safearray.h>
#include <settings/machine-config-file.h>
#include <settings/main-config-file.h>

#include <rt/err.h>

namespace usbprocesstest {

namespace fs = std::filesystem;

class UsbProcessTest : public HardwareProcessTest
{
protected:
    void SetUp() override { registerServer(QUIL_USB_SVC_PATH); }
    /** The proxy of the next server: "running", or the status it reports instead. */
    void useProxy(const std::string &strHow) { m_proxyEnv.set("QUIL_TEST_USB_PROXY", strHow); }
    ComPtr<IHost> host()
    {
        ComPtr<IHost> pHost;
        EXPECT_EQ(S_OK, m_pRoot->get_Host(pHost.asOutParam()));
        return pHost;
    }
    ComPtr<IHostUSBDeviceFilter> create(IHost *pHost, const char *pszName)
    {
        ComPtr<IHostUSBDeviceFilter> p;
        EXPECT_EQ(S_OK, pHost->CreateUSBDeviceFilter(com::Bstr(pszName).raw(), p.asOutParam())) << lastErrorText();
        return p;
    }
    static std::vector<std::string> names(IHost *pHost)
    {
        com::SafeIfaceArray<IHostUSBDeviceFilter> aFilters;
        EXPECT_EQ(S_OK, pHost->get_USBDeviceFilters(aFilters.outParam())) << lastErrorText();
        std::vector<std::string> aNames;
        for (size_t i = 0; i < aFilters.size(); ++i)
        {
            com::Bstr bstr;
            EXPECT_EQ(S_OK, aFilters[i]->get_Name(bstr.asOutParam()));
            aNames.push_back(str(bstr));
        }
        return aNames;
    }
    settings::USBDeviceFiltersList globalFilters() const
    {
        com::Utf8Str const strPath((m_home / "Quillstone.xml").c_str());
        settings::MainConfigFile file(&strPath);
        return file.hostUsbFilters;
    }

    ScopedEnv m_proxyEnv;
};

TEST_F(UsbProcessTest, HostFilterListAndItsFile)
{
    useProxy("running");
    connectRoot();
    ComPtr<IHost> pHost = host();
    for (const char *pszName : {"A", "B"})
    {
        ComPtr<IHostUSBDeviceFilter> p = create(pHost, pszName);
        ASSERT_EQ(S_OK, pHost->InsertUSBDeviceFilter(10, p)) << lastErrorText();
    }
    ComPtr<IHostUSBDeviceFilter> pC = create(pHost, "C");
    ASSERT_EQ(S_OK, pC->put_VendorId(com::Bstr("0781").raw()));
    ASSERT_EQ(S_OK, pC->put_Product(com::Bstr("*Stick*").raw()));
    EXPECT_EQ(names(pHost), (std::vector<std::string>{"A", "B"})) << "made, not listed";

    ASSERT_EQ(S_OK, pHost->InsertUSBDeviceFilter(0, pC)) << lastErrorText();
    EXPECT_EQ(names(pHost), (std::vector<std::string>{"C", "A", "B"}));
    settings::USBDeviceFiltersList llSaved = globalFilters();
    ASSERT_EQ(llSaved.size(), 3u);
    EXPECT_EQ(llSaved.front().name, "C");
    EXPECT_EQ(llSaved.front().vendorId, "0781");
    EXPECT_EQ(llSaved.front().product, "*Stick*");
    EXPECT_EQ(llSaved.back().name, "B");

    EXPECT_EQ(E_INVALIDARG, pHost->InsertUSBDeviceFilter(1, pC));
    EXPECT_EQ(lastErrorText(), "The given USB device filter is already in the list");
    ASSERT_EQ(S_OK, pHost->RemoveUSBDeviceFilter(0));
    EXPECT_EQ(E_INVALIDARG, pHost->RemoveUSBDeviceFilter(2));
    EXPECT_EQ(lastErrorText(), "Invalid position: 2 (must be in range [0, 1])");
    EXPECT_EQ(globalFilters().size(), 2u);

    // Removed, it keeps what it was and can go back in.
    ASSERT_EQ(S_OK, pHost->InsertUSBDeviceFilter(7, pC)) << lastErrorText();
    EXPECT_EQ(names(pHost), (std::vector<std::string>{"A", "B", "C"}));
    com::Bstr bstr;
    ASSERT_EQ(S_OK, pC->get_VendorId(bstr.asOutParam()));
    EXPECT_EQ(str(bstr), "0781");
    EXPECT_EQ(globalFilters().back().product, "*Stick*");
}

TEST_F(UsbProcessTest, QuilSVCServesTheListThroughTheUSBLibrary)
{
    registerServer(QUIL_SVC_PATH); // QuilSVC itself
    connectRoot();
    ComPtr<IHost> pHost = host();
    com::SafeIfaceArray<IHostUSBDeviceFilter> aFilters;
    EXPECT_EQ(S_OK, pHost->get_USBDeviceFilters(aFilters.outParam()));
    com::SafeIfaceArray<IHostUSBDevice> aDevices;
    EXPECT_EQ(S_OK, pHost->get_USBDevices(aDevices.outParam()));
    EXPECT_EQ(0u, aDevices.size());
    registerNewMachine("m");
    ComPtr<IUSBController> pController;
    EXPECT_EQ(S_OK, m_pMachine->get_USBController(pController.asOutParam()));
}

TEST_F(UsbProcessTest, AProxyWithoutPermissionWarns)
{
    useProxy(std::to_string(VERR_VUSB_USB_DEVICE_PERMISSION));
    connectRoot();
    com::SafeIfaceArray<IHostUSBDeviceFilter> aFilters;
    EXPECT_EQ(E_FAIL, host()->get_USBDeviceFilters(aFilters.outParam()));
    EXPECT_EQ(lastErrorText(), "Quillstone is not currently allowed to access USB devices.  You can change this by "
                               "adding your user to the 'quilusers' group.  Please see the user manual for a more "
                               "detailed explanation");
}

/** What a client reads of each filter of a machine: name, active, the seven criteria, remote, mask. */
std::vector<std::vector<std::string>> usbMachineFilterTexts(IMachine *pMachine)
{
    std::vector<std::vector<std::string>> aTexts;
    ComPtr<IUSBController> pController;
    EXPECT_EQ(S_OK, pMachine->get_USBController(pController.asOutParam())) << lastErrorText();
    if (!pController)
        return aTexts;
    com::SafeIfaceArray<IUSBDeviceFilter> aFilters;
    EXPECT_EQ(S_OK, pController->get_DeviceFilters(aFilters.outParam()));
    using I = IUSBDeviceFilter;
    for (size_t i = 0; i < aFilters.size(); ++i)
    {
        std::vector<std::string> &rTexts = aTexts.emplace_back();
        for (auto pfnGet : {&I::get_Name, &I::get_VendorId, &I::get_ProductId, &I::get_Revision, &I::get_Manufacturer,
                            &I::get_Product, &I::get_SerialNumber, &I::get_Port, &I::get_Remote})
        {
            com::Bstr bstr;
            EXPECT_EQ(S_OK, (aFilters[i]->*pfnGet)(bstr.asOutParam()));
            rTexts.push_back(str(bstr));
        }
        BOOL fActive = FALSE;
        ULONG uMasked = 0;
        EXPECT_EQ(S_OK, aFilters[i]->get_Active(&fActive));
        EXPECT_EQ(S_OK, aFilters[i]->get_MaskedInterfaces(&uMasked));
        rTexts.push_back(fActive ? "active" : "inactive");
        rTexts.push_back(std::to_string(uMasked));
    }
    return aTexts;
}

TEST_F(UsbProcessTest, MachineFiltersComeBackAfterARestart)
{
    useProxy("running");
    connectRoot();
    registerNewMachine("usb");
    {
        ComPtr<IMachine> pSM;
        ComPtr<FakeSession> pSession = lock(m_pMachine, &pSM);
        ComPtr<IUSBController> pController;
        ASSERT_EQ(S_OK, pSM->get_USBController(pController.asOutParam())) << lastErrorText();
        ASSERT_EQ(S_OK, pController->put_Enabled(TRUE));
        struct FilterSpec
        {
            const char *pszName;
            bool fActive;
            std::vector<std::pair<HRESULT (IUSBDeviceFilter::*)(BSTR), const char *>> aTexts;
            ULONG uMasked;
        } const aSpecs[] = {
            {"expression", true,
             {{&IUSBDeviceFilter::put_VendorId, "80ee"}, {&IUSBDeviceFilter::put_ProductId, "1-5|0x20"},
              {&IUSBDeviceFilter::put_Remote, "yes"}},
             3},
            {"pattern", false,
             {{&IUSBDeviceFilter::put_Manufacturer, "Maker"}, {&IUSBDeviceFilter::put_Product, "*Stick?"},
              {&IUSBDeviceFilter::put_Revision, "0x0100"}, {&IUSBDeviceFilter::put_Remote, "no"}},
             0},
            {"plain", true, {{&IUSBDeviceFilter::put_Port, "2"}, {&IUSBDeviceFilter::put_SerialNumber, "00ab"}}, 0x10},
        };
        for (const FilterSpec &rSpec : aSpecs)
        {
            ComPtr<IUSBDeviceFilter> p;
            ASSERT_EQ(S_OK, pController->CreateDeviceFilter(com::Bstr(rSpec.pszName).raw(), p.asOutParam()));
            ASSERT_EQ(S_OK, p->put_Active(rSpec.fActive));
            for (const auto &[pfnPut, pszText] : rSpec.aTexts)
                ASSERT_EQ(S_OK, (p->*pfnPut)(com::Bstr(pszText).raw())) << pszText;
            ASSERT_EQ(S_OK, p->put_MaskedInterfaces(rSpec.uMasked));
            ASSERT_EQ(S_OK, pController->InsertDeviceFilter(100, p));
        }
        ASSERT_EQ(S_OK, pSM->SaveSettings()) << lastErrorText();
        pSM.setNull();
        ASSERT_EQ(S_OK, pSession->UnlockMachine());
    }
    std::vector<std::vector<std::string>> const aBefore = usbMachineFilterTexts(m_pMachine);
    std::vector<std::vector<std::string>> const aExpected = {
        {"expression", "80EE", "1-5|0x20", "", "", "", "", "", "yes", "active", "3"},
        {"pattern", "", "", "0100", "Maker", "*Stick?", "", "", "no", "inactive", "0"},
        {"plain", "", "", "", "", "", "00ab", "0002", "", "active", "16"},
    };
    EXPECT_EQ(aBefore, aExpected);
    m_pMachine.setNull();
    m_pRoot.setNull();
    ASSERT_TRUE(waitForServerEnd(m_home));

    com::Utf8Str const strFile(m_settings.c_str());
    settings::MachineConfigFile file(&strFile);
    const settings::USBController &rUsb = file.hardwareMachine.usbController;
    EXPECT_TRUE(rUsb.fEnabled);
    ASSERT_EQ(rUsb.llDeviceFilters.size(), 3u);
    const settings::USBDeviceFilter &rFirst = rUsb.llDeviceFilters.front();
    EXPECT_EQ(rFirst.vendorId, "80EE");
    EXPECT_EQ(rFirst.productId, "1-5|0x20");
    EXPECT_EQ(rFirst.remote, "yes");
    EXPECT_EQ(rFirst.maskedInterfaces, 3u);
    EXPECT_NE(readFile(m_settings).find("product=\"*Stick?\""), std::string::npos);

    connectRoot();
    m_pMachine = find(m_pRoot, "usb");
    ASSERT_TRUE(m_pMachine);
    EXPECT_EQ(usbMachineFilterTexts(m_pMachine), aExpected);
}

} // namespace usbprocesstest
