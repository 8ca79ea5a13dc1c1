// The capture driver's life: loading against the monitor, plug-and-play requests that wait for
// the transfers in progress, removal with one proxy tear-down, and power requests.
#include "usbcap-fixture.h"

#include <quilusb/QuilUsbIds.h>
#include <quilusb/QuilUsbMon.h>

#include <nt/rtl.h>

#include <cstring>
#include <thread>

namespace usbcappnptest {

/** Whether the text holds the piece, and how often. */
size_t Count(const std::string &text, const char *psz)
{
    // The search resumes one character past each hit, so overlapping pieces count separately: "aa"
    // occurs twice in "aaa".
    size_t c = 0;
    for (size_t off = text.find(psz); off != std::string::npos; off = text.find(psz, off + 1))
        c++;
    return c;
}

/** A bulk in transfer that the device holds until it is answered, sent from another thread. */
std::future<NTSTATUS> HeldBulkIn(usbsim::Device &dev, UsbCapClient &client, USBCAP_URB &rec)
{
    // Precondition: the client holds the claim and has set configuration 1, as Owner() leaves it,
    // and nothing else is pending in the device. A refused transfer would not show up in
    // Pending(), and the wait below would not end.
    dev.SetEndpoint(kbUsbCapBulkIn, usbsim::Endpoint{usbsim::Endpoint::NoAnswer, std::vector<uint8_t>(16, 0x5A), {}});
    // The buffer takes 64 bytes but the device will answer with 16, so the short-read flag is what
    // makes the result USBCAP_XFER_OK with length 16 instead of an underrun. The thread writes to
    // the caller's record by reference, so the record must outlive the future.
    rec = UsbCapClient::Urb(USBCAP_XFER_BULK, 1, USBCAP_XFER_IN, client.Alloc(64), 64, USBCAP_FLAG_SHORT_OK);
    std::future<NTSTATUS> f = std::async(std::launch::async, [&client, &rec] { return client.Send(rec); });
    // Returning before the transfer sits in the device would let the caller's next request
    // overtake it, and the tests would then show nothing about waiting.
    while (dev.Pending() == 0)
        std::this_thread::yield();
    return f;
}

// A query-remove may go down the stack once the transfers in progress have drained, and until the
// outcome is known the driver refuses new work.
TEST_F(UsbCap, QueryRemoveWaitsForTheTransferInTheStack)
{
    usbsim::Device &dev = Plug();
    UsbCapClient &client = Owner();
    // Declared before the future on purpose: locals are destroyed in reverse order, and the
    // destructor of a future from std::async waits for its thread, so the record is still there
    // for the thread's last write.
    USBCAP_URB rec;
    std::future<NTSTATUS> xfer = HeldBulkIn(dev, client, rec);

    // Sent from a second thread because the call blocks until the held transfer completes, and
    // this thread has to answer that transfer.
    std::future<NTSTATUS> query = std::async(std::launch::async, [&dev] {
        return ntsim::PnpSend(dev.Pdo(), IRP_MN_QUERY_REMOVE_DEVICE, nullptr, nullptr);
    });
    EXPECT_TRUE(StillWaiting(query)) << "passed down with a transfer in the stack";
    EXPECT_EQ(dev.AnswerHeld(), 1u);
    EXPECT_EQ(xfer.get(), STATUS_SUCCESS);
    EXPECT_EQ(rec.error, USBCAP_XFER_OK);
    EXPECT_EQ(uint64_t(rec.len), 16u);
    EXPECT_EQ(query.get(), STATUS_SUCCESS);

    // Requests wait for the outcome; a cancelled removal takes them again.
    EXPECT_EQ(client.SetConfig(1), STATUS_INVALID_DEVICE_STATE);
    // Opens are refused in the pending state as well as requests on handles that are already open.
    EXPECT_EQ(NewClient().OpenStatus(), STATUS_INVALID_DEVICE_STATE);
    EXPECT_EQ(ntsim::PnpSend(dev.Pdo(), IRP_MN_CANCEL_REMOVE_DEVICE, nullptr, nullptr), STATUS_SUCCESS);
    EXPECT_EQ(client.SetConfig(1), STATUS_SUCCESS);
    // A cancel without a query before it must succeed and leave the driver started.
    EXPECT_EQ(ntsim::PnpSend(dev.Pdo(), IRP_MN_CANCEL_REMOVE_DEVICE, nullptr, nullptr), STATUS_SUCCESS)
        << "nothing to cancel";
}

TEST_F(UsbCap, StopForgetsTheConfigurationAndUnconfiguresTheDevice)
{
    usbsim::Device &dev = Plug();
    UsbCapClient &client = Owner();
    ASSERT_EQ(dev.Configuration(), 1);
    // The first query is cancelled, which must bring the driver back to work with its
    // configuration intact. The second one, further down, is carried through to the stop.
    EXPECT_EQ(ntsim::PnpSend(dev.Pdo(), IRP_MN_QUERY_STOP_DEVICE, nullptr, nullptr), STATUS_SUCCESS);
    EXPECT_EQ(client.Ioctl(USBCAP_IOCTL_IS_OPERATIONAL, nullptr, 0, nullptr, 0), STATUS_INVALID_DEVICE_STATE);
    EXPECT_EQ(ntsim::PnpSend(dev.Pdo(), IRP_MN_CANCEL_STOP_DEVICE, nullptr, nullptr), STATUS_SUCCESS);
    EXPECT_EQ(client.Ioctl(USBCAP_IOCTL_IS_OPERATIONAL, nullptr, 0, nullptr, 0), STATUS_SUCCESS);

    EXPECT_EQ(ntsim::PnpSend(dev.Pdo(), IRP_MN_QUERY_STOP_DEVICE, nullptr, nullptr), STATUS_SUCCESS);
    EXPECT_EQ(ntsim::PnpSend(dev.Pdo(), IRP_MN_STOP_DEVICE, nullptr, nullptr), STATUS_SUCCESS);
    EXPECT_EQ(dev.Configuration(), 0);
    // A select-configuration request with a null descriptor is how a USB driver puts a device back
    // into the unconfigured state, so the last such block must carry one.
    EXPECT_EQ(UrbsOf(dev, URB_FUNCTION_SELECT_CONFIGURATION).back().As<_URB_SELECT_CONFIGURATION>().ConfigurationDescriptor,
              nullptr);
    EXPECT_EQ(ntsim::PnpStart(dev.Pdo(), {}, {}), STATUS_SUCCESS);
    // Started again without descriptors or table: the owner claims anew to configure.
    EXPECT_EQ(client.SetConfig(1), STATUS_INVALID_PARAMETER);
    // The pipe table went with the configuration, so endpoint 1 no longer leads to a pipe and the
    // record is refused as a bad parameter.
    USBCAP_URB rec = UsbCapClient::Urb(USBCAP_XFER_BULK, 1, USBCAP_XFER_IN, client.Alloc(8), 8);
    EXPECT_EQ(client.Send(rec), STATUS_INVALID_PARAMETER);
    // Claiming is what reads the descriptors, so the handle releases and claims again.
    // SetConfig(1) at the end succeeds because that second claim fetched them anew.
    EXPECT_EQ(client.Ioctl(USBCAP_IOCTL_RELEASE_DEVICE, nullptr, 0, nullptr, 0), STATUS_SUCCESS);
    EXPECT_EQ(client.Claim(), STATUS_SUCCESS);
    EXPECT_EQ(client.SetConfig(1), STATUS_SUCCESS);
}

TEST_F(UsbCap, SurpriseRemovalThenRemoveTearsDownOnce)
{
    usbsim::Device &dev = Plug();
    UsbCapClient &client = Owner();
    // Drops the trace of loading and plugging, so the counts below cover the removal alone.
    ntsim::TakeDbgPrint();
    EXPECT_EQ(ntsim::PnpSend(dev.Pdo(), IRP_MN_SURPRISE_REMOVAL, nullptr, nullptr), STATUS_SUCCESS);
    // The interface link goes with the surprise removal, while the open handle stays usable enough
    // to be told that the device state is wrong.
    EXPECT_TRUE(UsbCapLinks().empty());
    EXPECT_EQ(client.SetConfig(1), STATUS_INVALID_DEVICE_STATE);
    EXPECT_EQ(dev.Unplug(false), STATUS_SUCCESS);
    std::string const trace = ntsim::TakeDbgPrint();
    // Both removal steps pass through the driver. If each of them tore the proxy down, the count
    // would be 2. The newline in the piece ties the match to the end of the trace line.
    EXPECT_EQ(Count(trace, "QUILUSBIDC_INTERNAL_IOCTL_PROXY_TEARDOWN\n"), 1u) << trace;
    // The monitor's record went from captured back to filtered.
    EXPECT_EQ(Count(trace, "The proxy notified progy stop for the captured device 0x"), 1u) << trace;
}

// The order matters here: the driver marks itself removed first, then waits for the transfers.
// Requests that arrive during the wait fail at once instead of prolonging it.
TEST_F(UsbCap, RemovalWaitsForTransfersAndRefusesWhatComesMeanwhile)
{
    usbsim::Device &dev = Plug();
    UsbCapClient &client = Owner();
    USBCAP_URB rec;
    std::future<NTSTATUS> xfer = HeldBulkIn(dev, client, rec);
    // The pointer is taken while the device is still in place, and the thread captures it by
    // value.
    PDEVICE_OBJECT const pPdo = dev.Pdo();
    std::future<NTSTATUS> remove = std::async(std::launch::async, [pPdo] {
        return ntsim::PnpSend(pPdo, IRP_MN_REMOVE_DEVICE, nullptr, nullptr);
    });
    // Once removed, read and write say so before anything else.
    uint8_t *pb = client.Alloc(8);
    ULONG cb;
    // Polling for the moment the remove request has taken effect: before it, a read is answered
    // with STATUS_ACCESS_DENIED, and afterwards with STATUS_DELETE_PENDING. The checks that follow
    // depend on that state being reached.
    while (client.Process().Read(client.Handle(), pb, 8, &cb) != STATUS_DELETE_PENDING)
        std::this_thread::yield();
    EXPECT_EQ(client.Process().Write(client.Handle(), pb, 8, &cb), STATUS_DELETE_PENDING);
    POWER_STATE d3;
    d3.DeviceState = PowerDeviceD3;
    EXPECT_EQ(ntsim::PowerSend(pPdo, IRP_MN_SET_POWER, DevicePowerState, d3), STATUS_DELETE_PENDING);
    EXPECT_EQ(ntsim::PnpSend(pPdo, IRP_MN_QUERY_CAPABILITIES, nullptr, nullptr), STATUS_DELETE_PENDING);
    EXPECT_TRUE(StillWaiting(remove));
    // The refused power request must have been completed by the capture driver itself, not passed
    // to the one below.
    EXPECT_TRUE(dev.PowerRequests().empty());

    EXPECT_EQ(dev.AnswerHeld(), 1u);
    EXPECT_EQ(xfer.get(), STATUS_SUCCESS);
    EXPECT_EQ(remove.get(), STATUS_SUCCESS);
    // With the removal finished the capture driver is out of the stack, so the same request that
    // was refused above now reaches the hub's device and succeeds.
    EXPECT_EQ(ntsim::PowerSend(pPdo, IRP_MN_SET_POWER, DevicePowerState, d3), STATUS_SUCCESS) << "the hub's alone";
}

TEST_F(UsbCap, DevicePowerDownWaitsForTheTransferInProgress)
{
    usbsim::Device &dev = Plug();
    UsbCapClient &client = Owner();
    USBCAP_URB rec;
    std::future<NTSTATUS> xfer = HeldBulkIn(dev, client, rec);
    PDEVICE_OBJECT const pPdo = dev.Pdo();
    POWER_STATE d3;
    d3.DeviceState = PowerDeviceD3;
    // On its own thread for the same reason as the removals: the request blocks until the transfer
    // is answered further down.
    std::future<NTSTATUS> power = std::async(std::launch::async, [pPdo, d3] {
        return ntsim::PowerSend(pPdo, IRP_MN_SET_POWER, DevicePowerState, d3);
    });
    EXPECT_TRUE(StillWaiting(power));
    EXPECT_TRUE(dev.PowerRequests().empty()) << "the lower driver saw it before the transfer completed";
    EXPECT_EQ(dev.AnswerHeld(), 1u);
    EXPECT_EQ(xfer.get(), STATUS_SUCCESS);
    EXPECT_EQ(power.get(), STATUS_SUCCESS);
    std::vector<usbsim::PowerRequest> const seen = dev.PowerRequests();
    // Fatal on a mismatch, because the next lines index the first entry.
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].bMinor, IRP_MN_SET_POWER);
    EXPECT_EQ(seen[0].State.DeviceState, PowerDeviceD3);

    // From D3 nothing waits: back to D0 at once.
    POWER_STATE d0;
    d0.DeviceState = PowerDeviceD0;
    // Called straight from the test thread, which would hang if going back to D0 waited for
    // anything.
    EXPECT_EQ(ntsim::PowerSend(pPdo, IRP_MN_SET_POWER, DevicePowerState, d0), STATUS_SUCCESS);
    EXPECT_EQ(dev.PowerRequests().size(), 2u);
}

