// The host's global USB filters in process: registration with the proxy service as filters are
// listed, changed and loaded, the save at every change of a listed filter (and none for the
// others), the refusals, and the proxy service's readiness texts.
#include "file-text.h"
#include "recording-usb-proxy.h"
#include "registry-fixture.h"

#include <server/host/host.h>
#include <server/usb/host-usb-device-filter.h>

#include <glue/error-info.h>
#include <glue/result-codes.h>
#include <glue/safearray.h>

#include <rt/err.h>

namespace hostusbtest {

namespace fs = std::filesystem;
using Calls = std::vector<std::string>;

// The recording proxy is installed in SetUp, before a test calls open(), so that registrations
// made while the root loads its settings are recorded too.
class HostUsbTest : public RegistryTest
{
protected:
    void SetUp() override
    {
        RegistryTest::SetUp();
        usbtest::installRecordingProxy();
    }
    void TearDown() override
    {
        // The host reference is dropped before the base fixture tears down, and the recording
        // proxy goes last, so that a proxy call made during teardown still finds it in place.
        m_pHost.setNull();
        RegistryTest::TearDown();
        usbtest::removeRecordingProxy();
    }
    // Kept out of SetUp so that a test can first write the settings file the root is to load, or
    // expect openRoot() itself to fail.
    void open()
    {
        ASSERT_EQ(openRoot(), S_OK) << lastErrorText();
        ASSERT_EQ(m_pRoot->get_Host(m_pHost.asOutParam()), S_OK);
    }
    // The filter comes back created but not listed; the test lists it with InsertUSBDeviceFilter.
    // When creation fails the result is null, which is why p is checked before it is activated.
    ComPtr<IHostUSBDeviceFilter> create(const char *pszName, bool fActive)
    {
        ComPtr<IHostUSBDeviceFilter> p;
        EXPECT_EQ(m_pHost->CreateUSBDeviceFilter(com::Bstr(pszName).raw(), p.asOutParam()), S_OK);
        if (p && fActive)
        {
            EXPECT_EQ(p->put_Active(TRUE), S_OK);
        }
        return p;
    }
    // Parses the settings file from disk each time, so the result shows what was saved and not
    // what the host holds in memory.
    settings::USBDeviceFiltersList savedFilters()
    {
        com::Utf8Str const strPath(settingsFile().c_str());
        settings::MainConfigFile file(&strPath);
        return file.hostUsbFilters;
    }

