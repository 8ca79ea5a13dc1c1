// The monitor through its real interfaces: user processes sending control requests, the hub
// enumerating devices through the hooked dispatch entry, and the capture-driver stand-in.
#include "usbmon-fixture.h"

#include <rt/err.h>

#include <nt/ob.h>
#include <nt/rtl.h>

#include <cstring>

TEST_F(UsbMon, OneShotCaptureFilterDivertsThePresentDeviceOnce)
{
    usbsim::Device &mouse = NewDevice(Mouse(), 1);     // present before the first client
    EXPECT_EQ(mouse.Identity().DeviceId, u"USB\\VID_046D&PID_C52B");
    Client &owner = NewClient();
    Client &other = NewClient();

    USBSUP_VERSION version{};
    ULONG cb = 0;
    EXPECT_EQ(Ioctl(owner, SUPUSBFLT_IOCTL_GET_VERSION, nullptr, 0, &version, sizeof(version), &cb), STATUS_SUCCESS);
    EXPECT_EQ(cb, 8u);
    EXPECT_EQ(version.u32Major, 5u);
    EXPECT_EQ(version.u32Minor, 0u);

    auto [uFltId, rcAdd] = AddFilter(owner, UsbMonFilter(USBFILTER_TYPE_ONESHOT_CAPTURE, kidMouseVendor, kidMouseProduct));
    EXPECT_NE(uFltId, 0u);
    EXPECT_EQ(rcAdd, VINF_SUCCESS);
    ntsim::TakeDbgPrint();
    EXPECT_EQ(RunFilters(owner), STATUS_SUCCESS);

    // One cycle, and the device came back with the suite's identity.
    EXPECT_EQ(mouse.PortCycles(), 1u);
    ntsim::PnpIdentity const id = mouse.Identity();
    EXPECT_EQ(id.DeviceId, UsbMonDivertedDeviceId());
    EXPECT_EQ(id.HardwareIds, UsbMonDivertedHardwareIds());
    EXPECT_EQ(id.CompatibleIds, (std::vector<std::u16string>{u"USB\\Class_ff&SubClass_00&Prot_00",
                                                             u"USB\\Class_ff&SubClass_00", u"USB\\Class_ff"}));
    EXPECT_EQ(id.Description, u"Quillstone USB");
    EXPECT_EQ(id.InstanceId, u"S1");                   // not rewritten
    EXPECT_EQ(id.acbBlocks[0], 44u);
    EXPECT_EQ(id.acbBlocks[1], 110u);
    EXPECT_EQ(id.acbBlocks[2], 146u);
    EXPECT_EQ(id.acbBlocks[4], 30u);
    std::string const trace = ntsim::TakeDbgPrint();
    EXPECT_TRUE(Contains(trace, "SUPUSBFLT_IOCTL_RUN_FILTERS \n==QuilUsbFltFilterCheck\n")) << trace;
    EXPECT_TRUE(Contains(trace, "IoGetDeviceObjectPointer for \\Device\\USBPDO-0 returned ")) << trace;
    EXPECT_TRUE(Contains(trace, "quilUsbFltDevPopulate: strings: 'Maker':'Gadget':'S1' (lang ID 409)\n")) << trace;
    EXPECT_TRUE(Contains(trace, "DeviceTextDescription Gadget\nNEW szDeviceTextDescription Quillstone USB\n")) << trace;
    EXPECT_TRUE(Contains(trace, "BusQueryInstanceID S1\n")) << trace;
    EXPECT_TRUE(Contains(trace, "QUILUSBIDC_INTERNAL_IOCTL_PROXY_STARTUP\n")) << trace;

    // The capture driver was loaded for it; its start-up holds the device for the owner only.
    std::vector<usbmonstub::StartUp> const startUps = usbmonstub::StartUps();
    ASSERT_EQ(startUps.size(), 1u);
    EXPECT_EQ(startUps[0].pPdo, mouse.Pdo());
    ASSERT_NE(startUps[0].uDevId, 0u);
    uint32_t uState;
    EXPECT_EQ(DeviceState(owner, startUps[0].uDevId, &uState), STATUS_SUCCESS);
    EXPECT_EQ(uState, USBMON_STATE_HELD_BY_PROXY);
    EXPECT_EQ(DeviceState(other, startUps[0].uDevId, &uState), STATUS_SUCCESS);
    EXPECT_EQ(uState, USBMON_STATE_USED_BY_HOST);

    // The filter was used up: a second identical device keeps its own identity.
    EXPECT_EQ(RemoveFilter(owner, uFltId), VERR_FILE_NOT_FOUND);
    usbsim::Device &twin = NewDevice(Mouse(), 2);
    EXPECT_EQ(twin.Identity().HardwareIds.at(0), UsbMonOwnHardwareId(kidMouseVendor, kidMouseProduct, kbcdMouse));
    EXPECT_EQ(twin.Identity().Description, u"Gadget");
    EXPECT_EQ(twin.PortCycles(), 0u);
    EXPECT_EQ(usbmonstub::StartUps().size(), 1u);
}