TEST_F(UsbCap, SystemPowerBecomesTheDeviceStateTheCapabilitiesGive)
{
    usbsim::Device &dev = Plug();
    PDEVICE_OBJECT const pPdo = dev.Pdo();
    DEVICE_CAPABILITIES caps{};
    // The structure is zeroed, so its version is 0 and the request has to fail. It succeeds after
    // Size and Version are filled in.
    EXPECT_EQ(ntsim::PnpSend(pPdo, IRP_MN_QUERY_CAPABILITIES, &caps, nullptr), STATUS_UNSUCCESSFUL) << "version 0";
    caps.Size = sizeof(caps);
    caps.Version = 1;
    ASSERT_EQ(ntsim::PnpSend(pPdo, IRP_MN_QUERY_CAPABILITIES, &caps, nullptr), STATUS_SUCCESS);
    EXPECT_EQ(caps.SurpriseRemovalOK, 1u);
    // This mapping is what the power requests below rely on: S3 must turn into D3.
    EXPECT_EQ(caps.DeviceState[PowerSystemSleeping3], PowerDeviceD3);

    // A system query whose device query has to wait for the system request itself.
    POWER_STATE s3, s0;
    s3.SystemState = PowerSystemSleeping3;
    s0.SystemState = PowerSystemWorking;
    // Each system request should lead to a device request of the same minor code: three sent here,
    // six seen by the lower driver.
    EXPECT_EQ(ntsim::PowerSend(pPdo, IRP_MN_QUERY_POWER, SystemPowerState, s3), STATUS_SUCCESS);
    EXPECT_EQ(ntsim::PowerSend(pPdo, IRP_MN_SET_POWER, SystemPowerState, s3), STATUS_SUCCESS);
    EXPECT_EQ(ntsim::PowerSend(pPdo, IRP_MN_SET_POWER, SystemPowerState, s0), STATUS_SUCCESS);
    std::vector<usbsim::PowerRequest> const seen = dev.PowerRequests();
    ASSERT_EQ(seen.size(), 6u);
    // The expected order is each system request followed by the device request derived from it.
    // The state is a plain int since it holds either of two enumerations.
    struct
    {
        UCHAR bMinor;
        POWER_STATE_TYPE enmType;
        int iState;
    } const aExpected[] = {
        {IRP_MN_QUERY_POWER, SystemPowerState, PowerSystemSleeping3}, {IRP_MN_QUERY_POWER, DevicePowerState, PowerDeviceD3},
        {IRP_MN_SET_POWER, SystemPowerState, PowerSystemSleeping3},   {IRP_MN_SET_POWER, DevicePowerState, PowerDeviceD3},
        {IRP_MN_SET_POWER, SystemPowerState, PowerSystemWorking},     {IRP_MN_SET_POWER, DevicePowerState, PowerDeviceD0},
    };
    for (size_t i = 0; i < seen.size(); i++)
    {
        EXPECT_EQ(seen[i].bMinor, aExpected[i].bMinor) << i;
        EXPECT_EQ(seen[i].enmType, aExpected[i].enmType) << i;
        // POWER_STATE is a union, so reading SystemState also yields the number of a device state.
        // That lets one comparison serve both kinds of row.
        EXPECT_EQ(int(seen[i].State.SystemState), aExpected[i].iState) << i;
    }
}

