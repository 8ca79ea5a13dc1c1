// The capture driver's control interface through a simulated user process on the device
// interface's link: the claim, configuration and interface selection, endpoint requests and the
// 104-byte transfer records against the simulated device.
#include "usbcap-fixture.h"

#include "../../mon/test/usbmon-fixture.h"

#include <cstring>
#include <thread>

namespace usbcaptest {

/** The record as the driver must return it, byte for byte. */
void ExpectRecord(const USBCAP_URB &actual, const USBCAP_URB &expected)
{
    // Error and length are compared first for a readable message. The byte comparison then covers
    // the remaining fields, so input fields the driver changed by mistake are caught too.
    EXPECT_EQ(actual.error, expected.error);
    EXPECT_EQ(uint64_t(actual.len), uint64_t(expected.len));
    EXPECT_EQ(memcmp(&actual, &expected, sizeof(actual)), 0) << "elsewhere in the record";
}

// Bytes count up from bFirst and wrap at 256. With a first byte of 0x50, entry 176 is 0 again (80
// + 176 = 256), so a block copied from a wrong offset usually shows up as a mismatch.
std::vector<uint8_t> Pattern(size_t cb, uint8_t bFirst)
{
    std::vector<uint8_t> v(cb);
    for (size_t i = 0; i < cb; i++)
        v[i] = static_cast<uint8_t>(bFirst + i);
    return v;
}

// One device goes the whole way: filter, port cycle, claim, configuration, then a transfer of each
// type. The steps build on each other, as with the interface setting that gives the isochronous
// transfer its pipe, so their order can't be changed freely.
TEST_F(UsbCap, DeviceCapturedByTheMonitorIsDrivenThroughItsInterface)
{
    // The vendor and product ids match the filter added below, which is what lets the monitor pick
    // this device.
    usbsim::Device &dev = m_World.NewDevice(UsbCapDescriptors(1, 0x1234, 0x5678), 1);
    dev.SetHighSpeed(true);
    EXPECT_TRUE(UsbCapLinks().empty()) << "the device keeps its own driver until a filter takes it";

    // A client of the monitor diverts it with a one-shot capture filter and a filter run.
    auto pMon = ntsim::CreateProcess();
    // Membership comes before the open, as access is decided when the handle is opened.
    pMon->JoinGroup(QUILUSBMON_USERS_GROUP);
    HANDLE hMon = nullptr;
    ASSERT_EQ(pMon->Open(u"\\\\.\\QuilUSBMon", &hMon), STATUS_SUCCESS);
    USBFILTERRECORD filter = UsbMonFilter(USBFILTER_TYPE_ONESHOT_CAPTURE, 0x1234, 0x5678);
    USBSUP_FLTADDOUT added{};
    ULONG cb = 0;
    ASSERT_EQ(pMon->DeviceIoControl(hMon, SUPUSBFLT_IOCTL_ADD_FILTER, &filter, sizeof(filter), &added, sizeof(added), &cb),
              STATUS_SUCCESS);
    ASSERT_NE(added.uId, 0u);
    // Adding the filter changes nothing for a device already plugged in. This run applies it: the
    // port is cycled once, and the device comes back with the capture driver on it.
    ASSERT_EQ(pMon->DeviceIoControl(hMon, SUPUSBFLT_IOCTL_RUN_FILTERS, nullptr, 0, nullptr, 0, &cb), STATUS_SUCCESS);
    EXPECT_EQ(dev.PortCycles(), 1u);
    ASSERT_EQ(UsbCapLinks().size(), 1u);

    UsbCapClient &client = NewClient();
    USBCAP_VERSION version{};
    EXPECT_EQ(client.Ioctl(USBCAP_IOCTL_GET_VERSION, nullptr, 0, &version, sizeof(version), &cb), STATUS_SUCCESS);
    EXPECT_EQ(cb, 8u);
    EXPECT_EQ(version.u32Major, 4u);
    EXPECT_EQ(version.u32Minor, 0u);

    uint8_t abInfo[12];
    // A marker fill shows which bytes the driver writes. Twelve bytes are reported, yet bytes 10
    // and 11, behind the two flags, must come back as they were sent.
    memset(abInfo, 0xEE, sizeof(abInfo));
    EXPECT_EQ(client.Ioctl(USBCAP_IOCTL_GET_DEVICE_INFO, abInfo, sizeof(abInfo), abInfo, sizeof(abInfo), &cb),
              STATUS_SUCCESS);
    EXPECT_EQ(cb, 12u);
    USBCAP_GETDEV info;
    memcpy(&info, abInfo, sizeof(info));
    EXPECT_NE(uint64_t(info.hDevice), 0u);
    EXPECT_EQ(info.fAttached, 1);
    EXPECT_EQ(info.fHiSpeed, 1);
    EXPECT_EQ(abInfo[10], 0xEE);
    EXPECT_EQ(abInfo[11], 0xEE);

    // The monitor's id names the record the capture driver holds for this client.
    uint32_t uState = 0;
    // The handle value that the capture driver returned is passed to the monitor as its device id,
    // so this checks that both drivers mean the same record.
    EXPECT_EQ(pMon->DeviceIoControl(hMon, SUPUSBFLT_IOCTL_GET_DEVICE_STATE, &info.hDevice, sizeof(info.hDevice),
                                    &uState, sizeof(uState), &cb),
              STATUS_SUCCESS);
    EXPECT_EQ(uState, USBMON_STATE_HELD_BY_PROXY);

    bool fClaimed = false;
    EXPECT_EQ(client.Claim(&fClaimed), STATUS_SUCCESS);
    EXPECT_TRUE(fClaimed);
    EXPECT_EQ(client.SetConfig(1), STATUS_SUCCESS);
    EXPECT_EQ(dev.Configuration(), 1);
    // Setting 1 of interface 1 is the one with the isochronous pipe. Without it, the last transfer
    // of this test has no endpoint to go to.
    EXPECT_EQ(client.SelectInterface(1, 1), STATUS_SUCCESS);
    EXPECT_EQ(dev.AlternateSetting(1), 1);
    ASSERT_NE(dev.PipeHandle(kbUsbCapIsoIn), nullptr);

    uint8_t *pbBuf = client.Alloc(4096);

    // Control transfer: the whole buffer is the data stage, the setup bytes all zero.
    std::vector<uint8_t> const devDesc = Pattern(18, 0x12);
    dev.SetEndpoint(0x80, usbsim::Endpoint{usbsim::Endpoint::Data, devDesc, {}});
    USBCAP_URB rec = UsbCapClient::Urb(USBCAP_XFER_CTRL, 0, USBCAP_XFER_IN, pbBuf, 18);
    // The expected record starts as a copy of the one sent, and the result fields alone are
    // changed. Anything else that differs after the call is an error.
    USBCAP_URB expected = rec;
    EXPECT_EQ(client.Send(rec, &cb), STATUS_SUCCESS);
    EXPECT_EQ(cb, sizeof(USBCAP_URB));
    expected.error = USBCAP_XFER_OK;
    expected.len = 18;
    ExpectRecord(rec, expected);
    EXPECT_EQ(memcmp(pbBuf, devDesc.data(), 18), 0);
    auto ctl = UrbsOf(dev, URB_FUNCTION_CONTROL_TRANSFER).back().As<_URB_CONTROL_TRANSFER>();
    // A control block is 8 bytes longer than the bulk block checked further down (136 against
    // 128), which is the room for the setup packet.
    EXPECT_EQ(ctl.Hdr.Length, 136);
    EXPECT_EQ(ctl.TransferFlags, USBD_TRANSFER_DIRECTION_IN | USBD_DEFAULT_PIPE_TRANSFER);
    EXPECT_EQ(ctl.TransferBufferLength, 18u);
    EXPECT_NE(ctl.TransferBufferMDL, nullptr);
    EXPECT_EQ(memcmp(ctl.SetupPacket, "\0\0\0\0\0\0\0\0", 8), 0);

    // Setup message: the first 8 bytes are the setup packet, the rest the data stage.
    uint8_t const abSetup[8] = {0x40, 0x01, 0x34, 0x12, 0x00, 0x00, 0x04, 0x00};
    // The setup bytes announce a data stage of 4 bytes in their last two (0x04, 0x00, low byte
    // first), which agrees with the 4 bytes copied in behind them.
    memcpy(pbBuf, abSetup, 8);
    memcpy(pbBuf + 8, "\x01\x02\x03\x04", 4);
    rec = expected = UsbCapClient::Urb(USBCAP_XFER_MSG, 0, USBCAP_XFER_OUT, pbBuf, 12);
    EXPECT_EQ(client.Send(rec), STATUS_SUCCESS);
    expected.error = USBCAP_XFER_OK;
    // The length in the record counts the setup packet too: 8 + 4 = 12, although the device
    // receives 4 bytes of data.
    expected.len = 12;
    ExpectRecord(rec, expected);
    usbsim::RecordedUrb const msg = UrbsOf(dev, URB_FUNCTION_CONTROL_TRANSFER).back();
    ctl = msg.As<_URB_CONTROL_TRANSFER>();
    EXPECT_EQ(memcmp(ctl.SetupPacket, abSetup, 8), 0);
    // The short-transfer flag is set even for an out message, and the direction flag is missing.
    EXPECT_EQ(ctl.TransferFlags, USBD_DEFAULT_PIPE_TRANSFER | USBD_SHORT_TRANSFER_OK);
    EXPECT_EQ(msg.Data, (std::vector<uint8_t>{1, 2, 3, 4}));

    // Bulk out and in, interrupt in.
    std::vector<uint8_t> const out = Pattern(100, 0x30);
    memcpy(pbBuf, out.data(), out.size());
    rec = expected = UsbCapClient::Urb(USBCAP_XFER_BULK, 2, USBCAP_XFER_OUT, pbBuf, out.size());
    EXPECT_EQ(client.Send(rec), STATUS_SUCCESS);
    // The length needs no change here: the record already holds 100, and all 100 bytes are sent.
    expected.error = USBCAP_XFER_OK;
    ExpectRecord(rec, expected);
    usbsim::RecordedUrb const bulkOut = UrbsOf(dev, URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER).back();
    EXPECT_EQ(bulkOut.Data, out);
    auto bulk = bulkOut.As<_URB_BULK_OR_INTERRUPT_TRANSFER>();
    EXPECT_EQ(bulk.Hdr.Length, 128);
    EXPECT_EQ(bulk.PipeHandle, dev.PipeHandle(kbUsbCapBulkOut));
    EXPECT_EQ(bulk.TransferFlags, 0u);

    // The table holds endpoint addresses with the direction in the top bit, but the record wants
    // the bare number: 0x81 & 0x7F gives 1, and the direction is passed on its own.
    for (auto const &[bEndpoint, enmType, cbData] : {std::tuple{kbUsbCapBulkIn, USBCAP_XFER_BULK, 64u},
                                                      std::tuple{kbUsbCapIntrIn, USBCAP_XFER_INTR, 8u}})
    {
        std::vector<uint8_t> const in = Pattern(cbData, bEndpoint);
        dev.SetEndpoint(bEndpoint, usbsim::Endpoint{usbsim::Endpoint::Data, in, {}});
        // Clears what the previous transfer left in the shared buffer, so the comparison can't
        // pass on old bytes.
        memset(pbBuf, 0, cbData);
        rec = expected = UsbCapClient::Urb(enmType, bEndpoint & 0x7F, USBCAP_XFER_IN, pbBuf, cbData);
        EXPECT_EQ(client.Send(rec), STATUS_SUCCESS);
        expected.error = USBCAP_XFER_OK;
        ExpectRecord(rec, expected);
        EXPECT_EQ(memcmp(pbBuf, in.data(), cbData), 0);
        bulk = UrbsOf(dev, URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER).back().As<_URB_BULK_OR_INTERRUPT_TRANSFER>();
        EXPECT_EQ(bulk.PipeHandle, dev.PipeHandle(bEndpoint));
        // The lower driver is told that short transfers are fine although the record does not
        // carry the short-read flag. The capture driver decides for itself whether a short read
        // counts as an underrun.
        EXPECT_EQ(bulk.TransferFlags, USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK);
    }

    // Isochronous in on the alternate setting's pipe, two frames after the current one.
    dev.AdvanceFrames(100);
    // Three packets of 192 bytes, 576 in all, answered in full by the device.
    std::vector<uint8_t> const iso = Pattern(3 * 192, 0x50);
    dev.SetEndpoint(kbUsbCapIsoIn, usbsim::Endpoint{usbsim::Endpoint::Data, iso, {}});
    rec = UsbCapClient::Urb(USBCAP_XFER_ISOC, 4, USBCAP_XFER_IN, pbBuf, iso.size());
    rec.numIsoPkts = 3;
    // Packets lie back to back at offsets 0, 192 and 384. The status starts as a marker, so
    // finding USBCAP_XFER_OK there later proves that the driver wrote it.
    for (uint16_t i = 0; i < 3; i++)
        rec.aIsoPkts[i] = USBCAP_ISOC_PACKET{192, static_cast<uint16_t>(i * 192), 0xEEEEEEEE};
    expected = rec;
    EXPECT_EQ(client.Send(rec), STATUS_SUCCESS);
    expected.error = USBCAP_XFER_OK;
    // Full packets keep their length and offset, so the status is the one field of each entry that
    // changes.
    for (unsigned i = 0; i < 3; i++)
        expected.aIsoPkts[i].stat = USBCAP_XFER_OK;
    ExpectRecord(rec, expected);
    EXPECT_EQ(memcmp(pbBuf, iso.data(), iso.size()), 0);
    auto const isoUrb = UrbsOf(dev, URB_FUNCTION_ISOCH_TRANSFER).back().As<_URB_ISOCH_TRANSFER>();
    // The frame counter was moved to 100, and the transfer is scheduled two frames ahead: 100 + 2
    // = 102.
    EXPECT_EQ(isoUrb.StartFrame, 102u);
    EXPECT_EQ(isoUrb.NumberOfPackets, 3u);
    EXPECT_EQ(isoUrb.TransferFlags, USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK);

    EXPECT_EQ(pMon->Close(hMon), STATUS_SUCCESS);
}

TEST_F(UsbCap, OnlyTheUsbUsersGroupOpensCapturedDevices)
{
    Plug();
    // Both clients use the same link and differ in group membership alone, so that is what the two
    // results show.
    EXPECT_EQ(NewClient(false).OpenStatus(), STATUS_ACCESS_DENIED);
    EXPECT_EQ(NewClient(true).OpenStatus(), STATUS_SUCCESS);
}

TEST_F(UsbCap, TheClaimBelongsToOneHandleUntilItIsReleasedOrClosed)
{
    usbsim::Device &dev = Plug();
    UsbCapClient &owner = Owner();
    UsbCapClient &other = NewClient();

    // A second claim: byte 1 = 0, information 2, success; the owner keeps working.
    USBCAP_CLAIMDEV claim{0, 0xEE};
    // The claim's second byte was preset to 0xEE, so reading 0 from it afterwards means the driver
    // stored the answer. Losing the claim is reported in that byte, not in the status.
    ULONG cb = 0;
    EXPECT_EQ(other.Ioctl(USBCAP_IOCTL_CLAIM_DEVICE, &claim, sizeof(claim), &claim, sizeof(claim), &cb), STATUS_SUCCESS);
    EXPECT_EQ(cb, 2u);
    EXPECT_EQ(claim.fClaimed, 0);
    // Besides showing that the owner still works, this leaves interface 1 on setting 1, which is
    // checked again after the refused requests.
    EXPECT_EQ(owner.SelectInterface(1, 1), STATUS_SUCCESS);

    // The other handle is refused every request that needs the claim, before its sizes count;
    // those that do not need it work.
    uint8_t *pb = other.Alloc(64);
    USBCAP_URB rec = UsbCapClient::Urb(USBCAP_XFER_BULK, 2, USBCAP_XFER_OUT, pb, 64);
    UCHAR const bByte = 0x81;
    // The second row has an impossible record size of 5. Its STATUS_ACCESS_DENIED shows that
    // ownership is checked before sizes, since the owner would get STATUS_INVALID_PARAMETER.
    struct
    {
        ULONG uCode;
        const void *pvIn;
        ULONG cbIn;
        ULONG cbOut;
    } const aOwnerOnly[] = {{USBCAP_IOCTL_SEND_URB, &rec, sizeof(rec), sizeof(rec)},
                            {USBCAP_IOCTL_SEND_URB, &rec, 5, 0},
                            {USBCAP_IOCTL_RESET_DEVICE, nullptr, 0, 0},
                            {USBCAP_IOCTL_SELECT_INTERFACE, "\x01\x00", 2, 0},
                            {USBCAP_IOCTL_SET_CONFIG, &bByte, 1, 0},
                            {USBCAP_IOCTL_CLEAR_ENDPOINT, &bByte, 1, 0},
                            {USBCAP_IOCTL_ABORT_ENDPOINT, &bByte, 1, 0}};
    // Taken after the owner's own requests, so any block recorded beyond this number came from the
    // refused ones.
    size_t const cUrbs = dev.Urbs().size();
    for (auto const &req : aOwnerOnly)
    {
        USBCAP_URB outBuf{};
        EXPECT_EQ(other.Ioctl(req.uCode, req.pvIn, req.cbIn, &outBuf, req.cbOut), STATUS_ACCESS_DENIED)
            << std::hex << req.uCode;
    }
    EXPECT_EQ(dev.Urbs().size(), cUrbs) << "nothing reached the device";
    EXPECT_EQ(dev.PortResets(), 0u);
    // The refused select-interface row asked for setting 0, so still finding 1 means it had no
    // effect.
    EXPECT_EQ(dev.AlternateSetting(1), 1);
    EXPECT_EQ(other.Ioctl(USBCAP_IOCTL_IS_OPERATIONAL, nullptr, 0, nullptr, 0), STATUS_SUCCESS);
    // A release from a handle without the claim reports success but changes nothing. The owner's
    // port reset on the next line succeeds, which it could not do without the claim.
    EXPECT_EQ(other.Ioctl(USBCAP_IOCTL_RELEASE_DEVICE, nullptr, 0, nullptr, 0), STATUS_SUCCESS);
    EXPECT_EQ(owner.Ioctl(USBCAP_IOCTL_RESET_DEVICE, nullptr, 0, nullptr, 0), STATUS_SUCCESS) << "not released by another";
    EXPECT_EQ(dev.PortResets(), 1u);

    // Release by the owner hands it on; so does closing the owner's handle.
    EXPECT_EQ(owner.Ioctl(USBCAP_IOCTL_RELEASE_DEVICE, nullptr, 0, nullptr, 0), STATUS_SUCCESS);
    bool fClaimed = false;
    EXPECT_EQ(other.Claim(&fClaimed), STATUS_SUCCESS);
    EXPECT_TRUE(fClaimed);
    // The former owner is now an ordinary handle and is told so: success, with the claimed flag
    // off.
    EXPECT_EQ(owner.Claim(&fClaimed), STATUS_SUCCESS);
    EXPECT_FALSE(fClaimed);
    // Closing without a release first must free the claim as well, or a client that ended early
    // would block the device for the others.
    EXPECT_EQ(other.Close(), STATUS_SUCCESS);
    EXPECT_EQ(owner.Claim(&fClaimed), STATUS_SUCCESS);
    EXPECT_TRUE(fClaimed);
}

TEST_F(UsbCap, ClaimWhoseDescriptorReadFailsStaysWithTheCaller)
{
    usbsim::Device &dev = Plug();
    UsbCapClient &first = NewClient();
    UsbCapClient &second = NewClient();
    // Makes the next request to the device fail. That is the first descriptor read, which the
    // claim below starts.
    dev.Script({usbsim::Reply::Fail, USBD_STATUS_STALL_PID, STATUS_UNSUCCESSFUL});
    bool fClaimed = true;
    EXPECT_EQ(first.Claim(&fClaimed), STATUS_UNSUCCESSFUL);
    // The first claim returned an error, yet the device still belongs to that handle. A caller
    // that gets this error therefore has to release or close before anyone else can claim.
    EXPECT_EQ(second.Claim(&fClaimed), STATUS_SUCCESS);
    EXPECT_FALSE(fClaimed);
    // Without descriptors there is no configuration to set.
    EXPECT_EQ(first.SetConfig(1), STATUS_INVALID_PARAMETER);
    // The scripted failure was used up by the first claim, so the second client's claim after this
    // release reads the descriptors normally and can set the configuration.
    EXPECT_EQ(first.Ioctl(USBCAP_IOCTL_RELEASE_DEVICE, nullptr, 0, nullptr, 0), STATUS_SUCCESS);
    EXPECT_EQ(second.Claim(&fClaimed), STATUS_SUCCESS);
    EXPECT_TRUE(fClaimed);
    EXPECT_EQ(second.SetConfig(1), STATUS_SUCCESS);
}

TEST_F(UsbCap, AtMostFourConfigurationsAreRead)
{
    // One configuration more than the driver keeps, to test the limit from outside.
    usbsim::Device &dev = Plug(5);
    UsbCapClient &client = Owner();
    std::vector<UCHAR> aiRead;
    for (const usbsim::RecordedUrb &urb : UrbsOf(dev, URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE))
    {
        auto const req = urb.As<_URB_CONTROL_DESCRIPTOR_REQUEST>();
        if (req.DescriptorType == USB_CONFIGURATION_DESCRIPTOR_TYPE)
            aiRead.push_back(req.Index);
    }
    // Two reads for each of the indexes 0 to 3, and none for index 4, the fifth configuration.
    EXPECT_EQ(aiRead, (std::vector<UCHAR>{0, 0, 1, 1, 2, 2, 3, 3}));
    // Descriptor indexes start at 0 and configuration values at 1, so value 4 is the last one that
    // was read. Value 5 exists on the device but is refused, and the current configuration stays
    // as it was.
    EXPECT_EQ(client.SetConfig(4), STATUS_SUCCESS);
    EXPECT_EQ(dev.Configuration(), 4);
    EXPECT_EQ(client.SetConfig(5), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(dev.Configuration(), 4);
}

TEST_F(UsbCap, TransferOutcomesAreInTheRecord)
{
    usbsim::Device &dev = Plug();
    UsbCapClient &client = Owner();
    uint8_t *pb = client.Alloc(64);
    // The device offers 10 bytes against a buffer of 64 in most rows, which makes those reads
    // short.
    std::vector<uint8_t> const ten = Pattern(10, 1);
    // A short bulk or interrupt read counts as an underrun unless the record has the short-read
    // flag, while a short control read is accepted without it. For a setup message the result
    // includes the 8 setup bytes, so the packet alone gives 8.
    struct
    {
        const char *pszCase;
        uint32_t enmType;
        uint32_t uEndpoint;
        uint32_t enmDir;
        uint32_t fFlags;
        uint64_t cbBuf;
        usbsim::Endpoint::Kind enmKind;
        uint32_t uResult;
        uint64_t cbResult;
    } const aCases[] = {
        {"bulk in short, no short-read flag", USBCAP_XFER_BULK, 1, USBCAP_XFER_IN, 0, 64, usbsim::Endpoint::Data,
         USBCAP_XFER_UNDERRUN, 10},
        {"bulk in short, short-read flag", USBCAP_XFER_BULK, 1, USBCAP_XFER_IN, USBCAP_FLAG_SHORT_OK, 64,
         usbsim::Endpoint::Data, USBCAP_XFER_OK, 10},
        {"interrupt in short", USBCAP_XFER_INTR, 3, USBCAP_XFER_IN, 0, 64, usbsim::Endpoint::Data, USBCAP_XFER_UNDERRUN,
         10},
        {"control in short", USBCAP_XFER_CTRL, 0, USBCAP_XFER_IN, 0, 64, usbsim::Endpoint::Data, USBCAP_XFER_OK, 10},
        {"bulk in stalled", USBCAP_XFER_BULK, 1, USBCAP_XFER_IN, 0, 64, usbsim::Endpoint::Stall, USBCAP_XFER_STALL, 0},
        {"bulk out stalled", USBCAP_XFER_BULK, 2, USBCAP_XFER_OUT, 0, 64, usbsim::Endpoint::Stall, USBCAP_XFER_STALL, 0},
        {"CRC error", USBCAP_XFER_BULK, 1, USBCAP_XFER_IN, 0, 64, usbsim::Endpoint::CrcError, USBCAP_XFER_CRC, 0},
        {"setup packet alone", USBCAP_XFER_MSG, 0, USBCAP_XFER_OUT, 0, 8, usbsim::Endpoint::Data, USBCAP_XFER_OK, 8},
        {"zero-length bulk out", USBCAP_XFER_BULK, 2, USBCAP_XFER_OUT, 0, 0, usbsim::Endpoint::Data, USBCAP_XFER_OK, 0},
    };
    for (auto const &c : aCases)
    {
        SCOPED_TRACE(c.pszCase);
        // Builds the endpoint address from number and direction: endpoint 1 in becomes 0x81,
        // endpoint 2 out stays 0x02.
        UCHAR const bAddress = static_cast<UCHAR>(c.uEndpoint | (c.enmDir == USBCAP_XFER_IN ? 0x80 : 0));
        dev.SetEndpoint(bAddress, usbsim::Endpoint{c.enmKind, ten, {}});
        USBCAP_URB rec = UsbCapClient::Urb(c.enmType, c.uEndpoint, c.enmDir, pb, c.cbBuf, c.fFlags);
        ULONG cb = 0;
        // A stall or a CRC error is still a successful request. Callers must look at the record's
        // error field, as the status tells them just that the record was processed.
        EXPECT_EQ(client.Send(rec, &cb), STATUS_SUCCESS) << "the outcome is in the record only";
        EXPECT_EQ(cb, sizeof(USBCAP_URB));
        EXPECT_EQ(rec.error, c.uResult);
        EXPECT_EQ(uint64_t(rec.len), c.cbResult);
    }
    // The setup packet alone went without a data stage.
    auto const ctl = UrbsOf(dev, URB_FUNCTION_CONTROL_TRANSFER).back().As<_URB_CONTROL_TRANSFER>();
    // This looks at the last control transfer recorded, so the row with the setup packet alone
    // must stay the last control row of the table.
    EXPECT_EQ(ctl.TransferBufferLength, 0u);
    EXPECT_EQ(ctl.TransferBuffer, nullptr);
}

// Covers the result of each packet and the choice of the start frame. The driver remembers a next
// frame for each pipe and uses it as long as it has not been passed.
TEST_F(UsbCap, IsochronousPacketsAndStartFrames)
{
    usbsim::Device &dev = Plug();
    UsbCapClient &client = Owner();
    ASSERT_EQ(client.SelectInterface(1, 1), STATUS_SUCCESS);
    dev.AdvanceFrames(500);
    uint8_t *pb = client.Alloc(1024);
    // Packet 0 moves 100 bytes, packet 1 is not accessed, packet 2 fails otherwise.
    dev.SetEndpoint(kbUsbCapIsoIn, usbsim::Endpoint{usbsim::Endpoint::Data, Pattern(100, 7),
                                                    {USBD_STATUS_SUCCESS, USBD_STATUS_NOT_ACCESSED, USBD_STATUS_CRC}});
    // Three packets of 192 bytes fill the buffer, though the device will deliver 100 bytes for the
    // first and none for the others.
    USBCAP_URB rec = UsbCapClient::Urb(USBCAP_XFER_ISOC, 4, USBCAP_XFER_IN, pb, 3 * 192);
    rec.numIsoPkts = 3;
    // All eight entries are filled, each with its own status value, although three are in use. Any
    // write beyond the third would then show in the byte comparison.
    for (uint16_t i = 0; i < USBCAP_MAX_ISOC_PACKETS; i++)
        rec.aIsoPkts[i] = USBCAP_ISOC_PACKET{192, static_cast<uint16_t>(i * 192), 0xABCD0000u + i};
    USBCAP_URB expected = rec;
    EXPECT_EQ(client.Send(rec), STATUS_SUCCESS);
    expected.error = USBCAP_XFER_OK;
    // The total is the sum of what the packets moved: 100 + 0 + 0.
    expected.len = 100;
    // Each length is replaced by the bytes moved, while the offset stays. A packet's CRC error is
    // reported as a stall, unlike a CRC error of a whole bulk transfer, which has its own code.
    expected.aIsoPkts[0] = USBCAP_ISOC_PACKET{100, 0, USBCAP_XFER_OK};
    expected.aIsoPkts[1] = USBCAP_ISOC_PACKET{0, 192, USBCAP_XFER_NOT_ACCESSED};
    expected.aIsoPkts[2] = USBCAP_ISOC_PACKET{0, 384, USBCAP_XFER_STALL};
    ExpectRecord(rec, expected);                       // entries 3 to 7 as they were

    // Back to back: the second starts where the first one's packets end.
    auto const oneOf = [&] {
        USBCAP_URB one = UsbCapClient::Urb(USBCAP_XFER_ISOC, 4, USBCAP_XFER_IN, pb, 192);
        one.numIsoPkts = 1;
        one.aIsoPkts[0] = USBCAP_ISOC_PACKET{192, 0, 0};
        return one;
    };
    // The first transfer began at frame 502 with three packets, so this one starts at 502 + 3 =
    // 505 without a gap, not at 502 again.
    USBCAP_URB second = oneOf();
    EXPECT_EQ(client.Send(second), STATUS_SUCCESS);
    // Once the frames have moved past the pipe's next one: two frames ahead of now.
    dev.AdvanceFrames(1000);
    // The pipe's next frame would be 506, but the counter now stands at 1500, so the start is
    // worked out anew as 1502.
    second = oneOf();
    EXPECT_EQ(client.Send(second), STATUS_SUCCESS);
    // Without a frame number the pipe's next frame still serves.
    dev.Script({usbsim::Reply::Fail, USBD_STATUS_STALL_PID, STATUS_UNSUCCESSFUL});
    // The failed query for the current frame is no reason to fail the transfer. The pipe continues
    // at 1502 + 1 = 1503.
    second = oneOf();
    EXPECT_EQ(client.Send(second), STATUS_SUCCESS);
    EXPECT_EQ(second.error, USBCAP_XFER_OK);
    // On a new pipe it is frame 1, long past: the transfer fails, its packet not accessed.
    ASSERT_EQ(client.SelectInterface(1, 1), STATUS_SUCCESS);
    // Selecting the setting again created a new pipe, whose next frame is 1. With the frame query
    // failing too, nothing corrects that value, and the transfer is sent for a frame about 1,500
    // in the past.
    dev.Script({usbsim::Reply::Fail, USBD_STATUS_STALL_PID, STATUS_UNSUCCESSFUL});
    second = expected = oneOf();
    EXPECT_EQ(client.Send(second), STATUS_SUCCESS);
    expected.error = USBCAP_XFER_NOT_ACCESSED;
    expected.len = 0;
    expected.aIsoPkts[0] = USBCAP_ISOC_PACKET{0, 0, USBCAP_XFER_NOT_ACCESSED};
    ExpectRecord(second, expected);

    std::vector<ULONG> auStart;
    for (const usbsim::RecordedUrb &urb : UrbsOf(dev, URB_FUNCTION_ISOCH_TRANSFER))
        auStart.push_back(urb.As<_URB_ISOCH_TRANSFER>().StartFrame);
    // One entry for each transfer above, in order. The last one shows that the late transfer did
    // reach the device and was not held back by the driver.
    EXPECT_EQ(auStart, (std::vector<ULONG>{502, 505, 1502, 1503, 1}));
}

TEST_F(UsbCap, RecordsThatCannotBeSentAreRefusedBeforeAnythingIsLocked)
{
    usbsim::Device &dev = Plug();
    UsbCapClient &client = Owner();
    ASSERT_EQ(client.SelectInterface(1, 1), STATUS_SUCCESS);
    uint8_t *pb = client.Alloc(4096);
    // Builds a record whose packets are 10 bytes each, then replaces the last one by the given
    // offset and length. The range check keeps nine packets from writing past the array of eight.
    auto isoOf = [&](uint32_t cPackets, uint16_t offLast, uint16_t cbLast) {
        USBCAP_URB rec = UsbCapClient::Urb(USBCAP_XFER_ISOC, 4, USBCAP_XFER_IN, pb, 1000);
        rec.numIsoPkts = cPackets;
        for (uint32_t i = 0; i < USBCAP_MAX_ISOC_PACKETS; i++)
            rec.aIsoPkts[i] = USBCAP_ISOC_PACKET{10, static_cast<uint16_t>(i * 10), 0};
        if (cPackets && cPackets <= USBCAP_MAX_ISOC_PACKETS)
            rec.aIsoPkts[cPackets - 1] = USBCAP_ISOC_PACKET{cbLast, offLast, 0};
        return rec;
    };
    // The limit of the 1000-byte buffer is tested from both sides: 990 + 11 = 1001 is refused, and
    // 990 + 10 = 1000 is sent.
    struct
    {
        const char *pszCase;
        USBCAP_URB rec;
        NTSTATUS rc;
    } const aCases[] = {
        {"nine packets", isoOf(9, 0, 0), STATUS_INVALID_PARAMETER},
        {"a packet past the buffer", isoOf(3, 990, 11), STATUS_INVALID_PARAMETER},
        {"a packet that ends the buffer", isoOf(3, 990, 10), STATUS_SUCCESS},
        {"unknown type", UsbCapClient::Urb(5, 1, USBCAP_XFER_IN, pb, 64), STATUS_INVALID_PARAMETER},
        {"no pipe with the endpoint", UsbCapClient::Urb(USBCAP_XFER_BULK, 7, USBCAP_XFER_IN, pb, 64),
         STATUS_INVALID_PARAMETER},
        {"isochronous on the default pipe", UsbCapClient::Urb(USBCAP_XFER_ISOC, 0, USBCAP_XFER_IN, pb, 64),
         STATUS_INVALID_PARAMETER},
        {"buffer outside the process", UsbCapClient::Urb(USBCAP_XFER_BULK, 1, USBCAP_XFER_IN, nullptr, 64),
         STATUS_ACCESS_VIOLATION},
    };
    for (auto const &c : aCases)
    {
        SCOPED_TRACE(c.pszCase);
        // Counted anew for each row, because the row that succeeds adds blocks of its own.
        size_t const cUrbs = dev.Urbs().size();
        USBCAP_URB rec = c.rec;
        // Starts at 1 so that the 0 expected for a refused record must have been written by the
        // call.
        ULONG cb = 1;
        EXPECT_EQ(client.Send(rec, &cb), c.rc);
        if (c.rc != STATUS_SUCCESS)
        {
            EXPECT_EQ(cb, 0u);
            EXPECT_EQ(dev.Urbs().size(), cUrbs) << "nothing was sent, not even a frame-number request";
        }
    }
    // A record of the wrong size.
    USBCAP_URB rec = UsbCapClient::Urb(USBCAP_XFER_BULK, 1, USBCAP_XFER_IN, pb, 64);
    // Both lengths have to match the record exactly. One byte too few on input is refused, and so
    // is one byte too many on output.
    EXPECT_EQ(client.Ioctl(USBCAP_IOCTL_SEND_URB, &rec, sizeof(rec) - 1, &rec, sizeof(rec)), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(client.Ioctl(USBCAP_IOCTL_SEND_URB, &rec, sizeof(rec), &rec, sizeof(rec) + 1), STATUS_INVALID_PARAMETER);
}

TEST_F(UsbCap, EndpointRequestsFindTheirPipe)
{
    usbsim::Device &dev = Plug();
    UsbCapClient &client = Owner();
    size_t const cUrbs = dev.Urbs().size();
    // No pipe of the test device has this address. Clearing or aborting it counts as done, with
    // nothing sent.
    UCHAR bAddress = 0x8F;
    EXPECT_EQ(client.Ioctl(USBCAP_IOCTL_CLEAR_ENDPOINT, &bAddress, 1, nullptr, 0), STATUS_SUCCESS);
    EXPECT_EQ(client.Ioctl(USBCAP_IOCTL_ABORT_ENDPOINT, &bAddress, 1, nullptr, 0), STATUS_SUCCESS);
    EXPECT_EQ(dev.Urbs().size(), cUrbs) << "no pipe, no request";

    bAddress = kbUsbCapBulkIn;
    EXPECT_EQ(client.Ioctl(USBCAP_IOCTL_CLEAR_ENDPOINT, &bAddress, 1, nullptr, 0), STATUS_SUCCESS);
    EXPECT_EQ(client.Ioctl(USBCAP_IOCTL_ABORT_ENDPOINT, &bAddress, 1, nullptr, 0), STATUS_SUCCESS);
    std::vector<usbsim::RecordedUrb> const urbs = dev.Urbs();
    // Fatal on a mismatch, since the two new entries are indexed next. Exactly one block per
    // request is expected: a reset for the clear, then an abort.
    ASSERT_EQ(urbs.size(), cUrbs + 2);
    EXPECT_EQ(urbs[cUrbs].Header().Function, URB_FUNCTION_SYNC_RESET_PIPE_AND_CLEAR_STALL);
    EXPECT_EQ(urbs[cUrbs + 1].Header().Function, URB_FUNCTION_ABORT_PIPE);
    for (size_t i = cUrbs; i < urbs.size(); i++)
        EXPECT_EQ(urbs[i].As<_URB_PIPE_REQUEST>().PipeHandle, dev.PipeHandle(kbUsbCapBulkIn));
    // The input is a single endpoint address, so even a valid address followed by an extra byte is
    // refused.
    EXPECT_EQ(client.Ioctl(USBCAP_IOCTL_CLEAR_ENDPOINT, "\x81\x00", 2, nullptr, 0), STATUS_INVALID_PARAMETER);

    // Aborting a pipe ends the transfer it holds: cancelled in the stack, which the record
    // reports as a stall.
    dev.SetEndpoint(kbUsbCapBulkIn, usbsim::Endpoint{usbsim::Endpoint::NoAnswer, {}, {}});
    // The record is declared ahead of the future, which keeps it alive until the sending thread
    // has finished with it.
    USBCAP_URB rec = UsbCapClient::Urb(USBCAP_XFER_BULK, 1, USBCAP_XFER_IN, client.Alloc(64), 64);
    std::future<NTSTATUS> xfer = std::async(std::launch::async, [&] { return client.Send(rec); });
    // The abort must find the transfer in the device. If it ran first, the transfer would arrive
    // afterwards and wait without anyone to end it.
    while (dev.Pending() == 0)
        std::this_thread::yield();
    EXPECT_EQ(client.Ioctl(USBCAP_IOCTL_ABORT_ENDPOINT, &bAddress, 1, nullptr, 0), STATUS_SUCCESS);
    // The cancelled transfer counts as a completed request with its outcome in the record, as for
    // other transfer errors.
    EXPECT_EQ(xfer.get(), STATUS_SUCCESS);
    EXPECT_EQ(rec.error, USBCAP_XFER_STALL);
    EXPECT_EQ(uint64_t(rec.len), 0u);
}

TEST_F(UsbCap, ConfigurationZeroAbortsEveryPipeAndDropsTheTable)
{
    usbsim::Device &dev = Plug();
    UsbCapClient &client = Owner();
    // Adds the isochronous pipe to the three of interface 0, so that four pipes are open when the
    // configuration is dropped.
    ASSERT_EQ(client.SelectInterface(1, 1), STATUS_SUCCESS);
    size_t const cUrbs = dev.Urbs().size();
    EXPECT_EQ(client.SetConfig(0), STATUS_SUCCESS);
    EXPECT_EQ(dev.Configuration(), 0);
    std::vector<usbsim::RecordedUrb> const urbs = dev.Urbs();
    std::vector<USHORT> auFunctions;
    for (size_t i = cUrbs; i < urbs.size(); i++)
        auFunctions.push_back(urbs[i].Header().Function);
    // The order is part of the check: the four aborts come before the device is unconfigured, so
    // no transfer is left on a pipe that is about to vanish.
    EXPECT_EQ(auFunctions, (std::vector<USHORT>{URB_FUNCTION_ABORT_PIPE, URB_FUNCTION_ABORT_PIPE, URB_FUNCTION_ABORT_PIPE,
                                                URB_FUNCTION_ABORT_PIPE, URB_FUNCTION_SELECT_CONFIGURATION}));
    EXPECT_EQ(urbs.back().As<_URB_SELECT_CONFIGURATION>().ConfigurationDescriptor, nullptr);
    EXPECT_EQ(urbs.back().Header().Length, 88);

    uint8_t *pb = client.Alloc(64);
    USBCAP_URB rec = UsbCapClient::Urb(USBCAP_XFER_BULK, 1, USBCAP_XFER_IN, pb, 64);
    // The same request would be sent while configured. Now it fails as a bad parameter, because
    // the lookup of endpoint 1 finds no table.
    EXPECT_EQ(client.Send(rec), STATUS_INVALID_PARAMETER);
    rec = UsbCapClient::Urb(USBCAP_XFER_CTRL, 0, USBCAP_XFER_IN, pb, 64);
    EXPECT_EQ(client.Send(rec), STATUS_SUCCESS) << "the default pipe stays";
    // Without a configuration there is no interface to select, not even interface 0.
    EXPECT_EQ(client.SelectInterface(0, 0), STATUS_INVALID_PARAMETER);
}

TEST_F(UsbCap, SelectInterfaceChecksTheCurrentConfiguration)
{
    usbsim::Device &dev = Plug();
    UsbCapClient &client = NewClient();
    ASSERT_EQ(client.Claim(), STATUS_SUCCESS);
    // The claim alone does not configure the device, so the interface lookup has nothing to search
    // yet.
    EXPECT_EQ(client.SelectInterface(0, 0), STATUS_INVALID_PARAMETER) << "not configured";
    ASSERT_EQ(client.SetConfig(1), STATUS_SUCCESS);
    EXPECT_EQ(client.SelectInterface(2, 0), STATUS_INVALID_PARAMETER) << "no interface 2";
    // An unknown interface and an unknown setting of a known interface give different statuses, so
    // callers can tell the two apart.
    EXPECT_EQ(client.SelectInterface(1, 5), STATUS_UNSUCCESSFUL) << "no such setting";
    // The refused calls leave configuration 1 in force, which the selections below depend on.
    EXPECT_EQ(client.SetConfig(9), STATUS_INVALID_PARAMETER) << "no such configuration";

    // Selecting a setting aborts the interface's pipes and gives it the new ones; the other
    // interface's pipes stay.
    PVOID const hBulkIn = dev.PipeHandle(kbUsbCapBulkIn);
    size_t const cUrbs = dev.Urbs().size();
    ASSERT_EQ(client.SelectInterface(1, 1), STATUS_SUCCESS);
    std::vector<usbsim::RecordedUrb> const urbs = dev.Urbs();
    // A single new block, the selection itself. Any abort here would mean that the driver touched
    // pipes of the other interface.
    ASSERT_EQ(urbs.size(), cUrbs + 1) << "setting 0 of interface 1 has no pipe to abort";
    EXPECT_EQ(urbs.back().Header().Length, 80);
    EXPECT_EQ(dev.PipeHandle(kbUsbCapBulkIn), hBulkIn);
    PVOID const hIsoIn = dev.PipeHandle(kbUsbCapIsoIn);
    ASSERT_NE(hIsoIn, nullptr);
    // Going back to setting 0 takes the isochronous pipe away, so that pipe has to be aborted
    // first. The handle saved above identifies it, as the device no longer lists it afterwards.
    ASSERT_EQ(client.SelectInterface(1, 0), STATUS_SUCCESS);
    EXPECT_EQ(UrbsOf(dev, URB_FUNCTION_ABORT_PIPE).back().As<_URB_PIPE_REQUEST>().PipeHandle, hIsoIn);
    EXPECT_EQ(dev.PipeHandle(kbUsbCapIsoIn), nullptr);
    uint8_t *pb = client.Alloc(64);
    USBCAP_URB rec = UsbCapClient::Urb(USBCAP_XFER_BULK, 1, USBCAP_XFER_IN, pb, 64, USBCAP_FLAG_SHORT_OK);
    // The bulk pipe belongs to interface 0 and must still work after interface 1 was changed
    // twice.
    EXPECT_EQ(client.Send(rec), STATUS_SUCCESS);
    EXPECT_EQ(rec.error, USBCAP_XFER_OK);
}

// A transfer that has looked up its pipe keeps using the table it found, even when another request
// swaps that table for a new one. The old table may be freed once the last such transfer is done
// with it.
TEST_F(UsbCap, ATableOutlivesTheTransfersThatLookedItUp)
{
    usbsim::Device &dev = Plug();
    UsbCapClient &client = Owner();
    ASSERT_EQ(client.SelectInterface(1, 1), STATUS_SUCCESS);
    dev.AdvanceFrames(10);
    dev.SetEndpoint(kbUsbCapIsoIn, usbsim::Endpoint{usbsim::Endpoint::Data, Pattern(64, 3), {}});
    // The isochronous transfer has found its pipe and waits for the frame number ...
    dev.Script({usbsim::Reply::NoAnswer, USBD_STATUS_SUCCESS, STATUS_SUCCESS});
    USBCAP_URB rec = UsbCapClient::Urb(USBCAP_XFER_ISOC, 4, USBCAP_XFER_IN, client.Alloc(64), 64);
    // An isochronous transfer is used because it asks the device for the frame number between
    // finding its pipe and sending its data, and that gap can be held open.
    rec.numIsoPkts = 1;
    rec.aIsoPkts[0] = USBCAP_ISOC_PACKET{64, 0, 0};
    std::future<NTSTATUS> xfer = std::async(std::launch::async, [&] { return client.Send(rec); });
    // Once something is pending, the frame-number request has reached the device, which means the
    // pipe lookup is already behind the transfer.
    while (dev.Pending() == 0)
        std::this_thread::yield();
    // ... while another request of the owner replaces the table it found the pipe in.
    EXPECT_EQ(client.SelectInterface(0, 0), STATUS_SUCCESS);
    // The selection came back while the transfer was still held, so replacing the table does not
    // wait for its users. Interface 0 was selected, which leaves the isochronous pipe of interface
    // 1 valid in the device.
    EXPECT_TRUE(StillWaiting(xfer));
    // Answers the frame-number request. The transfer then goes on with the pipe from the replaced
    // table.
    EXPECT_EQ(dev.AnswerHeld(), 1u);
    EXPECT_EQ(xfer.get(), STATUS_SUCCESS);
    EXPECT_EQ(rec.error, USBCAP_XFER_OK);
    EXPECT_EQ(uint64_t(rec.len), 64u);
    // The held answer still gives the start frame: 10 + 2 = 12.
    EXPECT_EQ(UrbsOf(dev, URB_FUNCTION_ISOCH_TRANSFER).back().As<_URB_ISOCH_TRANSFER>().StartFrame, 12u);
}

TEST_F(UsbCap, CodesAndSizesOutsideTheTable)
{
    Plug();
    // The client makes no claim, so these results do not depend on owning the device.
    UsbCapClient &client = NewClient();
    uint8_t ab[16] = {};
    ULONG cb = 1;
    // A version buffer of 4 bytes is refused, but the size needed, 8, is returned. The device
    // information wants exactly 12 bytes both ways and the claim exactly 2, while the operational
    // check ignores surplus input.
    struct
    {
        ULONG uCode;
        ULONG cbIn;
        ULONG cbOut;
        NTSTATUS rc;
        ULONG cbInfo;
    } const aCases[] = {
        {0x229844, 0, 0, STATUS_INVALID_DEVICE_REQUEST, 0},
        {USBCAP_IOCTL_GET_VERSION, 0, 4, STATUS_INVALID_PARAMETER, 8},
        {USBCAP_IOCTL_GET_DEVICE_INFO, 11, 12, STATUS_INVALID_PARAMETER, 0},
        {USBCAP_IOCTL_GET_DEVICE_INFO, 12, 13, STATUS_INVALID_PARAMETER, 0},
        {USBCAP_IOCTL_CLAIM_DEVICE, 1, 2, STATUS_INVALID_PARAMETER, 0},
        {USBCAP_IOCTL_CLAIM_DEVICE, 2, 3, STATUS_INVALID_PARAMETER, 0},
        {USBCAP_IOCTL_IS_OPERATIONAL, 7, 0, STATUS_SUCCESS, 0},
    };
    for (auto const &c : aCases)
    {
        EXPECT_EQ(client.Ioctl(c.uCode, ab, c.cbIn, ab, c.cbOut, &cb), c.rc) << std::hex << c.uCode;
        // The count is not reset between rows, so the 0 expected right after the version row's 8
        // must have been written by that next call.
        EXPECT_EQ(cb, c.cbInfo) << std::hex << c.uCode;
    }
}

TEST_F(UsbCap, ReadAndWriteAreRefused)
{
    Plug();
    UsbCapClient &client = NewClient();
    uint8_t *pb = client.Alloc(8);
    ULONG cb = 1;
    // On a started device the answer is STATUS_ACCESS_DENIED. After a removal the same calls give
    // STATUS_DELETE_PENDING, which the removal tests use to notice the change.
    EXPECT_EQ(client.Process().Read(client.Handle(), pb, 8, &cb), STATUS_ACCESS_DENIED);
    EXPECT_EQ(client.Process().Write(client.Handle(), pb, 8, &cb), STATUS_ACCESS_DENIED);
    EXPECT_EQ(cb, 0u);
}

} // namespace usbcaptest