TEST_F(UsbMon, RequestSizesAreExact)
{
    Client &client = NewClient();
    struct
    {
        ULONG uCode;
        ULONG cbIn;
        ULONG cbOut;
    } const aCases[] = {
        {SUPUSBFLT_IOCTL_ADD_FILTER, 311, 12},
        {SUPUSBFLT_IOCTL_ADD_FILTER, 313, 12},
        {SUPUSBFLT_IOCTL_ADD_FILTER, 312, 11},
        {SUPUSBFLT_IOCTL_ADD_FILTER, 312, 13},
        {SUPUSBFLT_IOCTL_ADD_FILTER, 312, 0},
        {SUPUSBFLT_IOCTL_GET_VERSION, 1, 8},
        {SUPUSBFLT_IOCTL_GET_VERSION, 0, 7},
        {SUPUSBFLT_IOCTL_REMOVE_FILTER, 7, 4},
        {SUPUSBFLT_IOCTL_REMOVE_FILTER, 8, 8},
        {SUPUSBFLT_IOCTL_RUN_FILTERS, 1, 0},
        {SUPUSBFLT_IOCTL_SET_NOTIFY_EVENT, 8, 4},
        {SUPUSBFLT_IOCTL_SET_NOTIFY_EVENT, 4, 8},
        {SUPUSBFLT_IOCTL_GET_DEVICE_STATE, 8, 3},
        {SUPUSBFLT_IOCTL_GET_DEVICE_STATE, 9, 4},
        {0x229850, 0, 0},                  // no such code
    };
    USBFILTERRECORD const filter = UsbMonFilter(USBFILTER_TYPE_CAPTURE, 1, 2);
    for (auto const &c : aCases)
    {
        uint8_t abIn[400] = {}, abOut[400] = {};
        memcpy(abIn, &filter, sizeof(filter));
        ULONG cb = 99;
        EXPECT_EQ(Ioctl(client, c.uCode, abIn, c.cbIn, abOut, c.cbOut, &cb), STATUS_INVALID_PARAMETER)
            << std::hex << c.uCode << std::dec << " " << c.cbIn << "/" << c.cbOut;
        EXPECT_EQ(cb, 0u);
    }
    // No filter got as far as the filter manager.
    EXPECT_FALSE(Contains(ntsim::TakeDbgPrint(), "QuilUsbFltAdd"));
}