    ComPtr<IHost> m_pHost;
};

TEST_F(HostUsbTest, ListedFiltersFollowTheirChangesAndAreSaved)
{
    open();
    ComPtr<IHostUSBDeviceFilter> pFilter = create("stick", true);
    EXPECT_TRUE(usbtest::takeProxyCalls().empty()) << "not listed: not registered";
    // With the file gone, any save would create it again, so its absence after the next change
    // proves that nothing was saved.
    fs::remove(settingsFile());
    ASSERT_EQ(pFilter->put_Active(FALSE), S_OK);
    EXPECT_FALSE(fs::exists(settingsFile())) << "a filter that is not listed saves nothing";
    ASSERT_EQ(pFilter->put_Active(TRUE), S_OK);

    ASSERT_EQ(m_pHost->InsertUSBDeviceFilter(0, pFilter), S_OK) << lastErrorText();
    // The number is the id the recording proxy gave the registration; it counts up with each
    // insert and is not the position in the list.
    EXPECT_EQ(usbtest::takeProxyCalls(), Calls{"insert 1"});
    ASSERT_EQ(pFilter->put_VendorId(com::Bstr("0781").raw()), S_OK);
    std::vector<usbtest::ProxyCall> aCalls;
    // A registered filter is not changed in place: the old registration is removed and the filter
    // inserted anew, so id 1 goes and id 2 comes.
    EXPECT_EQ(usbtest::takeProxyCalls(&aCalls), (Calls{"remove 1", "insert 2"}));
    // The text is read as hexadecimal: "0781" gives 0x0781, which is 1921, and not the decimal
    // number 781.
    EXPECT_EQ(USBFilterGetNum(&aCalls.back().Filter, USBFILTER_FIELD_VENDOR_ID), 0x0781);
    // No action has been set yet, and such a filter registers as an ignore filter. Setting Hold
    // below turns it into a capture filter.
    EXPECT_EQ(USBFilterGetFilterType(&aCalls.back().Filter), USBFILTER_TYPE_IGNORE);
    ASSERT_EQ(pFilter->put_Action(USBDeviceFilterAction_Hold), S_OK);
    EXPECT_EQ(usbtest::takeProxyCalls(&aCalls), (Calls{"remove 2", "insert 3"}));
    EXPECT_EQ(USBFilterGetFilterType(&aCalls.back().Filter), USBFILTER_TYPE_CAPTURE);

    // Removed again so that savedFilters() can only see what the deactivation writes. That save
    // holds the whole filter, including the vendor id and action set earlier.
    fs::remove(settingsFile());
    ASSERT_EQ(pFilter->put_Active(FALSE), S_OK);
    EXPECT_EQ(usbtest::takeProxyCalls(), Calls{"remove 3"});
    settings::USBDeviceFiltersList const llSaved = savedFilters();
    ASSERT_EQ(llSaved.size(), 1u);
    EXPECT_EQ(llSaved.front().name, "stick");
    EXPECT_FALSE(llSaved.front().active);
    EXPECT_EQ(llSaved.front().vendorId, "0781");
    EXPECT_EQ(llSaved.front().action, USBDeviceFilterAction_Hold);

    // Removing an inactive filter has nothing to unregister.
    ASSERT_EQ(m_pHost->RemoveUSBDeviceFilter(0), S_OK);
    EXPECT_TRUE(usbtest::takeProxyCalls().empty());
    EXPECT_TRUE(savedFilters().empty());
}

TEST_F(HostUsbTest, LoadedFiltersAreListedAndTheActiveOnesRegistered)
{
    settings::MainConfigFile file(nullptr);
    settings::USBDeviceFilter rec;
    rec.name = "held";
    rec.active = true;
    rec.productId = "1234";
    rec.action = USBDeviceFilterAction_Hold;
    file.hostUsbFilters.push_back(rec);
    // The same record is used again, so the second filter keeps product id 1234 and Hold. Only its
    // name and its active flag differ, which leaves the flag as the reason it is not registered.
    rec.name = "idle";
    rec.active = false;
    file.hostUsbFilters.push_back(rec);
    file.write(com::Utf8Str(settingsFile().c_str()));

    open();
    std::vector<usbtest::ProxyCall> aCalls;
    // Fatal on a mismatch, because aCalls[0] is read next.
    ASSERT_EQ(usbtest::takeProxyCalls(&aCalls), Calls{"insert 1"});
    EXPECT_EQ(USBFilterGetNum(&aCalls[0].Filter, USBFILTER_FIELD_PRODUCT_ID), 0x1234);
    // The record gave this field no text, so it must take no part in matching.
    EXPECT_EQ(USBFilterGetMatchingMethod(&aCalls[0].Filter, USBFILTER_FIELD_PRODUCT), USBFILTER_MATCH_IGNORE);
    com::SafeIfaceArray<IHostUSBDeviceFilter> aFilters;
    ASSERT_EQ(m_pHost->get_USBDeviceFilters(aFilters.outParam()), S_OK);
    // Both filters are listed although one was registered, and they keep the order of the file:
    // index 0 is "held".
    ASSERT_EQ(aFilters.size(), 2u);
    USBDeviceFilterAction enmAction = USBDeviceFilterAction_Null;
    ASSERT_EQ(aFilters[0]->get_Action(&enmAction), S_OK);
    EXPECT_EQ(enmAction, USBDeviceFilterAction_Hold);
    // The filters in effect come out again as they went in.
    closeRoot();
    settings::USBDeviceFiltersList const llSaved = savedFilters();
    EXPECT_TRUE(llSaved == file.hostUsbFilters);
}

TEST_F(HostUsbTest, AGlobalFilterTextNoClientCouldSetFailsTheStart)
{
    settings::MainConfigFile file(nullptr);
    settings::USBDeviceFilter rec;
    rec.name = "bad";
    // G is not a hexadecimal digit. The record is not skipped: the whole start fails with the
    // filter's own error text.
    rec.vendorId = "12G4";
    file.hostUsbFilters.push_back(rec);
    file.write(com::Utf8Str(settingsFile().c_str()));
    EXPECT_EQ(openRoot(), E_INVALIDARG);
    EXPECT_EQ(lastErrorText(), "The Vendor ID filter expression '12G4' is not valid");
}

TEST_F(HostUsbTest, InsertRefusals)
{
    open();
    EXPECT_EQ(m_pHost->InsertUSBDeviceFilter(0, nullptr), E_INVALIDARG);
    EXPECT_EQ(lastErrorText(), "Argument aFilter is NULL");
    ComPtr<IHostUSBDeviceFilter> pFilter = create("f", false);
    // The cast to the implementation class works because the host runs in this process, with no
    // proxy object in between.
    auto *pImpl = dynamic_cast<HostUSBDeviceFilter *>(static_cast<IHostUSBDeviceFilter *>(pFilter));
    ASSERT_TRUE(pImpl);
    // pFilter still holds a reference, so the object outlives uninit() and the insert below gets a
    // valid pointer to a filter the host no longer knows.
    pImpl->uninit(); // it leaves the host's filter objects
    EXPECT_EQ(m_pHost->InsertUSBDeviceFilter(0, pFilter), QUIL_E_INVALID_OBJECT_STATE);
    EXPECT_EQ(lastErrorText(), "The given USB device filter is not created within this Quillstone instance");
    EXPECT_EQ(m_pHost->CreateUSBDeviceFilter(com::Bstr("").raw(), pFilter.asOutParam()), E_INVALIDARG);
    EXPECT_EQ(lastErrorText(), "Argument aName is empty or NULL");
    // A name the global settings file could not hold would keep the next server from starting.
    EXPECT_EQ(m_pHost->CreateUSBDeviceFilter(com::Bstr("tab\tok, bell\a not").raw(), pFilter.asOutParam()),
              E_INVALIDARG);
    EXPECT_EQ(lastErrorText(), "Argument aName is invalid (must be text without control characters in valid UTF-8)");
    // The refused inserts left nothing in the list, so even position 0 is out of range.
    EXPECT_EQ(m_pHost->RemoveUSBDeviceFilter(0), E_INVALIDARG);
    EXPECT_EQ(lastErrorText(), "The USB device filter list is empty");
}

TEST_F(HostUsbTest, ReadinessTextsOfAProxyThatDoesNotRun)
{
    open();
    struct Case
    {
        int rcLastError;
        std::string strText;
    } const aCases[] = {
        {VERR_VUSB_USB_DEVICE_PERMISSION,
         "Quillstone is not currently allowed to access USB devices.  You can change this by adding your user to the "
         "'quilusers' group.  Please see the user manual for a more detailed explanation"},
        {VERR_VUSB_USBFS_PERMISSION,
         "Quillstone is not currently allowed to access USB devices.  You can change this by allowing your user to "
         "access the 'usbfs' folder and files.  Please see the user manual for a more detailed explanation"},
        {VERR_FILE_NOT_FOUND,
         "Could not load the Host USB Proxy Service (VERR_FILE_NOT_FOUND). The service might not be installed on the "
         "host computer"},
        {VERR_NO_MEMORY, "Could not load the Host USB Proxy service: VERR_NO_MEMORY"},
        {VINF_SUCCESS, "The USB Proxy Service has not yet been ported to this host"},
    };
    // The proxy goes down only after open(), so the root starts normally and the calls below meet
    // the failure. The flag is shared by the tests' process and is set back further down.
    usbtest::g_fProxyRunning = false;
    for (const Case &c : aCases)
    {
        usbtest::g_rcProxyLastError = c.rcLastError;
        com::SafeIfaceArray<IHostUSBDeviceFilter> aFilters;
        EXPECT_EQ(m_pHost->get_USBDeviceFilters(aFilters.outParam()), E_FAIL);
        com::ErrorInfo info;
        info.initFromCurrentThread();
        EXPECT_EQ(str(info.getText()), c.strText);
        // The mask clears the severity bit: 0x80004005 becomes 0x00004005. The method still
        // returns E_FAIL; only the error info carries the softened code.
        EXPECT_EQ(info.getResultCode(), E_FAIL & 0x7fffffff) << "a warning";
    }
    EXPECT_EQ(m_pHost->RemoveUSBDeviceFilter(0), E_FAIL) << "no list work while the proxy is down";
    // Creating and activating a filter works while the proxy is down, as create() expects S_OK for
    // both; listing it does not.
    ComPtr<IHostUSBDeviceFilter> pFilter = create("f", true);
    EXPECT_EQ(m_pHost->InsertUSBDeviceFilter(0, pFilter), E_FAIL);
    usbtest::g_fProxyRunning = true;
    com::SafeIfaceArray<IHostUSBDeviceFilter> aFilters;
    EXPECT_EQ(m_pHost->get_USBDeviceFilters(aFilters.outParam()), S_OK);
    // The insert refused above left no entry behind, and the list is readable again without
    // opening the root anew.
    EXPECT_EQ(aFilters.size(), 0u);
}

} // namespace hostusbtest
