// USB devices in the console: the device copy, host devices attached and detached through the
// server doubles on a running stand-in VM with a USB controller, the finds, and remote
// clients' device lists as byte fixtures.
#include "power-fixture.h"

#include "console-usb-failure.h"

#include <client/remote-usb-device.h>
#include <client/usb-device.h>

#include <glue/result-codes.h>
#include <glue/safearray.h>

#include <vmm/cfgm.h>
#include <vmm/pdm.h>
#include <vmm/usb-remote.h>

#include <rt/err.h>

#include <cstring>
#include <thread>

namespace consoleusbtest {

/** A device as the server's proxy service (or a client) describes it. */
struct DeviceSpec
{
    // The defaults describe one complete device, so a test sets just the fields it is about. The
    // letters of the id are upper case on purpose: the console's copy gives the id back in lower
    // case, and the find test depends on that difference.
    std::string strId = "6F1A2B3C-0000-4000-8000-00000000000A";
    // Must stay nonzero for a device that is to be copied, because the copy's init refuses vendor
    // 0 with E_INVALIDARG.
    USHORT vendorId = 0x1234;
    USHORT productId = 0x5678;
    USHORT revision = 0x0100;
    std::string strManufacturer = "Maker";
    std::string strProduct = "Stick";
    std::string strSerial = "SN1";
    // The event lines and the find by address compare this text exactly, so two devices in one
    // test need different addresses to be told apart.
    std::string strAddress = "/dev/bus/usb/001/002";
    USHORT port = 3;
    USHORT version = 2;
    // Decides the hub when the VM has both controllers: 2 puts the proxy on usb-ehci, 1 on
    // usb-ohci.
    USHORT portVersion = 2;
    BOOL remote = FALSE;
};

// Plays the device object the server hands to the console. It keeps its own copy of the spec, so
// changing the caller's spec afterwards has no effect on it. The getters write through the output
// pointer unchecked; null arguments are tested on the console's copy, not here.
class FakeUSBDevice final : public SimpleDouble<quilapifake::IUSBDeviceNotImpl, IUSBDevice>
{
public:
    explicit FakeUSBDevice(DeviceSpec spec) : m(std::move(spec)) {}
    HRESULT get_Id(BSTR *p) override { return text(m.strId, p); }
    HRESULT get_VendorId(USHORT *p) override { return value(m.vendorId, p); }
    HRESULT get_ProductId(USHORT *p) override { return value(m.productId, p); }
    HRESULT get_Revision(USHORT *p) override { return value(m.revision, p); }
    HRESULT get_Manufacturer(BSTR *p) override { return text(m.strManufacturer, p); }
    HRESULT get_Product(BSTR *p) override { return text(m.strProduct, p); }
    HRESULT get_SerialNumber(BSTR *p) override { return text(m.strSerial, p); }
    HRESULT get_Address(BSTR *p) override { return text(m.strAddress, p); }
    HRESULT get_Port(USHORT *p) override { return value(m.port, p); }
    HRESULT get_Version(USHORT *p) override { return value(m.version, p); }
    HRESULT get_PortVersion(USHORT *p) override { return value(m.portVersion, p); }
    HRESULT get_Remote(BOOL *p) override { return value(m.remote, p); }

private:
    template <class T>
    static HRESULT value(T v, T *p)
    {
        *p = v;
        return S_OK;
    }
    static HRESULT text(const std::string &str, BSTR *p)
    {
        // The detach hands the string over to the caller, who has to free it. Without it the
        // temporary would free the string at the end of the statement and leave the caller a dead
        // pointer.
        com::Bstr(str.c_str()).detachTo(p);
        return S_OK;
    }
    DeviceSpec m;
};

std::string bstrText(const com::Bstr &b)
{
    // The result is built as a std::string before the temporary UTF-8 string dies, so callers may
    // keep it.
    return com::Utf8Str(b).c_str();
}

/** The thread's error text (taken away). */
std::string takeErrorText()
{
    // GetErrorInfo clears the thread's error object as it returns it, so a second call without a
    // new failure finds none. Call this on the thread that made the failing call, and before
    // another call there can replace the error.
    ComPtr<IErrorInfo> pError;
    GetErrorInfo(0, pError.asOutParam());
    com::Bstr bstr;
    if (pError)
        pError->GetDescription(bstr.asOutParam());
    return bstrText(bstr);
}

// Makes the console's copy of a fake device built from the spec. The object comes back even when
// its init failed, so a caller that expects or fears a failure has to pass phrc and look at it
// before using the result.
ComObjPtr<OUSBDevice> copyOf(const DeviceSpec &spec, HRESULT *phrc = nullptr)
{
    ComObjPtr<OUSBDevice> p;
    p.createObject();
    HRESULT const hrc = p->init(makeDouble<FakeUSBDevice>(spec));
    if (phrc)
        *phrc = hrc;
    return p;
}

TEST(USBDeviceCopyTest, CopiesOnceAndChecksOutputs)
{
    // Vendor 0 is no device: the init fails naming the field.
    DeviceSpec spec;
    // The other fields keep their valid defaults, so the error text can name no field but this
    // one.
    spec.vendorId = 0;
    HRESULT hrc = S_OK;
    // The returned object is dropped at once: after a failed init just the result code and the
    // thread's error text matter.
    copyOf(spec, &hrc);
    EXPECT_EQ(E_INVALIDARG, hrc);
    EXPECT_NE(std::string::npos, takeErrorText().find("mData.vendorId"));

    // An empty id reads back as the null UUID; port and versions pass unchanged.
    spec = DeviceSpec();
    spec.strId.clear();
    ComObjPtr<OUSBDevice> p = copyOf(spec, &hrc);
    ASSERT_EQ(S_OK, hrc);
    com::Bstr bstr;
    ASSERT_EQ(S_OK, p->get_Id(bstr.asOutParam()));
    EXPECT_EQ("00000000-0000-0000-0000-000000000000", bstrText(bstr));
    USHORT uPort = 0, uVersion = 0, uPortVersion = 0;
    p->get_Port(&uPort);
    p->get_Version(&uVersion);
    p->get_PortVersion(&uPortVersion);
    // Comparing the three values as one vector shows all of them when one is wrong. The expected
    // 3, 2, 2 are the spec's defaults for port, version and port version.
    EXPECT_EQ((std::vector<USHORT>{3, 2, 2}), (std::vector<USHORT>{uPort, uVersion, uPortVersion}));
    ASSERT_EQ(S_OK, p->get_Address(bstr.asOutParam()));
    EXPECT_EQ("/dev/bus/usb/001/002", bstrText(bstr));

    // Every getter names its output argument.
    std::vector<std::pair<std::function<HRESULT()>, const char *>> const getters = {
        {[&] { return p->get_Id(nullptr); }, "aId"},
        {[&] { return p->get_VendorId(nullptr); }, "aVendorId"},
        {[&] { return p->get_ProductId(nullptr); }, "aProductId"},
        {[&] { return p->get_Revision(nullptr); }, "aRevision"},
        {[&] { return p->get_Manufacturer(nullptr); }, "aManufacturer"},
        {[&] { return p->get_Product(nullptr); }, "aProduct"},
        {[&] { return p->get_SerialNumber(nullptr); }, "aSerialNumber"},
        {[&] { return p->get_Address(nullptr); }, "aAddress"},
        {[&] { return p->get_Port(nullptr); }, "aPort"},
        {[&] { return p->get_Version(nullptr); }, "aVersion"},
        {[&] { return p->get_PortVersion(nullptr); }, "aPortVersion"},
        {[&] { return p->get_Remote(nullptr); }, "aRemote"},
    };
    // Each round makes one failing call and then takes its error text away, so a getter that set
    // no text cannot pass on the text of the getter before it.
    for (auto const &[fnGet, pszName] : getters)
    {
        EXPECT_EQ(E_POINTER, fnGet()) << pszName;
        // Finding the sentence at position 0 means the text has to begin with it. The address
        // printed after the opening bracket is left out of the comparison.
        EXPECT_EQ(0u, takeErrorText().find(std::string("Output argument ") + pszName + " points to invalid memory location ("))
            << pszName;
    }
}

TEST(USBDeviceCopyTest, ProxyFailureTexts)
{
    // Two status codes have a fixed sentence of their own and are compared whole. The name clash
    // gets the general sentence, which goes on with the error's own description, so just its
    // beginning is checked.
    EXPECT_EQ("Not permitted to open the USB device, check usbfs options",
              std::string(consoleUsbProxyFailureText(VERR_VUSB_USBFS_PERMISSION).c_str()));
    EXPECT_EQ("Failed to attach the USB device. (No available ports on the USB controller).",
              std::string(consoleUsbProxyFailureText(VERR_VUSB_NO_PORTS).c_str()));
    EXPECT_EQ(0u, std::string(consoleUsbProxyFailureText(VERR_PDM_USB_NAME_CLASH).c_str())
                      .find("Failed to create a proxy device for the USB device. (Error: "));
}

/** The builder's tree and (g_fUsbTestEhci) a USB 2.0 controller; the monitor's own root hub
 *  driver goes below the builder's controller. */
bool g_fUsbTestEhci = false;
// Stands in for the console's own config constructor during power-up. It gets nothing but the VM
// handles and the console, so the choice of a second controller reaches it through the global
// flag, which has to be set before the machine is powered up.
int usbTestTree(UVM *pUVM, VM *pVM, void *pvConsole)
{
    // The regular tree has to exist first, since the extra controller is inserted below its root.
    // A failure here is returned unchanged and nothing is added.
    int rc = Console::configConstructor(pUVM, pVM, pvConsole);
    CFGMNODE *pNode = nullptr;
    if (RT_SUCCESS(rc) && g_fUsbTestEhci)
        rc = CFGMR3InsertNode(CFGMR3GetRoot(pVM), "Devices/usb-ehci/0", &pNode);
    return rc;
}

/** The USB state changes as "<attached> <address> <error text>" lines. */
class USBEvents : public EventLines<IUSBDeviceStateChangedEvent>
{
public:
    explicit USBEvents(IConsole *pConsole)
        : EventLines(pConsole, QuilEventType_OnUSBDeviceStateChanged, [](IUSBDeviceStateChangedEvent *pEvent) {
              // The device and the error are both optional in an event. A missing one leaves its
              // text empty, and the line is still built.
              ComPtr<IUSBDevice> pDevice;
              BOOL fAttached = FALSE;
              ComPtr<IQuillstoneErrorInfo> pError;
              pEvent->get_Device(pDevice.asOutParam());
              pEvent->get_Attached(&fAttached);
              pEvent->get_Error(pError.asOutParam());
              com::Bstr bstrAddress, bstrError;
              if (pDevice)
                  pDevice->get_Address(bstrAddress.asOutParam());
              if (pError)
                  pError->get_Text(bstrError.asOutParam());
              // The separators are written even when there is no error text, so a plain attach
              // reads "1 /dev/bus/usb/001/002 " with a space at its end, and the expected lines in
              // the tests carry that space too.
              return std::to_string(fAttached) + " " + bstrText(bstrAddress) + " " + bstrText(bstrError);
          })
    {
    }
};

// Gives each test a machine with an OHCI controller and the test config tree. A test may still
// change the record's settings, as long as it does so before the power-up that reads them.
class UsbTest : public PowerTest
{
protected:
    void SetUp() override
    {
        PowerTest::SetUp();
        m_record.settings.fOhci = TRUE;
        Console::setConfigConstructorForTests(usbTestTree);
    }
    // Undoes what outlives a single test. The backend and the EHCI flag are process-wide and would
    // otherwise carry over into the next test.
    void TearDown() override
    {
        // Comes before the power-down because the backend may be a local of the test body, which
        // has already ended by now; the pointer must be gone before the console shuts its devices
        // down.
        ConsoleQRDPServer::setUSBBackendForTests(nullptr);
        g_fUsbTestEhci = false;
        if (m_pConsole)
        {
            MachineState enmState = MachineState_Null;
            m_pConsole->get_State(&enmState);
            // Tests that never started the machine, such as the one with a saved state, have
            // nothing to power down, and a power-down there would not be expected to return S_OK.
            if (enmState == MachineState_Running)
            {
                EXPECT_EQ(S_OK, powerDown());
            }
        }
        PowerTest::TearDown();
    }
    /** A running machine whose server answers a capture with the device on another thread. */
    void runWithServer(const DeviceSpec &spec)
    {
        // The session has to hold the console before the power-up, and the hooks below are set
        // once the VM runs, so the power-up itself sees no capture hook.
        lockConsole();
        std::string strError;
        ASSERT_EQ(S_OK, powerUp(false, &strError)) << strError;
        // Kept as a member so that a test can attach this very object again, or compare its
        // pointer with the console's copy.
        m_pDevice = makeDouble<FakeUSBDevice>(spec);
        // The id asked for is ignored: whatever is captured, the server answers with m_pDevice.
        // The attach runs on a second thread while the capturing thread waits in join. If the
        // console held a lock across the capture call that the attach needs, the join would never
        // return and the test would hang.
        m_record.fnCaptureUSBDevice = [this](BSTR) {
            HRESULT hrcAttach = E_FAIL;
            std::thread server([&] { hrcAttach = control()->OnUSBDeviceAttach(m_pDevice, nullptr, 0); });
            server.join();
            // The attach result becomes the result of the capture, so a failed attach shows up in
            // AttachUSBDevice as well.
            return hrcAttach;
        };
    }
    PVM vm() { return VMR3GetVM(ConsoleTestAccess::userVM(consoleObj())); }
    // Returns the recorded server calls and empties the record, so a later check sees just the
    // calls made since. The lock is needed because the server doubles may be called from other
    // threads.
    std::vector<std::string> usbCalls()
    {
        std::lock_guard<std::mutex> guard(m_record.lock);
        return std::exchange(m_record.usbCalls, {});
    }
    size_t attachedCount()
    {
        com::SafeIfaceArray<IUSBDevice> devices;
        EXPECT_EQ(S_OK, m_pConsole->get_USBDevices(devices.outParam()));
        return devices.size();
    }
    /** Where the stand-in plugged the proxy of a device ("<hub>:<port>"), or "none". */
    std::string portOf(const std::string &strId)
    {
        // The id is parsed into a binary UUID, so upper or lower case makes no difference here,
        // unlike in the console's find by id.
        com::Guid const uuid(strId.c_str());
        char szHub[32] = "";
        uint32_t iPort = 0;
        int const vrc = VMMTestUsbProxyPort(vm(), &uuid.raw(), szHub, sizeof(szHub), &iPort);
        // The hub name carries its instance, so a proxy on the first port of the EHCI controller
        // reads "usb-ehci/0:1".
        return RT_SUCCESS(vrc) ? std::string(szHub) + ":" + std::to_string(iPort) : "none";
    }