TEST_F(UsbMon, FilterManagerStatusesTravelInTheOutput)
{
    Client &client = NewClient();
    // Records the filter library refuses: the request succeeds, the id is 0, the status is the check's.
    USBFILTERRECORD badMagic = UsbMonFilter(USBFILTER_TYPE_CAPTURE, 1, 2);
    badMagic.magic = USBFILTER_MAGIC_DEAD;
    USBFILTERRECORD badType = UsbMonFilter(USBFILTER_TYPE_CAPTURE, 1, 2);
    badType.type = 5;
    EXPECT_EQ(AddFilter(client, badMagic), (std::pair<uint64_t, int32_t>{0, VERR_INVALID_MAGIC}));
    EXPECT_EQ(AddFilter(client, badType), (std::pair<uint64_t, int32_t>{0, VERR_INVALID_PARAMETER}));
    EXPECT_TRUE(Contains(ntsim::TakeDbgPrint(), "QuilUsbFltAdd: <null> <null> <null>\n"));

    // Removal with no output removes and answers nothing; a second removal finds nothing.
    auto [uId, rc] = AddFilter(client, UsbMonFilter(USBFILTER_TYPE_CAPTURE, 1, 2));
    ASSERT_EQ(rc, VINF_SUCCESS);
    ULONG cb = 99;
    EXPECT_EQ(Ioctl(client, SUPUSBFLT_IOCTL_REMOVE_FILTER, &uId, sizeof(uId), nullptr, 0, &cb), STATUS_SUCCESS);
    EXPECT_EQ(cb, 0u);
    EXPECT_TRUE(Contains(ntsim::TakeDbgPrint(), "SUPUSBFLT_IOCTL_REMOVE_FILTER "));
    EXPECT_EQ(RemoveFilter(client, uId), VERR_FILE_NOT_FOUND);
    // Another client's filter is not this one's to remove.
    Client &other = NewClient();
    auto [uOtherId, rcOther] = AddFilter(other, UsbMonFilter(USBFILTER_TYPE_IGNORE, 1, 2));
    ASSERT_EQ(rcOther, VINF_SUCCESS);
    EXPECT_EQ(RemoveFilter(client, uOtherId), VERR_FILE_NOT_FOUND);
    EXPECT_EQ(RemoveFilter(other, uOtherId), VINF_SUCCESS);

    // A device id the monitor does not know.
    uint32_t uState;
    EXPECT_EQ(DeviceState(client, 0x1234, &uState), STATUS_INVALID_PARAMETER);
}

TEST_F(UsbMon, NotifyEventFollowsArrivalCaptureAndRemoval)
{
    Client &client = NewClient();
    PKEVENT pEvent = SetNotifyEvent(client);
    ObReferenceObject(pEvent);                         // kept for reading after the client closes

    // A handle that is no event: the failure is written, the event in place stays.
    USBSUP_SET_NOTIFY_EVENT io;
    io.hEvent = reinterpret_cast<uintptr_t>(client.hMon);
    ULONG cb = 0;
    EXPECT_EQ(Ioctl(client, SUPUSBFLT_IOCTL_SET_NOTIFY_EVENT, &io, sizeof(io), &io, sizeof(io), &cb), STATUS_SUCCESS);
    EXPECT_EQ(cb, 8u);
    EXPECT_EQ(io.rc, STATUS_OBJECT_TYPE_MISMATCH);

    usbsim::Device &mouse = NewDevice(Mouse(), 1);
    EXPECT_EQ(KeReadStateEvent(pEvent), 1) << "arrival";
    KeClearEvent(pEvent);

    // The capture driver's start-up and tear-down (played by hand: no filter diverted it).
    uint64_t uSlot = reinterpret_cast<uintptr_t>(mouse.Pdo());
    ASSERT_EQ(KernelCall(QUILUSBIDC_INTERNAL_IOCTL_PROXY_STARTUP, &uSlot), STATUS_SUCCESS);
    ASSERT_NE(uSlot, 0u);
    EXPECT_EQ(KeReadStateEvent(pEvent), 1) << "start-up";
    KeClearEvent(pEvent);
    uint32_t uState;
    EXPECT_EQ(DeviceState(client, uSlot, &uState), STATUS_SUCCESS);
    EXPECT_EQ(uState, USBMON_STATE_USED_BY_HOST);      // captured, but not for this client
    ntsim::TakeDbgPrint();
    EXPECT_EQ(KernelCall(QUILUSBIDC_INTERNAL_IOCTL_PROXY_TEARDOWN, &uSlot), STATUS_SUCCESS);
    EXPECT_EQ(KeReadStateEvent(pEvent), 1) << "tear-down";
    EXPECT_TRUE(Contains(ntsim::TakeDbgPrint(), "The proxy notified progy stop for the captured device 0x"));
    KeClearEvent(pEvent);

    EXPECT_EQ(mouse.Unplug(), STATUS_SUCCESS);
    EXPECT_EQ(KeReadStateEvent(pEvent), 1) << "removal";
    KeClearEvent(pEvent);

    // Closing the client signals its event one last time and lets it go.
    m_Clients.clear();
    EXPECT_EQ(KeReadStateEvent(pEvent), 1) << "close";
    ObDereferenceObject(pEvent);
}

