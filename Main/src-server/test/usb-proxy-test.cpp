// The USB proxy service with its Linux back end over the simulated monitor: devices plugged by
// the test reach running machines (fake sessions) through their filters and the host's, go
// back when a machine lets go or dies, and leave when unplugged; the back end's own rules.
#include "registered-machine-fixture.h"
#include "wait-until.h"

#include <server/host/host.h>
#include <server/host/host-testhooks.h>
#include <server/root/quillstone.h>
#include <server/usb/host-usb-device.h>
#include <server/usb/usb-proxy-service-linux.h>

#include <ddu/usbsim.h>

#include <glue/auto-lock.h>
#include <glue/safearray.h>

#include <rt/err.h>
#include <rt/mem.h>
#include <rt/string.h>

#include <atomic>
#include <thread>
#include <utility>

namespace usbproxytest {

usbsim::Device stick(uint16_t idVendor = 0x80ee, uint8_t bPort = 1)
{
    usbsim::Device d;
    d.idVendor = idVendor;
    d.idProduct = 0x0030;
    d.bcdDevice = 0x0100;
    d.bPort = bPort;
    d.strManufacturer = "Maker";
    d.strProduct = "Stick";
    d.strSerialNumber = "S1";
    return d;
}

class UsbProxyTest : public RegisteredMachineTest
{
protected:
    void SetUp() override
    {
        usbsim::reset();
        host::testSetUSBProxyFactory(nullptr); // the USB library's back end
        RegisteredMachineTest::SetUp();
        registerNewMachine("usb");
        lockWrite(m_pMachine);
    }
    void TearDown() override
    {
        for (ComPtr<FakeSession> &p : m_otherSessions)
            p->UnlockMachine();
        m_otherSessions.clear();
        RegisteredMachineTest::TearDown();
        usbsim::reset();
    }

