// A machine's USB controller in process: the filter list's positions and refusals, the proxy
// registrations that follow the filters of a running machine (and a rollback's undoing of
// them), the matches against devices of a remote display client, and its fixed answers.
#include "usb-test-fixture.h"

#include <main/quillstone-base.h>

#include <glue/result-codes.h>

#include <atomic>

namespace usbcontrollertest {

using Calls = std::vector<std::string>;

TEST_F(UsbTest, ListPositionsAndRefusals)
{
    ComPtr<IUSBDeviceFilter> pFirst = newFilter("first");
    EXPECT_TRUE(filterNames().empty()) << "made, not inserted";
    EXPECT_FALSE(impl(pFirst)->isInList());
    insertNew("A", false);
    insertNew("B", false);
    insertNew("at3", false, 3); // past the end of two: appended
    insertNew("at1000", false, 1000);
    ASSERT_EQ(m_pController->InsertDeviceFilter(0, pFirst), S_OK);
    EXPECT_EQ(m_pController->InsertDeviceFilter(1, pFirst), QUIL_E_INVALID_OBJECT_STATE);
    EXPECT_EQ(lastErrorText(), "The given USB device filter is already in the list");
    EXPECT_EQ(filterNames(), (std::vector<std::string>{"first", "A", "B", "at3", "at1000"}));

    ComPtr<IUSBDeviceFilter> pRemoved;
    EXPECT_EQ(m_pController->RemoveDeviceFilter(5, pRemoved.asOutParam()), E_INVALIDARG);
    EXPECT_EQ(lastErrorText(), "Invalid position: 5 (must be in range [0, 4])");
    for (int i = 0; i < 5; ++i)
        ASSERT_EQ(m_pController->RemoveDeviceFilter(0, pRemoved.asOutParam()), S_OK);
    ComPtr<IUSBDeviceFilter> pNone;
    EXPECT_EQ(m_pController->RemoveDeviceFilter(0, pNone.asOutParam()), E_INVALIDARG);
    EXPECT_EQ(lastErrorText(), "The USB device filter list is empty");
    // A removed filter keeps its name and can go back in.
    com::Bstr bstr;
    ASSERT_EQ(pRemoved->get_Name(bstr.asOutParam()), S_OK);
    EXPECT_EQ(str(bstr), "at1000");
    EXPECT_EQ(m_pController->InsertDeviceFilter(0, pRemoved), S_OK);

    // Only this controller's own filters go in.
    ComPtr<IHostUSBDeviceFilter> pHostFilter;
    ASSERT_EQ(host()->CreateUSBDeviceFilter(com::Bstr("h").raw(), pHostFilter.asOutParam()), S_OK);
    EXPECT_EQ(m_pController->InsertDeviceFilter(0, pHostFilter), E_INVALIDARG);
    EXPECT_EQ(lastErrorText(), "The given USB device filter was not created by this USB controller");
    ComPtr<IMachine> pOther = createMachine("other"); // not registered: changes go straight in
    ComPtr<IUSBController> pOtherController;
    ASSERT_EQ(pOther->get_USBController(pOtherController.asOutParam()), S_OK);
    EXPECT_EQ(pOtherController->InsertDeviceFilter(0, pFirst), E_INVALIDARG);
    EXPECT_EQ(m_pController->InsertDeviceFilter(0, nullptr), E_INVALIDARG);
    EXPECT_EQ(lastErrorText(), "Argument aFilter is NULL");
}

TEST_F(UsbTest, FixedAnswersAndCreateWithoutChange)
{
    USHORT uStandard = 0;
    BOOL fAvailable = FALSE;
    EXPECT_EQ(m_pController->get_USBStandard(&uStandard), S_OK);
    EXPECT_EQ(m_pController->get_ProxyAvailable(&fAvailable), S_OK);
    EXPECT_EQ(uStandard, 0x0101);
    EXPECT_TRUE(fAvailable);

    // A new filter is not a change of the machine; the switches are, and tell the session.
    newFilter("f");
    EXPECT_EQ(m_pController->CreateDeviceFilter(com::Bstr("").raw(), nullptr), E_POINTER);
    BOOL fModified = TRUE;
    ASSERT_EQ(m_pSM->get_SettingsModified(&fModified), S_OK);
    EXPECT_FALSE(fModified);
    ASSERT_EQ(m_pController->put_EnabledEhci(TRUE), S_OK);
    ASSERT_EQ(m_pSM->get_SettingsModified(&fModified), S_OK);
    EXPECT_TRUE(fModified);
    std::vector<std::string> const calls = m_pSession->calls();
    EXPECT_NE(std::find(calls.begin(), calls.end(), "OnUSBControllerChange"), calls.end());
}

TEST_F(UsbTest, ARunningMachinesActiveFiltersFollowTheirChanges)
{
    ASSERT_EQ(m_pController->put_Enabled(TRUE), S_OK);
    setRunning(true);
    ComPtr<IUSBDeviceFilter> pActive = insertNew("active", true);
    ComPtr<IUSBDeviceFilter> pInactive = insertNew("inactive", false);
    EXPECT_EQ(usbtest::takeProxyCalls(), Calls{"insert 1"});

    ASSERT_EQ(pActive->put_Active(FALSE), S_OK);
    EXPECT_EQ(usbtest::takeProxyCalls(), Calls{"remove 1"});
    ASSERT_EQ(pActive->put_Active(TRUE), S_OK);
    EXPECT_EQ(usbtest::takeProxyCalls(), Calls{"insert 2"});
    ASSERT_EQ(pInactive->put_ProductId(com::Bstr("7").raw()), S_OK);
    EXPECT_TRUE(usbtest::takeProxyCalls().empty()) << "an inactive filter is not registered";

    // A criterion changed: registered again, with the new record.
    ASSERT_EQ(pActive->put_VendorId(com::Bstr("1234").raw()), S_OK);
    std::vector<usbtest::ProxyCall> aCalls;
    EXPECT_EQ(usbtest::takeProxyCalls(&aCalls), (Calls{"remove 2", "insert 3"}));
    ASSERT_EQ(aCalls.size(), 2u);
    EXPECT_EQ(USBFilterGetNum(&aCalls[1].Filter, USBFILTER_FIELD_VENDOR_ID), 0x1234);
    EXPECT_EQ(USBFilterGetFilterType(&aCalls[1].Filter), USBFILTER_TYPE_CAPTURE);

    ComPtr<IUSBDeviceFilter> pRemoved;
    ASSERT_EQ(m_pController->RemoveDeviceFilter(0, pRemoved.asOutParam()), S_OK);
    EXPECT_EQ(usbtest::takeProxyCalls(), Calls{"remove 3"});
    EXPECT_EQ(impl(pRemoved)->getId(), nullptr);
    setRunning(false);
}

TEST_F(UsbTest, SyncRegistersEachActiveFilterOnce)
{
    setRunning(true);
    insertNew("a", true);
    insertNew("off", false);
    insertNew("b", true);
    EXPECT_EQ(usbtest::takeProxyCalls(), (Calls{"insert 1", "insert 2"}));
    USBController *pCtl = controller();
    EXPECT_EQ(pCtl->syncProxyFilters(false), S_OK);
    EXPECT_EQ(pCtl->syncProxyFilters(false), S_OK);
    EXPECT_EQ(usbtest::takeProxyCalls(), (Calls{"remove 1", "remove 2"}));
    EXPECT_EQ(pCtl->syncProxyFilters(true), S_OK);
    EXPECT_EQ(pCtl->syncProxyFilters(true), E_FAIL);
    EXPECT_EQ(lastErrorText(), "") << "no text";
    EXPECT_EQ(usbtest::takeProxyCalls(), (Calls{"insert 3", "insert 4"}));
    setRunning(false);
}

TEST_F(UsbTest, NothingReachesTheProxyWhileTheMachineIsOff)
{
    ComPtr<IUSBDeviceFilter> p = insertNew("a", true);
    ASSERT_EQ(p->put_Active(FALSE), S_OK);
    ASSERT_EQ(p->put_Active(TRUE), S_OK);
    ASSERT_EQ(p->put_VendorId(com::Bstr("1").raw()), S_OK);
    ComPtr<IUSBDeviceFilter> pRemoved;
    ASSERT_EQ(m_pController->RemoveDeviceFilter(0, pRemoved.asOutParam()), S_OK);
    ASSERT_EQ(m_pSM->DiscardSettings(), S_OK);
    EXPECT_TRUE(usbtest::takeProxyCalls().empty());
}

TEST_F(UsbTest, RollbackUndoesTheRegistrationsOfTheEditCycle)
{
    ComPtr<IUSBDeviceFilter> pKept = insertNew("kept", true);
    ASSERT_EQ(m_pSM->SaveSettings(), S_OK) << lastErrorText();
    setRunning(true);
    ASSERT_EQ(controller()->syncProxyFilters(true), S_OK);
    EXPECT_EQ(usbtest::takeProxyCalls(), Calls{"insert 1"});

    // Added in this cycle: unregistered and ended. The kept filter was changed once (its
    // activation before the save), so the rollback hands its record to the proxy again.
    ComPtr<IUSBDeviceFilter> pAdded = insertNew("added", true);
    EXPECT_EQ(usbtest::takeProxyCalls(), Calls{"insert 2"});
    ASSERT_EQ(m_pSM->DiscardSettings(), S_OK);
    EXPECT_EQ(usbtest::takeProxyCalls(), (Calls{"remove 2", "remove 1", "insert 3"}));
    com::Bstr bstr;
    EXPECT_EQ(pAdded->get_Name(bstr.asOutParam()), E_ACCESSDENIED);
    EXPECT_EQ(filterNames(), std::vector<std::string>{"kept"});

    // Removed in this cycle: registered again.
    ComPtr<IUSBDeviceFilter> pRemoved;
    ASSERT_EQ(m_pController->RemoveDeviceFilter(0, pRemoved.asOutParam()), S_OK);
    EXPECT_EQ(usbtest::takeProxyCalls(), Calls{"remove 3"});
    ASSERT_EQ(m_pSM->DiscardSettings(), S_OK);
    Calls const afterRestore = usbtest::takeProxyCalls();
    ASSERT_FALSE(afterRestore.empty());
    EXPECT_EQ(afterRestore.front(), "insert 4");
    EXPECT_EQ(filterNames(), std::vector<std::string>{"kept"});
    EXPECT_TRUE(impl(pKept)->isInList());
    EXPECT_NE(impl(pKept)->getId(), nullptr);
    setRunning(false);
}

TEST_F(UsbTest, ASnapshotsCopyHasNoProxyIdsAndCopyFromWaitsForPowerOff)
{
    insertNew("a", true);
    setRunning(true);
    ASSERT_EQ(controller()->syncProxyFilters(true), S_OK);
    ComObjPtr<USBController> pCopy;
    ASSERT_EQ(pCopy.createObject(), S_OK);
    ASSERT_EQ(pCopy->initCopy(controller()->getMachine(), controller()), S_OK);
    ASSERT_EQ(pCopy->deviceFilters().size(), 1u);
    EXPECT_EQ(pCopy->deviceFilters().front()->getId(), nullptr);
    EXPECT_NE(controller()->deviceFilters().front()->getId(), nullptr);
    EXPECT_TRUE(pCopy->deviceFilters().front()->isInList());

    // Copying the snapshot's filters back in changes nothing while the machine runs.
    ComPtr<IUSBDeviceFilter> pRemoved;
    ASSERT_EQ(m_pController->RemoveDeviceFilter(0, pRemoved.asOutParam()), S_OK);
    EXPECT_EQ(usbtest::takeProxyCalls(), (std::vector<std::string>{"insert 1", "remove 1"}));
    controller()->copyFrom(pCopy);
    EXPECT_TRUE(filterNames().empty());
    setRunning(false);
    controller()->copyFrom(pCopy);
    EXPECT_EQ(filterNames(), std::vector<std::string>{"a"});
    EXPECT_EQ(controller()->deviceFilters().front()->getId(), nullptr);
    EXPECT_TRUE(usbtest::takeProxyCalls().empty());
    pCopy->uninit();
}

/** A device of a remote display client, as the VM process hands it in. */
class RemoteUsbDevice final : public quilapifake::IUSBDeviceNotImpl
{
public:
    HRESULT QueryInterface(REFIID riid, void **ppv) override
    {
        if (riid == IID_IUnknown || riid == comIIDOf<IUSBDevice>() || riid == comIIDOf<IDispatch>())
        {
            *ppv = static_cast<IUSBDevice *>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++m_cRefs; }
    ULONG Release() override { return --m_cRefs; } // lives on the test's stack
    HRESULT get_VendorId(USHORT *p) override { return (*p = m_uVendor), S_OK; }
    HRESULT get_ProductId(USHORT *p) override { return (*p = 0x0021), S_OK; }
    HRESULT get_Revision(USHORT *p) override { return (*p = 0x0100), S_OK; }
    HRESULT get_Manufacturer(BSTR *p) override { return com::Bstr(m_strManufacturer.c_str()).cloneTo(p), S_OK; }
    HRESULT get_Product(BSTR *p) override { return com::Bstr("Stick").cloneTo(p), S_OK; }
    HRESULT get_SerialNumber(BSTR *p) override { return com::Bstr("").cloneTo(p), S_OK; }
    HRESULT get_Port(USHORT *p) override { return (*p = 2), S_OK; }
    HRESULT get_Remote(BOOL *p) override { return (*p = m_fRemote), S_OK; }

    USHORT m_uVendor = 0x80ee;
    std::string m_strManufacturer;
    BOOL m_fRemote = TRUE;

private:
    std::atomic<ULONG> m_cRefs{1};
};

TEST_F(UsbTest, RemoteDeviceMatches)
{
    ComPtr<IUSBDeviceFilter> pExact = insertNew("exact maker", true);
    ASSERT_EQ(pExact->put_Manufacturer(com::Bstr("Maker").raw()), S_OK);
    ASSERT_EQ(pExact->put_MaskedInterfaces(1), S_OK);
    RemoteUsbDevice device; // without a manufacturer text
    ULONG uMasked = 0;
    EXPECT_FALSE(controller()->hasMatchingFilter(&device, &uMasked)) << "a disabled controller matches nothing";
    ASSERT_EQ(m_pController->put_Enabled(TRUE), S_OK);
    EXPECT_FALSE(controller()->hasMatchingFilter(&device, &uMasked)) << "the text must be there";
    device.m_strManufacturer = "Maker";
    EXPECT_TRUE(controller()->hasMatchingFilter(&device, &uMasked));
    EXPECT_EQ(uMasked, 1u);

    // A filter that ignores the manufacturer takes the device without one; not one for local devices.
    device.m_strManufacturer.clear();
    ComPtr<IUSBDeviceFilter> pAny = insertNew("any maker", true);
    ASSERT_EQ(pAny->put_Remote(com::Bstr("no").raw()), S_OK);
    ASSERT_EQ(pAny->put_MaskedInterfaces(6), S_OK);
    EXPECT_FALSE(controller()->hasMatchingFilter(&device, &uMasked));
    ASSERT_EQ(pAny->put_Remote(com::Bstr("yes").raw()), S_OK);
    EXPECT_TRUE(controller()->hasMatchingFilter(&device, &uMasked));
    EXPECT_EQ(uMasked, 6u);

    // A device the console should never hand in: reported, no match.
    device.m_uVendor = 0;
    EXPECT_FALSE(controller()->hasMatchingFilter(&device, &uMasked));
    EXPECT_EQ(lastErrorText().rfind("Assertion failed: [vendorId]", 0), 0u);
    device.m_uVendor = 0x80ee;
    device.m_fRemote = FALSE;
    EXPECT_FALSE(controller()->hasMatchingFilter(&device, &uMasked));
    EXPECT_EQ(lastErrorText().rfind("Assertion failed: [remote == 1]", 0), 0u);
}

using UsbSettingsTest = RegisteredMachineTest;

TEST_F(UsbSettingsTest, AMachineFileWithABadFilterTextIsInaccessible)
{
    closeRoot();
    settings::MachineConfigFile config = newMachineRecord("badusb");
    settings::USBDeviceFilter filter;
    filter.name = "bad";
    filter.active = true;
    filter.vendorId = "12G4";
    config.hardwareMachine.usbController.llDeviceFilters.push_back(filter);
    std::filesystem::path const file = m_base / "badusb" / "badusb.quil";
    std::filesystem::create_directories(file.parent_path());
    config.write(com::Utf8Str(file.c_str()));
    writeGlobalFile({{config.uuid, file.c_str()}});

    ASSERT_EQ(openRoot(), S_OK);
    ComPtr<IMachine> pMachine;
    ASSERT_EQ(find(config.uuid.toString().c_str(), pMachine), S_OK);
    BOOL fAccessible = TRUE;
    ASSERT_EQ(pMachine->get_Accessible(&fAccessible), S_OK);
    EXPECT_FALSE(fAccessible);
    ComPtr<IQuillstoneErrorInfo> pError;
    ASSERT_EQ(pMachine->get_AccessError(pError.asOutParam()), S_OK);
    ASSERT_TRUE(pError);
    com::Bstr bstr;
    EXPECT_EQ(pError->get_Text(bstr.asOutParam()), S_OK);
    EXPECT_EQ(str(bstr), "The Vendor ID filter expression '12G4' is not valid");
}

} // namespace usbcontrollertest