/** The tests that load the capture driver against a monitor of their own making. */
class UsbCapLoad : public R0Kernel
{
protected:
    // Static because the driver callbacks are plain functions with no pointer to the fixture. The
    // values survive from one test to the next, so a test that changes them sets them back.
    static inline uint64_t s_uVersion = 1;
    static inline NTSTATUS s_rcStartUp = STATUS_SUCCESS;

    static NTSTATUS FakeMonitorIdc(PDEVICE_OBJECT, PIRP pIrp)
    {
        PIO_STACK_LOCATION pSl = IoGetCurrentIrpStackLocation(pIrp);
        ULONG const uCode = pSl->Parameters.DeviceIoControl.IoControlCode;
        // The version goes back through the pointer in Argument1 as a full 64-bit value.
        if (uCode == QUILUSBIDC_INTERNAL_IOCTL_GET_VERSION)
            *static_cast<uint64_t *>(pSl->Parameters.Others.Argument1) = s_uVersion;
        // The configurable status applies to the proxy start-up alone. Other codes succeed, so a
        // failure seen by a test comes from the one request it meant to fail.
        return usbCapFakeComplete(pIrp, uCode == QUILUSBIDC_INTERNAL_IOCTL_PROXY_STARTUP ? s_rcStartUp : STATUS_SUCCESS);
    }
    static NTSTATUS usbCapFakeComplete(PIRP pIrp, NTSTATUS rc = STATUS_SUCCESS)
    {
        // The status must be in place before completion, since the request may be gone once
        // IoCompleteRequest returns. The return value is therefore taken from the parameter, not
        // from the request.
        pIrp->IoStatus.Status = rc;
        IoCompleteRequest(pIrp, IO_NO_INCREMENT);
        return rc;
    }
    static NTSTATUS FakeMonitorEntry(PDRIVER_OBJECT pDrvObj, PUNICODE_STRING)
    {
        UNICODE_STRING name;
        // The monitor's own device name, under which the capture driver looks for it when it
        // loads.
        RtlInitUnicodeString(&name, QUILUSBMON_DEVICE_NAME);
        PDEVICE_OBJECT pDevObj;
        NTSTATUS const rc = IoCreateDevice(pDrvObj, 0, &name, FILE_DEVICE_UNKNOWN, 0, FALSE, &pDevObj);
        if (!NT_SUCCESS(rc))
            return rc;
        pDrvObj->MajorFunction[IRP_MJ_CREATE] = [](PDEVICE_OBJECT, PIRP pIrp) { return usbCapFakeComplete(pIrp); };
        pDrvObj->MajorFunction[IRP_MJ_CLEANUP] = pDrvObj->MajorFunction[IRP_MJ_CREATE];
        pDrvObj->MajorFunction[IRP_MJ_CLOSE] = pDrvObj->MajorFunction[IRP_MJ_CREATE];
        pDrvObj->MajorFunction[IRP_MJ_INTERNAL_DEVICE_CONTROL] = FakeMonitorIdc;
        // The entry point creates a single device, so deleting the head of the driver's device
        // list leaves nothing behind.
        pDrvObj->DriverUnload = [](PDRIVER_OBJECT pDrv) { IoDeleteDevice(pDrv->DeviceObject); };
        // While this flag is set the I/O manager refuses to open the device, so it is cleared once
        // the handlers are in place.
        pDevObj->Flags &= ~DO_DEVICE_INITIALIZING;
        return STATUS_SUCCESS;
    }
};