    static ComPtr<IInternalMachineControl> control(IMachine *pSM)
    {
        ComPtr<IInternalMachineControl> p;
        pSM->QueryInterface(IID_IInternalMachineControl, reinterpret_cast<void **>(p.asOutParam()));
        return p;
    }
    /** The session machine running, with an active filter for the vendor, its devices asked for. */
    void runWithFilter(IMachine *pSM, const char *pszVendor, ULONG fMaskedIfs)
    {
        ComPtr<IInternalMachineControl> pControl = control(pSM);
        ASSERT_EQ(pControl->UpdateState(MachineState_Starting), S_OK);
        ASSERT_EQ(pControl->UpdateState(MachineState_Running), S_OK);
        ComPtr<IUSBController> pController;
        ASSERT_EQ(pSM->get_USBController(pController.asOutParam()), S_OK);
        ASSERT_EQ(pController->put_Enabled(TRUE), S_OK);
        ComPtr<IUSBDeviceFilter> pFilter;
        ASSERT_EQ(pController->CreateDeviceFilter(com::Bstr("vendor").raw(), pFilter.asOutParam()), S_OK);
        ASSERT_EQ(pFilter->put_VendorId(com::Bstr(pszVendor).raw()), S_OK);
        ASSERT_EQ(pFilter->put_MaskedInterfaces(fMaskedIfs), S_OK);
        ASSERT_EQ(pFilter->put_Active(TRUE), S_OK);
        ASSERT_EQ(pController->InsertDeviceFilter(0, pFilter), S_OK) << lastErrorText();
        ASSERT_EQ(pControl->AutoCaptureUSBDevices(), S_OK) << lastErrorText();
    }
    /** A second registered machine, locked by a session of its own and running with a filter. */
    ComPtr<FakeSession> secondRunningMachine(const char *pszVendor)
    {
        ComPtr<IMachine> pMachine = createMachine("usb2");
        EXPECT_EQ(m_pRoot->RegisterMachine(pMachine), S_OK);
        ComPtr<FakeSession> pSession = FakeSession::create();
        EXPECT_EQ(pMachine->LockMachine(static_cast<ISession *>(pSession), LockType_Write), S_OK);
        m_otherSessions.push_back(pSession);
        ComPtr<IMachine> pSM;
        pSession->get_Machine(pSM.asOutParam());
        runWithFilter(pSM, pszVendor, 0);
        return pSession;
    }
    void addHostFilter(const char *pszVendor, USBDeviceFilterAction enmAction)
    {
        ComPtr<IHost> pHost;
        ASSERT_EQ(m_pRoot->get_Host(pHost.asOutParam()), S_OK);
        ComPtr<IHostUSBDeviceFilter> pFilter;
        ASSERT_EQ(pHost->CreateUSBDeviceFilter(com::Bstr("host").raw(), pFilter.asOutParam()), S_OK);
        ASSERT_EQ(pFilter->put_VendorId(com::Bstr(pszVendor).raw()), S_OK);
        ASSERT_EQ(pFilter->put_Action(enmAction), S_OK);
        ASSERT_EQ(pFilter->put_Active(TRUE), S_OK);
        ASSERT_EQ(pHost->InsertUSBDeviceFilter(0, pFilter), S_OK) << lastErrorText();
    }
    /** The host's devices as "<vendor> <State>", in list order. */
    std::vector<std::string> devices()
    {
        ComPtr<IHost> pHost;
        EXPECT_EQ(m_pRoot->get_Host(pHost.asOutParam()), S_OK);
        com::SafeIfaceArray<IHostUSBDevice> aDevices;
        EXPECT_EQ(pHost->get_USBDevices(aDevices.outParam()), S_OK) << lastErrorText();
        std::vector<std::string> aTexts;
        for (size_t i = 0; i < aDevices.size(); ++i)
        {
            USHORT uVendor = 0;
            USBDeviceState enmState = USBDeviceState_NotSupported;
            aDevices[i]->get_VendorId(&uVendor);
            aDevices[i]->get_State(&enmState);
            static const char *const s_apszStates[] = {"NotSupported", "Unavailable", "Busy", "Available", "Held",
                                                       "Captured"};
            char szVendor[8];
            snprintf(szVendor, sizeof(szVendor), "%04X", uVendor);
            aTexts.push_back(std::string(szVendor) + " " + s_apszStates[enmState]);
        }
        return aTexts;
    }
    bool devicesAre(const std::vector<std::string> &aExpected)
    {
        return waitUntil([&] { return devices() == aExpected; });
    }
    /** The first listed device's object. */
    ComObjPtr<HostUSBDevice> firstDevice()
    {
        ComPtr<IHostUSBDevice> p;
        ComPtr<IHost> pHost;
        m_pRoot->get_Host(pHost.asOutParam());
        com::SafeIfaceArray<IHostUSBDevice> aDevices;
        pHost->get_USBDevices(aDevices.outParam());
        return aDevices.size() ? ComObjPtr<HostUSBDevice>(dynamic_cast<HostUSBDevice *>(aDevices[0])) : nullptr;
    }
    std::string firstId()
    {
        ComObjPtr<HostUSBDevice> p = firstDevice();
        return p ? p->getId().toString().c_str() : "";
    }
    static bool usbCallsAre(FakeSession *pSession, const std::vector<std::string> &aExpected)
    {
        return waitUntil([&] { return pSession->usbCalls() == aExpected; });
    }