TEST_F(UsbMon, NotifyEventCanBeCleared)
{
    Client &client = NewClient();
    PKEVENT pEvent = SetNotifyEvent(client);
    USBSUP_SET_NOTIFY_EVENT io;
    io.hEvent = 0;
    EXPECT_EQ(Ioctl(client, SUPUSBFLT_IOCTL_SET_NOTIFY_EVENT, &io, sizeof(io), &io, sizeof(io)), STATUS_SUCCESS);
    EXPECT_EQ(io.rc, STATUS_SUCCESS);
    NewDevice(Mouse(), 1);
    EXPECT_EQ(KeReadStateEvent(pEvent), 0);            // only the process's handle still holds it
}

TEST_F(UsbMon, KernelToKernelCodes)
{
    uint64_t uSlot = 77;
    EXPECT_EQ(KernelCall(QUILUSBIDC_INTERNAL_IOCTL_GET_VERSION, &uSlot), STATUS_SUCCESS);
    EXPECT_EQ(uSlot, 1u);
    // A device the monitor has no record of: id 0; tear-down of id 0 does nothing.
    usbsim::Device &mouse = NewDevice(Mouse(), 1);     // before any client: not recorded
    uSlot = reinterpret_cast<uintptr_t>(mouse.Pdo());
    EXPECT_EQ(KernelCall(QUILUSBIDC_INTERNAL_IOCTL_PROXY_STARTUP, &uSlot), STATUS_SUCCESS);
    EXPECT_EQ(uSlot, 0u);
    EXPECT_EQ(KernelCall(QUILUSBIDC_INTERNAL_IOCTL_PROXY_TEARDOWN, &uSlot), STATUS_SUCCESS);
    EXPECT_EQ(KernelCall(QUILUSBIDC_INTERNAL_IOCTL_GET_VERSION, nullptr), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(KernelCall(0x22986F, &uSlot), STATUS_INVALID_PARAMETER);
    std::string const trace = ntsim::TakeDbgPrint();
    EXPECT_TRUE(Contains(trace, "QUILUSBIDC_INTERNAL_IOCTL_GET_VERSION\n")) << trace;
    EXPECT_TRUE(Contains(trace, "QUILUSBIDC_INTERNAL_IOCTL_PROXY_TEARDOWN\n")) << trace;
}

TEST_F(UsbMon, OpensAreChecked)
{
    auto stranger = ntsim::CreateProcess();
    auto admin = ntsim::CreateProcess();
    admin->SetAdministrator(true);
    HANDLE h;
    EXPECT_EQ(stranger->Open(u"\\\\.\\QuilUSBMon", &h), STATUS_ACCESS_DENIED);
    EXPECT_FALSE(Contains(ntsim::TakeDbgPrint(), "QuilUSBMonCreate"));
    EXPECT_EQ(admin->Open(u"\\\\.\\QuilUSBMon", &h, FILE_DIRECTORY_FILE), STATUS_NOT_A_DIRECTORY);
    EXPECT_EQ(admin->Open(u"\\\\.\\QuilUSBMon", &h), STATUS_SUCCESS);
    EXPECT_TRUE(Contains(ntsim::TakeDbgPrint(), "QuilUSBMonCreate\n"));
    admin->End();
}

TEST_F(UsbMon, FirstOpenWithoutAHubFailsAndCountsNothing)
{
    m_pHub.reset();                                    // no hub driver at all
    auto member = ntsim::CreateProcess();
    member->JoinGroup(QUILUSBMON_USERS_GROUP);
    HANDLE h;
    EXPECT_EQ(member->Open(u"\\\\.\\QuilUSBMon", &h), STATUS_UNSUCCESSFUL);
    EXPECT_TRUE(Contains(ntsim::TakeDbgPrint(), "Search USB hub\n"));

    // The count went back to 0: the next open is a first open again and hooks the hub.
    m_pHub = std::make_unique<usbsim::RootHub>();
    PDRIVER_OBJECT pHubDrvObj = m_pHub->Pdo()->DriverObject;
    PDRIVER_DISPATCH const pfnHub = pHubDrvObj->MajorFunction[IRP_MJ_PNP];
    ASSERT_EQ(member->Open(u"\\\\.\\QuilUSBMon", &h), STATUS_SUCCESS);
    EXPECT_TRUE(Contains(ntsim::TakeDbgPrint(), "pnp handler "));
    EXPECT_NE(pHubDrvObj->MajorFunction[IRP_MJ_PNP], pfnHub);
    member->End();
    EXPECT_EQ(pHubDrvObj->MajorFunction[IRP_MJ_PNP], pfnHub);
}

TEST_F(UsbMon, BlackListedDeviceIsNeitherRecordedNorDiverted)
{
    Client &client = NewClient();
    USBFILTERRECORD everything;
    USBFilterInit(&everything, USBFILTER_TYPE_CAPTURE);
    ASSERT_EQ(AddFilter(client, everything).second, VINF_SUCCESS);
    ntsim::TakeDbgPrint();
    usbsim::Device &listed = NewDevice(UsbMonDevice(0x05AC, 0x921C, 0x0115), 1);
    EXPECT_EQ(listed.Identity().HardwareIds.at(0), UsbMonOwnHardwareId(0x05AC, 0x921C, 0x0115));
    EXPECT_TRUE(Contains(ntsim::TakeDbgPrint(),
                         "quilUsbFltDevPopulate: found a known black list device, vid(0x5ac), pid(0x921c), rev(0x115)\n"));
    EXPECT_EQ(listed.Urbs().size(), 2u);               // the device descriptor, for each id query
    uint64_t uSlot = reinterpret_cast<uintptr_t>(listed.Pdo());
    EXPECT_EQ(KernelCall(QUILUSBIDC_INTERNAL_IOCTL_PROXY_STARTUP, &uSlot), STATUS_SUCCESS);
    EXPECT_EQ(uSlot, 0u);                              // no record

    // The same filter takes any other device.
    usbsim::Device &mouse = NewDevice(Mouse(), 2);
    EXPECT_EQ(mouse.Identity().DeviceId, UsbMonDivertedDeviceId());
}

TEST_F(UsbMon, FilterOnBusAndPortStillMatches)
{
    Client &client = NewClient();
    USBFILTERRECORD filter = UsbMonFilter(USBFILTER_TYPE_CAPTURE, kidMouseVendor, kidMouseProduct);
    USBFilterSetNumExact(&filter, USBFILTER_FIELD_BUS, 3, true);
    USBFilterSetNumExact(&filter, USBFILTER_FIELD_PORT, 7, true);
    ASSERT_EQ(AddFilter(client, filter).second, VINF_SUCCESS);
    usbsim::Device &mouse = NewDevice(Mouse(), 1);
    EXPECT_EQ(mouse.Identity().DeviceId, UsbMonDivertedDeviceId());
    EXPECT_EQ(usbmonstub::StartUps().size(), 1u);
}

TEST_F(UsbMon, ClosingTheOwnerReplugsItsDevice)
{
    for (bool const fOtherFilter : {false, true})
    {
        SCOPED_TRACE(fOtherFilter ? "another client's filter" : "no other filter");
        Client &owner = NewClient();
        Client &other = NewClient();
        usbsim::Device &mouse = NewDevice(Mouse(), 1);
        ASSERT_EQ(AddFilter(owner, UsbMonFilter(USBFILTER_TYPE_CAPTURE, kidMouseVendor, kidMouseProduct)).second,
                  VINF_SUCCESS);
        if (fOtherFilter)
        {
            ASSERT_EQ(AddFilter(other, UsbMonFilter(USBFILTER_TYPE_CAPTURE, kidMouseVendor, kidMouseProduct)).second,
                      VINF_SUCCESS);
        }
        ASSERT_EQ(RunFilters(owner), STATUS_SUCCESS);
        ASSERT_EQ(mouse.PortCycles(), 1u);
        ASSERT_EQ(usbmonstub::StartUps().size(), 1u);
        PKEVENT pEvent = SetNotifyEvent(other);

        // The owner goes: its device is cycled; the removal notifies nobody.
        mouse.HoldCycles(true);
        ASSERT_EQ(owner.pProc->Close(owner.hMon), STATUS_SUCCESS);
        EXPECT_EQ(mouse.PortCycles(), 2u);
        EXPECT_EQ(mouse.Pdo(), nullptr);
        EXPECT_EQ(usbmonstub::TearDowns().size(), 1u);
        EXPECT_EQ(KeReadStateEvent(pEvent), 0);

        // It comes back as a new device: captured again only for the other client's filter.
        ASSERT_EQ(mouse.ReleaseCycle(), STATUS_SUCCESS);
        EXPECT_EQ(KeReadStateEvent(pEvent), 1);        // its arrival
        std::vector<usbmonstub::StartUp> const startUps = usbmonstub::StartUps();
        if (fOtherFilter)
        {
            EXPECT_EQ(mouse.Identity().DeviceId, UsbMonDivertedDeviceId());
            ASSERT_EQ(startUps.size(), 2u);
            uint32_t uState;
            EXPECT_EQ(DeviceState(other, startUps[1].uDevId, &uState), STATUS_SUCCESS);
            EXPECT_EQ(uState, USBMON_STATE_HELD_BY_PROXY);
        }
        else
        {
            EXPECT_EQ(mouse.Identity().DeviceId, u"USB\\VID_046D&PID_C52B");
            EXPECT_EQ(startUps.size(), 1u);
        }
        m_Devices.clear();
        m_Clients.clear();
        usbmonstub::Reset();
    }
}

TEST_F(UsbMon, RecordsHeldByTheCaptureDriverOutliveTheLastClose)
{
    // Two devices the capture driver is installed for under their own identifiers.
    for (uint16_t idProduct : {1, 2})
        ntsim::RegisterHardwareIdLoader(UsbMonOwnHardwareId(0x1234, idProduct, 0x0100).c_str(),
                                        usbmonstub::kDriverName, usbmonstub::DriverEntry);
    Client &first = NewClient();
    usbsim::Device &one = NewDevice(UsbMonDevice(0x1234, 1, 0x0100), 1);
    usbsim::Device &two = NewDevice(UsbMonDevice(0x1234, 2, 0x0100), 2);
    std::vector<usbmonstub::StartUp> const startUps = usbmonstub::StartUps();
    ASSERT_EQ(startUps.size(), 2u);
    ASSERT_NE(startUps[0].uDevId, 0u);
    ASSERT_NE(startUps[1].uDevId, 0u);

    // The last client goes while the capture driver still holds both records.
    usbmonstub::DropLink();
    ASSERT_EQ(first.pProc->Close(first.hMon), STATUS_SUCCESS);
    PDRIVER_OBJECT pHubDrvObj = m_pHub->Pdo()->DriverObject;
    PDRIVER_DISPATCH const pfnHub = pHubDrvObj->MajorFunction[IRP_MJ_PNP];   // the hook is gone

    // A tear-down frees its record at once.
    ntsim::TakeDbgPrint();
    ASSERT_EQ(one.Unplug(), STATUS_SUCCESS);
    EXPECT_TRUE(Contains(ntsim::TakeDbgPrint(), "The proxy notified progy stop for the captured device 0x"));

    // The next first open takes the device manager up as it was: the other record is there.
    Client &next = NewClient();
    EXPECT_NE(pHubDrvObj->MajorFunction[IRP_MJ_PNP], pfnHub);   // hooked again
    uint32_t uState;
    EXPECT_EQ(DeviceState(next, startUps[1].uDevId, &uState), STATUS_SUCCESS);
    EXPECT_EQ(uState, USBMON_STATE_USED_BY_HOST);
    EXPECT_EQ(DeviceState(next, startUps[0].uDevId, &uState), STATUS_INVALID_PARAMETER);
    ASSERT_EQ(two.Unplug(), STATUS_SUCCESS);
    EXPECT_EQ(DeviceState(next, startUps[1].uDevId, &uState), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(usbmonstub::TearDowns().size(), 2u);
}