TEST_F(UsbCapLoad, TheMonitorMustBeThereAndSpeakVersionOne)
{
    NTSTATUS rc = STATUS_SUCCESS;
    // With no monitor device present the load fails with the status of the name lookup.
    EXPECT_EQ(ntsim::LoadDriver(QUIL_USBCAP_IMAGE, u"\\Driver\\QuilUSB", &rc), nullptr);
    EXPECT_EQ(rc, STATUS_OBJECT_NAME_NOT_FOUND);

    PDRIVER_OBJECT pMonitor = ntsim::CreateDriver(u"\\Driver\\QuilUSBMon", FakeMonitorEntry, &rc);
    ASSERT_NE(pMonitor, nullptr);
    // The values on both sides of version 1, so neither an older nor a newer monitor is accepted.
    // The repeated loads under one driver name also need each failed load to clean up after
    // itself.
    for (uint64_t uVersion : {uint64_t(0), uint64_t(2)})
    {
        s_uVersion = uVersion;
        EXPECT_EQ(ntsim::LoadDriver(QUIL_USBCAP_IMAGE, u"\\Driver\\QuilUSB", &rc), nullptr);
        EXPECT_EQ(rc, STATUS_REVISION_MISMATCH);
    }
    s_uVersion = 1;
    PDRIVER_OBJECT pCapture = ntsim::LoadDriver(QUIL_USBCAP_IMAGE, u"\\Driver\\QuilUSB", &rc);
    ASSERT_NE(pCapture, nullptr);
    EXPECT_EQ(ntsim::UnloadDriver(pCapture), STATUS_SUCCESS);
    EXPECT_EQ(ntsim::UnloadDriver(pMonitor), STATUS_SUCCESS);
}