    std::vector<ComPtr<FakeSession>> m_otherSessions;
};

TEST_F(UsbProxyTest, AMatchingDeviceIsCapturedDetachedAndUnplugged)
{
    runWithFilter(m_pSM, "80EE", 5);
    usbsim::takeCalls();
    uint32_t const uHandle = usbsim::plug(stick());
    // Listed as plugged, then captured for the machine (a one-shot capture of the exact
    // device), attached once with the filter's masked interfaces.
    ASSERT_TRUE(devicesAre({"80EE Captured"})) << testing::PrintToString(devices());
    std::string const strId = firstId();
    ASSERT_TRUE(usbCallsAre(m_pSession, {"attach " + strId + " 5"}));
    ASSERT_TRUE(waitUntil([&] { return firstDevice()->getUnistate() == kHostUSBDeviceState_UsedByVM; }));
    EXPECT_NE(std::string::npos, usbsim::takeCalls().find("add 2 0 1 2 3 4 5 6 7 8 9 10\nrun\n"));

    // The machine lets go: announced, confirmed; the filters run again without it, so the
    // device goes back to the host.
    ComPtr<IInternalMachineControl> pControl = control(m_pSM);
    EXPECT_EQ(pControl->DetachUSBDevice(com::Bstr(strId.c_str()).raw(), FALSE), S_OK);
    EXPECT_EQ(kHostUSBDeviceState_DetachingFromVM, firstDevice()->getUnistate());
    EXPECT_EQ(pControl->DetachUSBDevice(com::Bstr(strId.c_str()).raw(), TRUE), S_OK);
    ASSERT_TRUE(devicesAre({"80EE Available"})) << testing::PrintToString(devices());
    EXPECT_NE(std::string::npos, usbsim::takeCalls().find("add 1 "));
    EXPECT_EQ(1u, m_pSession->usbCalls().size());

    // Asked for by id; then unplugged while attached: one detach notice, and gone.
    std::string const strNewId = firstId();
    EXPECT_EQ(pControl->CaptureUSBDevice(com::Bstr(strNewId.c_str()).raw()), S_OK) << lastErrorText();
    ASSERT_TRUE(usbCallsAre(m_pSession, {"attach " + strId + " 5", "attach " + strNewId + " 0"}));
    ComObjPtr<HostUSBDevice> pDevice = firstDevice();
    ASSERT_TRUE(waitUntil([&] { return pDevice->getUnistate() == kHostUSBDeviceState_UsedByVM; }));
    ASSERT_EQ(VINF_SUCCESS, usbsim::unplug(uHandle));
    ASSERT_TRUE(devicesAre({}));
    EXPECT_TRUE(usbCallsAre(m_pSession, {"attach " + strId + " 5", "attach " + strNewId + " 0", "detach " + strNewId}));
    // It leaves the list first and is uninitialised right after.
    USHORT u;
    EXPECT_TRUE(waitUntil([&] { return FAILED(pDevice->get_VendorId(&u)); })) << "uninitialised when it left the list";
}

TEST_F(UsbProxyTest, HostFiltersComeFirst)
{
    // Ignore: back to the host although the machine's filter matches.
    addHostFilter("80EE", USBDeviceFilterAction_Ignore);
    runWithFilter(m_pSM, "80EE", 0);
    usbsim::plug(stick(0x80ee, 1));
    // Hold: the machine still takes the device; a device nobody wants is held.
    addHostFilter("1234", USBDeviceFilterAction_Hold);
    usbsim::plug(stick(0x1234, 2));
    usbsim::plug(stick(0x5678, 3));
    ASSERT_TRUE(devicesAre({"1234 Held", "5678 Available", "80EE Available"})) << testing::PrintToString(devices());
    EXPECT_TRUE(m_pSession->usbCalls().empty());
    /* The list says "Held" while the hold is still under way; the second machine starts once
       the device is held (a machine that starts during the hold is not what this shows). */
    ASSERT_TRUE(waitUntil([&] { return firstDevice()->getUnistate() == kHostUSBDeviceState_HeldByProxy; }));

    ComPtr<FakeSession> pSecond = secondRunningMachine("1234");
    ASSERT_TRUE(devicesAre({"1234 Captured", "5678 Available", "80EE Available"}))
        << testing::PrintToString(devices());
    EXPECT_EQ(1u, pSecond->usbCalls().size());
}

TEST_F(UsbProxyTest, AMachineThatStartsDuringAHoldGetsTheDevice)
{
    addHostFilter("1234", USBDeviceFilterAction_Hold);
    usbsim::plug(stick(0x1234, 2));
    ASSERT_TRUE(devicesAre({"1234 Held"})) << testing::PrintToString(devices());
    // No wait for the hold to end: the machine starts while it may still be under way.
    ComPtr<FakeSession> pSecond = secondRunningMachine("1234");
    ASSERT_TRUE(devicesAre({"1234 Captured"})) << testing::PrintToString(devices());
    EXPECT_TRUE(waitUntil([&] { return pSecond->usbCalls().size() == 1; }));
}

TEST_F(UsbProxyTest, CapturesThatCannotHappen)
{
    ComPtr<IInternalMachineControl> pControl = control(m_pSM);
    ASSERT_EQ(pControl->UpdateState(MachineState_Starting), S_OK);
    ASSERT_EQ(pControl->UpdateState(MachineState_Running), S_OK);
    uint32_t const uHandle = usbsim::plug(stick());
    ASSERT_TRUE(devicesAre({"80EE Available"}));
    std::string const strId = firstId();

    // Held by another program: the capture fails and the device stays as it was.
    ASSERT_EQ(VINF_SUCCESS, usbsim::setHeldElsewhere(uHandle, true));
    EXPECT_EQ(pControl->CaptureUSBDevice(com::Bstr(strId.c_str()).raw()), E_FAIL);
    EXPECT_EQ(lastErrorText(), "USB device 'Maker Stick' with UUID {" + strId + "} is in use by someone else");
    EXPECT_EQ(kHostUSBDeviceState_Unused, firstDevice()->getUnistate());
    EXPECT_FALSE(firstDevice()->getMachine());
    EXPECT_EQ(0u, usbsim::filterCount()) << "the one-shot filter is gone again";

    const char *pszUnknown = "6fe0dbe5-ed85-446e-b556-901c4ce1930a";
    EXPECT_EQ(pControl->CaptureUSBDevice(com::Bstr(pszUnknown).raw()), E_INVALIDARG);
    EXPECT_EQ(lastErrorText(),
              std::string("The USB device with UUID {") + pszUnknown + "} is not currently attached to the host");
    EXPECT_EQ(pControl->DetachUSBDevice(com::Bstr(strId.c_str()).raw(), FALSE), E_INVALIDARG);
    EXPECT_EQ(lastErrorText(), "USB device 'Maker Stick' with UUID {" + strId
                                   + "} is busy (state 'Unused'). Please try again later");

    // Plugged and unplugged between two merges: never listed.
    usbsim::hangWaits(true);
    ASSERT_TRUE(waitUntil([] { return usbsim::hangingWaits() == 1; }));
    uint32_t const uBrief = usbsim::plug(stick(0x4242, 5));
    usbsim::unplug(uBrief);
    usbsim::hangWaits(false);
    usbsim::plug(stick(0x4343, 6));
    ASSERT_TRUE(devicesAre({"4343 Available", "80EE Available"}));
    EXPECT_EQ(0u, usbsim::timesListed(uBrief));
}

TEST_F(UsbProxyTest, ADeadSessionLeavesItsDevicesToTheNextTaker)
{
    runWithFilter(m_pSM, "80EE", 0);
    usbsim::plug(stick());
    ASSERT_TRUE(devicesAre({"80EE Captured"}));
    /* "Captured" is also what a device still on its way to the machine shows: the client dies
       once the machine has it (a death before that is the next test's). */
    ASSERT_TRUE(waitUntil([&] { return firstDevice()->getUnistate() == kHostUSBDeviceState_UsedByVM; }));
    ComPtr<FakeSession> pSecond = secondRunningMachine("80EE");
    EXPECT_TRUE(pSecond->usbCalls().empty()) << "the device is in use";

    m_pSession->dropIpcHolder(); // the client dies
    ASSERT_TRUE(waitUntil([&] { return pSecond->usbCalls().size() == 1; }));
    EXPECT_TRUE(devicesAre({"80EE Captured"}));
    EXPECT_EQ(1u, m_pSession->usbCalls().size());
    m_pSM.setNull();
    m_pSession.setNull();
}

/* A client that dies while its machine's device is still on the way to it: the session's end
   finds the device in the middle of the hand-over and leaves it; once the hand-over is over the
   device goes to the next taker, not held for the dead machine. */
TEST_F(UsbProxyTest, ADeviceOnItsWayToAMachineWhoseClientDiesGoesToTheNextTaker)
{
    ComPtr<IInternalMachineControl> pControl = control(m_pSM);
    ASSERT_EQ(pControl->UpdateState(MachineState_Starting), S_OK);
    ASSERT_EQ(pControl->UpdateState(MachineState_Running), S_OK);
    usbsim::plug(stick());
    ASSERT_TRUE(devicesAre({"80EE Available"}));
    // The capture waits for the proxy's next look at the devices, which waits for the test.
    usbsim::hangWaits(true);
    ASSERT_TRUE(waitUntil([] { return usbsim::hangingWaits() == 1; }));
    ASSERT_EQ(pControl->CaptureUSBDevice(com::Bstr(firstId().c_str()).raw()), S_OK) << lastErrorText();
    ASSERT_EQ(kHostUSBDeviceState_Capturing, firstDevice()->getUnistate());
    ComPtr<FakeSession> pSecond = secondRunningMachine("80EE");
    EXPECT_TRUE(pSecond->usbCalls().empty()) << "the device is on its way to the first machine";

    m_pSession->dropIpcHolder(); // the client dies
    ASSERT_TRUE(waitUntil([&] { return sessionState() == SessionState_Unlocked; }));
    usbsim::hangWaits(false);
    ASSERT_TRUE(waitUntil([&] { return pSecond->usbCalls().size() == 1; }));
    EXPECT_TRUE(devicesAre({"80EE Captured"}));
    EXPECT_TRUE(m_pSession->usbCalls().empty()) << "an ended session is told nothing";
    m_pSM.setNull();
    m_pSession.setNull();
}

TEST_F(UsbProxyTest, RefusedAttachLeavesTheDeviceHeld)
{
    m_pSession->failCall("OnUSBDeviceAttach", E_UNEXPECTED);
    runWithFilter(m_pSM, "80EE", 0);
    usbsim::plug(stick());
    ASSERT_TRUE(devicesAre({"80EE Held"})) << testing::PrintToString(devices());
    EXPECT_EQ(1u, m_pSession->usbCalls().size());
    EXPECT_FALSE(firstDevice()->getMachine());
}

TEST_F(UsbProxyTest, AnAttachWhoseDeviceLeftMeanwhileTouchesNothing)
{
    addHostFilter("80EE", USBDeviceFilterAction_Hold);
    uint32_t const uHandle = usbsim::plug(stick());
    ASSERT_TRUE(devicesAre({"80EE Held"}));
    ComPtr<IInternalMachineControl> pControl = control(m_pSM);
    ASSERT_EQ(pControl->UpdateState(MachineState_Starting), S_OK);
    ASSERT_EQ(pControl->UpdateState(MachineState_Running), S_OK);
    ComObjPtr<HostUSBDevice> pDevice = firstDevice();
    // "Held" is also what a device still being captured for the hold shows.
    ASSERT_TRUE(waitUntil([&] { return pDevice->getUnistate() == kHostUSBDeviceState_HeldByProxy; }));
    // While the machine attaches it, the device is unplugged and leaves the list.
    m_pSession->duringUsbAttach([&] {
        usbsim::unplug(uHandle);
        EXPECT_TRUE(devicesAre({}));
    });
    EXPECT_EQ(pControl->CaptureUSBDevice(com::Bstr(pDevice->getId().toString()).raw()), E_UNEXPECTED);
    EXPECT_EQ(QuillstoneBase::NotReady, pDevice->getObjectState());
    EXPECT_EQ(nullptr, pDevice->getUsbData());
    EXPECT_EQ(1u, m_pSession->usbCalls().size()) << "no detach notice for a device never attached";
}

// ---- The back end ----

class UsbBackEndTest : public RegisteredMachineTest
{
protected:
    void SetUp() override
    {
        usbsim::reset();
        host::testSetUSBProxyFactory(nullptr);
        RegisteredMachineTest::SetUp();
    }
    void TearDown() override
    {
        RegisteredMachineTest::TearDown();
        usbsim::reset();
    }
};

/** The service's protected parts, for the tests. */
class TestableProxy : public USBProxyServiceLinux
{
public:
    using USBProxyServiceLinux::USBProxyServiceLinux;
    using USBProxyService::mcMsStopWait;
    using USBProxyService::stopThread;
};

TEST_F(UsbBackEndTest, FiltersAndOneShots)
{
    TestableProxy proxy(m_pRoot->host());
    ASSERT_EQ(S_OK, proxy.init());
    usbsim::takeCalls();
    EXPECT_EQ(nullptr, proxy.insertFilter(nullptr));
    proxy.removeFilter(nullptr);
    EXPECT_EQ("", usbsim::takeCalls()) << "no library call";

    // A device without strings: a capture filter of its numbers only. The run fails: the
    // filter is removed before the failure returns.
    ComObjPtr<HostUSBDevice> pDevice;
    pDevice.createObject();
    auto *pRec = static_cast<USBDEVICERECORD *>(RTMemAllocZ(sizeof(USBDEVICERECORD)));
    pRec->pszAddress = RTStrDup("a");
    pRec->pszAltAddress = RTStrDup("b");
    pRec->enmState = USBDEVICESTATE_UNUSED;
    ASSERT_EQ(S_OK, pDevice->init(pRec, &proxy));
    usbsim::failRunFilters(VERR_ACCESS_DENIED);
    EXPECT_EQ(VERR_ACCESS_DENIED, proxy.startCapture(pDevice));
    EXPECT_EQ("add 2 0 1 2 3 4 5 6 7\nrun\nremove\n", usbsim::takeCalls());
    EXPECT_EQ(0u, usbsim::filterCount());
    usbsim::refuseFilters(true);
    EXPECT_EQ(VERR_GENERAL_FAILURE, proxy.startRelease(pDevice));
    EXPECT_EQ("add 1 0 1 2 3 4 5 6 7\n", usbsim::takeCalls());
    pDevice->uninit();
}

/** A service whose back end hands out the chain a test made. */
class ChainProxy : public USBProxyService
{
public:
    using USBProxyService::USBProxyService;
    using USBProxyService::pollDevices;
    USBDEVICERECORD *pChain = nullptr;

protected:
    USBDEVICERECORD *fetchDevices() override { return std::exchange(pChain, nullptr); }
};

TEST_F(UsbBackEndTest, ARecordThatInitRefusesIsFreedAndNotListed)
{
    ChainProxy proxy(m_pRoot->host());
    USBDEVICERECORD *apRecs[2];
    for (USBDEVICERECORD *&pRec : apRecs)
    {
        pRec = static_cast<USBDEVICERECORD *>(RTMemAllocZ(sizeof(USBDEVICERECORD)));
        pRec->pszAddress = RTStrDup("a");
        pRec->pszAltAddress = RTStrDup("b");
    }
    apRecs[0]->enmState = USBDEVICESTATE_USED_BY_GUEST; // refused
    apRecs[0]->idVendor = 1;
    apRecs[1]->enmState = USBDEVICESTATE_USED_BY_HOST;
    apRecs[1]->idVendor = 2;
    apRecs[0]->pNext = apRecs[1];
    apRecs[1]->pPrev = apRecs[0];
    proxy.pChain = apRecs[0];
    proxy.pollDevices();
    util::AutoWriteLock hostLock(m_pRoot->host());
    com::SafeIfaceArray<IHostUSBDevice> aDevices;
    ASSERT_EQ(S_OK, proxy.getDeviceArray(aDevices.outParam()));
    ASSERT_EQ(1u, aDevices.size());
    USHORT uVendor = 0;
    aDevices[0]->get_VendorId(&uVendor);
    EXPECT_EQ(2, uVendor);
}

TEST_F(UsbBackEndTest, ALibraryThatFailsLeavesNoThread)
{
    closeRoot();
    usbsim::failInit(VERR_ACCESS_DENIED);
    ASSERT_EQ(openRoot(), S_OK) << "the host starts without USB";
    USBProxyService *pProxy = m_pRoot->host()->usbProxyService();
    ASSERT_TRUE(pProxy);
    EXPECT_FALSE(pProxy->isRunning());
    EXPECT_EQ(VERR_ACCESS_DENIED, pProxy->lastError());
    ComPtr<IHost> pHost;
    ASSERT_EQ(m_pRoot->get_Host(pHost.asOutParam()), S_OK);
    com::SafeIfaceArray<IHostUSBDevice> aDevices;
    EXPECT_EQ(pHost->get_USBDevices(aDevices.outParam()), E_FAIL);
    EXPECT_EQ(lastErrorText(), "Could not load the Host USB Proxy service: VERR_ACCESS_DENIED");
}

TEST_F(UsbBackEndTest, AStopThatTimesOutKeepsTheThread)
{
    auto pProxy = std::make_unique<TestableProxy>(m_pRoot->host());
    ASSERT_EQ(S_OK, pProxy->init());
    ASSERT_TRUE(pProxy->isRunning());
    usbsim::hangWaits(true);
    ASSERT_TRUE(waitUntil([] { return usbsim::hangingWaits() == 2; })) << "the host's thread and this one";
    pProxy->mcMsStopWait = 50;
    EXPECT_EQ(VERR_TIMEOUT, pProxy->stopThread());
    EXPECT_TRUE(pProxy->isRunning());
    EXPECT_EQ(VERR_TIMEOUT, pProxy->lastError());
    usbsim::hangWaits(false);
    pProxy->mcMsStopWait = 60000;   // the thread may take a while to run on a busy machine
    EXPECT_EQ(VINF_SUCCESS, pProxy->stopThread());
    EXPECT_FALSE(pProxy->isRunning());
}

// ---- Threads: merges against API calls while devices come and go ----

TEST_F(UsbProxyTest, ThreadsMergeWhileClientsAskAndDevicesComeAndGo)
{
    runWithFilter(m_pSM, "80EE", 0);
    std::atomic<bool> fStop{false};
    std::thread plugger([&] {
        for (int i = 0; i < 40 && !fStop; i++)
        {
            uint32_t const uHandle = usbsim::plug(stick(i % 2 ? 0x80ee : 0x1234, static_cast<uint8_t>(1 + i % 4)));
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            usbsim::unplug(uHandle);
        }
    });
    ComPtr<IInternalMachineControl> pControl = control(m_pSM);
    for (int i = 0; i < 40; i++)
    {
        devices();
        if (ComObjPtr<HostUSBDevice> p = firstDevice())
        {
            com::Bstr const bstrId(p->getId().toString());
            pControl->CaptureUSBDevice(bstrId.raw());
            pControl->DetachUSBDevice(bstrId.raw(), FALSE);
            pControl->DetachUSBDevice(bstrId.raw(), TRUE);
        }
        pControl->AutoCaptureUSBDevices();
    }
    fStop = true;
    plugger.join();
    // Every device left, except one caught between vanishing for a capture or release and
    // coming back: that transition waits for it without a time limit.
    EXPECT_TRUE(waitUntil([&] {
        ComPtr<IHost> pHost;
        m_pRoot->get_Host(pHost.asOutParam());
        com::SafeIfaceArray<IHostUSBDevice> aDevices;
        pHost->get_USBDevices(aDevices.outParam());
        for (size_t i = 0; i < aDevices.size(); ++i)
        {
            auto *pDevice = dynamic_cast<HostUSBDevice *>(aDevices[i]);
            util::AutoReadLock devLock(pDevice);
            if (pDevice->getUnistateSubState() != kHostUSBDeviceSubState_Attach)
                return false;
        }
        return true;
    })) << testing::PrintToString(devices());
}

} // namespace usbproxytest