    ComPtr<IUSBDevice> m_pDevice;
};

TEST_F(UsbTest, AttachThroughTheServerAndDetach)
{
    DeviceSpec spec;
    runWithServer(spec);
    EXPECT_EQ(1, m_record.count("AutoCaptureUSBDevices")); // the power-up asked, with a controller
    // Listening starts before the attach, so the first take holds the attach event. Each take also
    // empties the list, which is why the later check sees the detach alone.
    USBEvents events(m_pConsole);
    com::Bstr const bstrId(spec.strId.c_str());

    ASSERT_EQ(S_OK, m_pConsole->AttachUSBDevice(bstrId.raw()));
    // By the time AttachUSBDevice returns, the capture hook has already run the whole attach on
    // its own thread, so the proxy can be counted without waiting.
    EXPECT_EQ(1u, VMMTestUsbProxyCount(vm()));
    com::SafeIfaceArray<IUSBDevice> devices;
    ASSERT_EQ(S_OK, m_pConsole->get_USBDevices(devices.outParam()));
    ASSERT_EQ(1u, devices.size());
    EXPECT_NE(static_cast<IUSBDevice *>(m_pDevice), devices[0]); // the console's own copy
    EXPECT_EQ((std::vector<std::string>{"1 /dev/bus/usb/001/002 "}), events.take());

    // Found by the exact address and id text only; not-found stays out of the release log.
    ComPtr<IUSBDevice> pFound;
    EXPECT_EQ(S_OK, m_pConsole->FindUSBDeviceByAddress(com::Bstr("/dev/bus/usb/001/002").raw(), pFound.asOutParam()));
    EXPECT_EQ(QUIL_E_OBJECT_NOT_FOUND,
              m_pConsole->FindUSBDeviceByAddress(com::Bstr("/DEV/BUS/USB/001/002").raw(), pFound.asOutParam()));
    EXPECT_EQ("Could not find a USB device with address '/DEV/BUS/USB/001/002'", lastErrorText());
    com::Bstr bstrCopyId;
    devices[0]->get_Id(bstrCopyId.asOutParam());
    // Searches with the id text as the copy gives it, in lower case, not with the spec's
    // upper-case text.
    EXPECT_EQ(S_OK, m_pConsole->FindUSBDeviceById(bstrCopyId.raw(), pFound.asOutParam()));
    std::string strOtherCase = bstrText(bstrCopyId);
    for (char &c : strOtherCase)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // Guards the next check: an id of digits alone would have no other case, and the failing find
    // would then prove nothing.
    ASSERT_NE(strOtherCase, bstrText(bstrCopyId));
    EXPECT_EQ(QUIL_E_OBJECT_NOT_FOUND,
              m_pConsole->FindUSBDeviceById(com::Bstr(strOtherCase.c_str()).raw(), pFound.asOutParam()));
    // The search text was upper case, yet the message shows the id in the copy's lower-case form:
    // the text is compared as it came, but printed from a parsed UUID.
    EXPECT_EQ("Could not find a USB device with uuid {" + bstrText(bstrCopyId) + "}", lastErrorText());
    EXPECT_EQ(std::string::npos, releaseLog().find("Could not find a USB device"));

    ComPtr<IUSBDevice> pDetached;
    ASSERT_EQ(S_OK, m_pConsole->DetachUSBDevice(bstrCopyId.raw(), pDetached.asOutParam()));
    ASSERT_TRUE(pDetached);
    EXPECT_EQ(0u, VMMTestUsbProxyCount(vm()));
    EXPECT_EQ(0u, attachedCount());
    std::string const strId = bstrText(bstrCopyId);
    // The capture carries the id text as the caller passed it, the detaches the copy's text. The
    // server is told twice about a detach: with 0 before the console drops the device, and with 1
    // once that is done.
    EXPECT_EQ((std::vector<std::string>{"Capture " + spec.strId, "Detach " + strId + " 0", "Detach " + strId + " 1"}),
              usbCalls());
    EXPECT_EQ((std::vector<std::string>{"0 /dev/bus/usb/001/002 "}), events.take());
    // The device has left the list by now, so the same id is refused as an argument error.
    EXPECT_EQ(E_INVALIDARG, m_pConsole->DetachUSBDevice(bstrCopyId.raw(), pDetached.asOutParam()));
    EXPECT_EQ("USB device with UUID {" + strId + "} is not attached to this machine", lastErrorText());
}

TEST_F(UsbTest, PortVersionChoosesTheProxyVersion)
{
    // With both controllers the stand-in puts USB 2.0 proxies on the EHCI hub, 1.1 on OHCI.
    g_fUsbTestEhci = true;
    DeviceSpec two;
    runWithServer(two);
    DeviceSpec one;
    // A device of its own id and address, since attaching the same device twice is refused.
    one.strId = "6F1A2B3C-0000-4000-8000-00000000000B";
    one.strAddress = "/dev/bus/usb/001/003";
    one.portVersion = 1;
    // Both devices are attached directly, as the server would do it unasked, so the capture hook
    // takes no part.
    ASSERT_EQ(S_OK, control()->OnUSBDeviceAttach(m_pDevice, nullptr, 0));
    ASSERT_EQ(S_OK, control()->OnUSBDeviceAttach(makeDouble<FakeUSBDevice>(one), nullptr, 0));
    // Each hub counts its own ports, so both proxies sit on port 1. A wrong choice of controller
    // would put the two on one hub, and at least one of these lines would fail.
    EXPECT_EQ("usb-ehci/0:1", portOf(two.strId));
    EXPECT_EQ("usb-ohci/0:1", portOf(one.strId));
}

TEST_F(UsbTest, AttachFailuresReachTheListeners)
{
    DeviceSpec spec;
    runWithServer(spec);
    USBEvents events(m_pConsole);

    // An error of the server's: only the event.
    ComPtr<IUSBDevice> pNone;
    // This find is meant to fail: it is a handy way to get a real error object, whose text has to
    // turn up unchanged in the event.
    m_pConsole->FindUSBDeviceByAddress(com::Bstr("nowhere").raw(), pNone.asOutParam());
    ComPtr<IErrorInfo> pError;
    GetErrorInfo(0, pError.asOutParam());
    ComPtr<IQuillstoneErrorInfo> pInfo;
    ASSERT_TRUE(pError);
    // The event carries the richer error interface, while GetErrorInfo returns the general one, so
    // the object is asked for the other interface first.
    pError->QueryInterface(comIIDOf<IQuillstoneErrorInfo>(), reinterpret_cast<void **>(pInfo.asOutParam()));
    ASSERT_TRUE(pInfo);
    // Passing on the server's error counts as success for the callback, although no proxy is made.
    // The event still says attached = 1, because that flag tells which operation is reported; the
    // error text tells that it failed.
    EXPECT_EQ(S_OK, control()->OnUSBDeviceAttach(m_pDevice, pInfo, 0));
    EXPECT_EQ(0u, VMMTestUsbProxyCount(vm()));
    EXPECT_EQ((std::vector<std::string>{"1 /dev/bus/usb/001/002 Could not find a USB device with address 'nowhere'"}),
              events.take());

    // A proxy the monitor refuses (the same device twice): E_FAIL, and the text as the event's error.
    ASSERT_EQ(S_OK, control()->OnUSBDeviceAttach(m_pDevice, nullptr, 0));
    // Drops the event of the successful attach, so the one line expected below can only be the
    // failure.
    events.take();
    EXPECT_EQ(E_FAIL, control()->OnUSBDeviceAttach(m_pDevice, nullptr, 0));
    std::vector<std::string> const lines = events.take();
    ASSERT_EQ(1u, lines.size());
    EXPECT_EQ(0u, lines[0].find("1 /dev/bus/usb/001/002 Failed to create a proxy device for the USB device. (Error: "))
        << lines[0];
    // The refused second attach must leave the first one in the list and not add an entry of its
    // own.
    EXPECT_EQ(1u, attachedCount());
}

TEST_F(UsbTest, DetachRacingTheServersDetach)
{
    DeviceSpec spec;
    runWithServer(spec);
    // Attached without a capture, so the list of server calls later starts with the detach.
    ASSERT_EQ(S_OK, control()->OnUSBDeviceAttach(m_pDevice, nullptr, 0));
    com::SafeIfaceArray<IUSBDevice> devices;
    ASSERT_EQ(S_OK, m_pConsole->get_USBDevices(devices.outParam()));
    com::Bstr bstrId;
    devices[0]->get_Id(bstrId.asOutParam());
    // Created after the attach, so the attach event is not among the lines.
    USBEvents events(m_pConsole);
    // While the console waits for the server, the server detaches the device itself.
    m_record.fnDetachUSBDevice = [this](BSTR aId, BOOL aDone) {
        HRESULT hrc = S_OK;
        // The first call, with aDone false, is the one the console waits in; that is where the
        // server's own detach slips in. The second call merely reports completion, and detaching
        // again there would look for a device that is gone.
        if (!aDone)
        {
            std::thread server([&] { hrc = control()->OnUSBDeviceDetach(aId, nullptr); });
            server.join();
        }
        return hrc;
    };
    ComPtr<IUSBDevice> pDetached;
    EXPECT_EQ(S_OK, m_pConsole->DetachUSBDevice(bstrId.raw(), pDetached.asOutParam()));
    EXPECT_TRUE(pDetached);
    std::string const strId = bstrText(bstrId);
    EXPECT_EQ((std::vector<std::string>{"Detach " + strId + " 0", "Detach " + strId + " 1"}), usbCalls());
    // Two paths lead to the detach but one event may come out of it: whichever path finds the
    // device already removed has to stay silent.
    EXPECT_EQ((std::vector<std::string>{"0 /dev/bus/usb/001/002 "}), events.take());
    EXPECT_EQ(0u, VMMTestUsbProxyCount(vm()));
}

TEST_F(UsbTest, AttachRefusedWithoutControllerOrVM)
{
    // Without OHCI: the power-up asks for no capture, the attach has no controller.
    m_record.settings.fOhci = FALSE;
    lockConsole();
    com::Bstr const bstrId("6F1A2B3C-0000-4000-8000-00000000000A");
    // The machine is not powered up yet, so the state check answers before a controller is looked
    // for.
    EXPECT_EQ(QUIL_E_INVALID_VM_STATE, m_pConsole->AttachUSBDevice(bstrId.raw()));
    EXPECT_EQ("Cannot attach a USB device to the machine which is not running or paused (machine state: PoweredOff)",
              lastErrorText());
    ASSERT_EQ(S_OK, powerUp());
    EXPECT_EQ(0, m_record.count("AutoCaptureUSBDevices"));
    EXPECT_EQ(QUIL_E_PDM_ERROR, m_pConsole->AttachUSBDevice(bstrId.raw()));
    EXPECT_EQ("The virtual machine does not have a USB controller", lastErrorText());
    // Both refusals come before the server is asked, so no capture is left behind that would have
    // to be undone.
    EXPECT_EQ(0, m_record.count("CaptureUSBDevice"));
}

TEST_F(UsbTest, AttachRefusedOnASavedMachine)
{
    // The saved state is put into the record before the session opens, and the machine is never
    // started, so the refusal has to name Saved and not PoweredOff.
    m_record.enmState = MachineState_Saved;
    m_record.settings.strStateFilePath = (m_dir / "Alpha.sav").string();
    lockConsole();
    EXPECT_EQ(QUIL_E_INVALID_VM_STATE,
              m_pConsole->AttachUSBDevice(com::Bstr("6F1A2B3C-0000-4000-8000-00000000000A").raw()));
    EXPECT_EQ("Cannot attach a USB device to the machine which is not running or paused (machine state: Saved)",
              lastErrorText());
}

// ---- Remote clients' device lists ----

/** A client's device list: descriptors of 25 bytes and their product text, then the end mark. */
class RemoteList
{
public:
    /** A descriptor; offNext 0 means "right behind this one", offText 0 "right behind the fixed part". */
    RemoteList &add(uint32_t id, const char *pszProduct, uint16_t offNext = 0, uint16_t offText = 0,
                    bool fTerminate = true)
    {
        // Each call appends one descriptor at the current end of the bytes, so the order of the
        // calls is the order in the list.
        size_t const iStart = m_ab.size();
        size_t const cbText = std::strlen(pszProduct) + (fTerminate ? 1 : 0);
        // For "One" this is 25 bytes of fixed part, 3 of text and 1 for the terminator, 29 in all.
        // Without the terminator it is 28, and the text then runs up to whatever is appended next
        // or to the end of the list.
        uint16_t const cbDesc = static_cast<uint16_t>(kcbRemoteUSBDescriptor + cbText);
        // The new bytes are zero, which covers the fields not written below and the text's
        // terminator. The pointer is taken after the resize, because growing the vector can move
        // its storage.
        m_ab.resize(iStart + cbDesc, 0);
        uint8_t *pb = &m_ab[iStart];
        // Offsets count from the start of this descriptor, not from the start of the list. A value
        // given by the test is written unchecked, so it can point past the end.
        put16(pb, offNext ? offNext : cbDesc);
        // The fields are written byte by byte, low byte first, so the fixture is the same on every
        // host: id 0x00010001 becomes 01 00 01 00.
        pb[2] = static_cast<uint8_t>(id);
        pb[3] = static_cast<uint8_t>(id >> 8);
        pb[4] = static_cast<uint8_t>(id >> 16);
        pb[5] = static_cast<uint8_t>(id >> 24);
        put16(pb + 6, 0x0200);
        // Just the low byte of the id goes into the vendor, so ids 1 and 65537 both give A001.
        // Their log lines then differ in the name alone, and the address has to keep them apart.
        put16(pb + 11, static_cast<uint16_t>(0xA000 + (id & 0xff)));
        put16(pb + 13, 0x0001);
        put16(pb + 19, offText ? offText : static_cast<uint16_t>(kcbRemoteUSBDescriptor));
        std::memcpy(pb + kcbRemoteUSBDescriptor, pszProduct, std::strlen(pszProduct));
        return *this;
    }
    /** Raw bytes (a descriptor cut short). */
    RemoteList &raw(std::vector<uint8_t> ab)
    {
        m_ab.insert(m_ab.end(), ab.begin(), ab.end());
        return *this;
    }
    RemoteList &end()
    {
        // The end mark is a next-offset of 0 in the place where another descriptor would begin.
        m_ab.push_back(0);
        m_ab.push_back(0);
        return *this;
    }
    std::vector<uint8_t> bytes() const { return m_ab; }

private:
    static void put16(uint8_t *pb, uint16_t u)
    {
        pb[0] = static_cast<uint8_t>(u);
        pb[1] = static_cast<uint8_t>(u >> 8);
    }
    std::vector<uint8_t> m_ab;
};

class RemoteUsbTest : public UsbTest
{
protected:
    /** One report of a client: the log lines it wrote, and the devices listed afterwards. */
    std::vector<std::string> report(uint32_t u32ClientId, std::vector<uint8_t> ab)
    {
        // The log is read before and after the call, and what was added belongs to this report.
        // This works as long as the log grows at its end and nobody else writes such lines
        // meanwhile.
        std::string const strBefore = releaseLog();
        consoleObj()->processRemoteUSBDevices(u32ClientId, ab.data(), static_cast<uint32_t>(ab.size()));
        std::string const strAfter = releaseLog();
        std::vector<std::string> lines;
        std::istringstream in(strAfter.substr(strBefore.size()));
        for (std::string strLine; std::getline(in, strLine);)
        {
            if (!strLine.empty() && strLine.back() == '\r')
                strLine.pop_back();
            // Keeps what follows the 12 characters of the prefix, which also drops any time stamp
            // before it. Other log lines are left out.
            if (auto const i = strLine.find("Remote USB: "); i != std::string::npos)
                lines.push_back(strLine.substr(i + 12));
        }
        return lines;
    }
    std::vector<std::string> listed()
    {
        com::SafeIfaceArray<IHostUSBDevice> devices;
        EXPECT_EQ(S_OK, m_pConsole->get_RemoteUSBDevices(devices.outParam()));
        std::vector<std::string> out;
        for (size_t i = 0; i < devices.size(); ++i)
        {
            com::Bstr bstrAddress;
            USBDeviceState enmState = USBDeviceState_NotSupported;
            devices[i]->get_Address(bstrAddress.asOutParam());
            devices[i]->get_State(&enmState);
            // The state is printed as its number, so a line reads like
            // "REMOTEUSB0x00000001&0x00000007 3".
            out.push_back(bstrText(bstrAddress) + " " + std::to_string(enmState));
        }
        return out;
    }
};

TEST_F(RemoteUsbTest, DeviceListsAsByteFixtures)
{
    runWithServer(DeviceSpec());
    // One call of the console with what it has to log and what has to be listed afterwards.
    struct Report
    {
        uint32_t u32Client;
        std::vector<uint8_t> ab;
        std::vector<std::string> log;
        std::vector<std::string> listed;
    };
    // The reports of a case run in order on the same console, so a later one is compared with the
    // devices the earlier ones left.
    struct Case
    {
        const char *pszName;
        std::vector<Report> reports;
    };
    auto const fnPlus = [](uint32_t id, const char *psz) {
        return com::Utf8StrFmt("++++ Vendor %04X. Product 0001. Name = [%s].", 0xA000 + (id & 0xff), psz);
    };
    auto const fnMinus = [](uint32_t id, const char *psz) {
        return com::Utf8StrFmt("---- Vendor %04X. Product 0001. Name = [%s].", 0xA000 + (id & 0xff), psz);
    };
    auto const fnAddr = [](uint32_t id, uint32_t client) {
        return std::string(com::Utf8StrFmt("REMOTEUSB0x%08X&0x%08X 3", id, client).c_str());
    };
    std::vector<uint8_t> const two = RemoteList().add(1, "One").add(2, "Two").end().bytes();
    // The broken lists show how far reading goes. A next-offset of 4000 keeps "One" and ends the
    // walk; a text offset of 900 drops that device, but "Two" is still read; 20 bytes are too few
    // for the 25 of a descriptor, so nothing is listed. In the last case client 1 with id 65536
    // and client 2 with id 0 both give 0x20000 if client * 65536 + id is the key, so the devices
    // must be compared by both values separately.
    std::vector<Case> const cases = {
        {"the same devices again",
         {{7, two, {fnPlus(1, "One").c_str(), fnPlus(2, "Two").c_str()}, {fnAddr(1, 7), fnAddr(2, 7)}},
          {7, two, {}, {fnAddr(1, 7), fnAddr(2, 7)}}}},
        {"one device less",
         {{7, two, {fnPlus(1, "One").c_str(), fnPlus(2, "Two").c_str()}, {fnAddr(1, 7), fnAddr(2, 7)}},
          {7, RemoteList().add(2, "Two").end().bytes(), {fnMinus(1, "One").c_str()}, {fnAddr(2, 7)}}}},
        {"a next-offset beyond the rest",
         {{7, RemoteList().add(1, "One", 4000).add(2, "Two").end().bytes(), {fnPlus(1, "One").c_str()},
           {fnAddr(1, 7)}}}},
        {"a descriptor cut short",
         {{7, RemoteList().raw({20, 0, 1, 0, 0, 0, 0, 2}).raw(std::vector<uint8_t>(12, 0)).bytes(), {}, {}}}},
        {"a text offset past the list",
         {{7, RemoteList().add(1, "One", 0, 900).add(2, "Two").end().bytes(), {fnPlus(2, "Two").c_str()},
           {fnAddr(2, 7)}}}},
        {"an unterminated text",
         {{7, RemoteList().add(1, "One").add(2, "Two", 0, 0, false).bytes(), {fnPlus(1, "One").c_str()},
           {fnAddr(1, 7)}}}},
        {"texts that overlap, the serial number starting inside a character of the product",
         {{7,
           RemoteList()
               .raw({29, 0, 3, 0, 0, 0, 0, 2, 0, 0, 0, 3, 0xA0, 1, 0, 0, 0, 0, 0, 25, 0, 27, 0, 0, 0, 'A', 0xC3, 0xA9, 0})
               .end()
               .bytes(),
           {fnPlus(3, "A??").c_str()},
           {fnAddr(3, 7)}}}},
        {"a text of characters beyond UTF-16",
         {{7,
           RemoteList()
               .raw({33, 0, 4, 0, 0, 0, 0, 2, 0, 0, 0, 4, 0xA0, 1, 0, 0, 0, 0, 0, 25, 0, 0, 0, 0, 0,
                     'B', 0xC3, 0xA9, 0xFD, 0x8F, 0x8F, 0x8F, 0x8F, 0x8F, 0})
               .end()
               .bytes(),
           {fnPlus(4, "B????????").c_str()},
           {fnAddr(4, 7)}}}},
        {"large ids of one client kept apart from small ones of another",
         {{2, RemoteList().add(0, "Zero").add(1, "One").end().bytes(),
           {fnPlus(0, "Zero").c_str(), fnPlus(1, "One").c_str()}, {fnAddr(0, 2), fnAddr(1, 2)}},
          {1, RemoteList().add(65536, "Big0").add(65537, "Big1").end().bytes(),
           {fnPlus(0, "Big0").c_str(), fnPlus(1, "Big1").c_str(), fnMinus(0, "Zero").c_str(), fnMinus(1, "One").c_str()},
           {fnAddr(65536, 1), fnAddr(65537, 1)}},
          {1, RemoteList().add(65536, "Big0").add(65537, "Big1").end().bytes(), {}, {fnAddr(65536, 1), fnAddr(65537, 1)}}}},
    };
    for (Case const &c : cases)
    {
        SCOPED_TRACE(c.pszName);
        for (Report const &r : c.reports)
        {
            // The report has to come first, since the list read next is its result.
            EXPECT_EQ(r.log, report(r.u32Client, r.ab));
            EXPECT_EQ(r.listed, listed());
        }
        // An empty list from a client that has no devices also removes those of the others: a
        // report replaces the whole list, whichever client sent it.
        report(99, RemoteList().end().bytes()); // clears the list for the next case
        EXPECT_EQ(0u, listed().size());
    }
    // No filter hook is set in this test, so the devices are listed without being captured and no
    // proxy is made.
    EXPECT_EQ(0, m_record.count("CaptureUSBDevice"));
    EXPECT_EQ(0u, VMMTestUsbProxyCount(vm()));
}

TEST_F(RemoteUsbTest, FilterMatchCapturesAndALaterListDetaches)
{
    runWithServer(DeviceSpec());
    // A backend whose devices open and close without a client.
    RemoteUSBBackendInterface backend{};
    // The handle is the bare number 1, which just has to be non-null. It points to nothing and
    // must not be dereferenced; the close callback ignores it for that reason. Callbacks not set
    // here stay null.
    backend.pfnOpen = [](void *, const char *, size_t, REMOTEUSBDEVICE **ppDevice) {
        *ppDevice = reinterpret_cast<REMOTEUSBDEVICE *>(uintptr_t(1));
        return VINF_SUCCESS;
    };
    backend.pfnClose = [](REMOTEUSBDEVICE *) {};
    ConsoleQRDPServer::setUSBBackendForTests(&backend);
    // Every device matches, which makes the console capture the reported device by itself, with no
    // AttachUSBDevice call.
    m_record.fnRunUSBDeviceFilters = [](IUSBDevice *, ULONG *pfMasked) {
        *pfMasked = 0;
        return TRUE;
    };
    USBEvents events(m_pConsole);
    // Id 0x10 gives vendor A010, the number expected in the log line when the device goes.
    report(5, RemoteList().add(0x10, "Pen").end().bytes());
    EXPECT_EQ((std::vector<std::string>{"REMOTEUSB0x00000010&0x00000005 5"}), listed()); // Captured
    EXPECT_EQ(1u, VMMTestUsbProxyCount(vm()));
    // The attached device holds one reference on the backend. It has to be back at 0 after the
    // detach, or the backend would be kept in use by a device that no longer exists.
    EXPECT_EQ(1, ConsoleQRDPServer::usbBackendRefsForTests());
    EXPECT_EQ((std::vector<std::string>{"1 REMOTEUSB0x00000010&0x00000005 "}), events.take());

    // The same client reports again without the pen. That alone must detach the proxy, release the
    // backend and send the event, all before the call returns, as the checks follow without
    // waiting.
    EXPECT_EQ((std::vector<std::string>{"---- Vendor A010. Product 0001. Name = [Pen]."}),
              report(5, RemoteList().end().bytes()));
    EXPECT_EQ(0u, VMMTestUsbProxyCount(vm()));
    EXPECT_EQ(0, ConsoleQRDPServer::usbBackendRefsForTests());
    EXPECT_EQ((std::vector<std::string>{"0 REMOTEUSB0x00000010&0x00000005 "}), events.take());
    EXPECT_EQ(0u, attachedCount());
}

} // namespace consoleusbtest