TEST_F(UsbCapLoad, ADeviceTheMonitorRefusesIsNotAdded)
{
    NTSTATUS rc;
    PDRIVER_OBJECT pMonitor = ntsim::CreateDriver(u"\\Driver\\QuilUSBMon", FakeMonitorEntry, &rc);
    ASSERT_NE(pMonitor, nullptr);
    PDRIVER_OBJECT pCapture = ntsim::LoadDriver(QUIL_USBCAP_IMAGE, u"\\Driver\\QuilUSB", &rc);
    ASSERT_NE(pCapture, nullptr);
    // Ties the hardware id of captured devices to this driver, so plugging the device below makes
    // the simulated kernel offer it to the capture driver.
    ntsim::RegisterHardwareId(QUILUSB_HARDWARE_ID.data(), pCapture);
    s_rcStartUp = STATUS_INVALID_PARAMETER;
    {
        // The hub and the device live in an inner scope so that they are gone before the drivers
        // unload.
        usbsim::RootHub hub;
        usbsim::Device dev(UsbCapDescriptors(), hub, 1);
        // The monitor's refusal comes out unchanged as the result of plugging, and the next check
        // shows that no device object stayed attached to the stack.
        EXPECT_EQ(dev.Plug(), STATUS_INVALID_PARAMETER);
        EXPECT_EQ(dev.Pdo()->AttachedDevice, nullptr);
        EXPECT_TRUE(UsbCapLinks().empty());
    }
    // Back to the default for whichever test runs next in this process.
    s_rcStartUp = STATUS_SUCCESS;
    EXPECT_EQ(ntsim::UnloadDriver(pCapture), STATUS_SUCCESS);
    EXPECT_EQ(ntsim::UnloadDriver(pMonitor), STATUS_SUCCESS);
}

} // namespace usbcappnptest
