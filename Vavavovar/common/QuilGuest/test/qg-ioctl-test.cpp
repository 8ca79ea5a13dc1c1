// The dispatcher's codes other than the waits and the calls: buffer checks and their messages,
// unknown codes, the port query, the filter, raw requests and the kernel-only request types,
// and the clipboard client's owner.
#include "qg-fixture.h"

#include <QuilDev/Requests.h>

#include <nt/sim.h>

namespace qg_ioctl_test {

// The size is checked before the address, and each refusal writes one log line. The log is
// compared as a whole, so an additional or reordered message fails the test as well.
TEST_F(QuilGuestCore, BufferSizeThenAddressChecks)
{
    InKernel([this] {
        QuilGuestWaitEventInfo info{};
        size_t cbReturned = 1;
        // One byte below the 16 that this code needs.
        EXPECT_EQ(IOCtl(m_R.pKernelSession, QUILGUEST_IOCTL_WAITEVENT, &info, 15, &cbReturned), VERR_BUFFER_OVERFLOW);
        EXPECT_EQ(cbReturned, 0u);
        // With the size right, the null pointer is what is refused.
        EXPECT_EQ(IOCtl(m_R.pKernelSession, QUILGUEST_IOCTL_WAITEVENT, nullptr, 16), VERR_INVALID_POINTER);
        // Within a page of zero, and not canonical.
        EXPECT_EQ(IOCtl(m_R.pKernelSession, QUILGUEST_IOCTL_WAITEVENT, reinterpret_cast<void *>(uintptr_t(0xFF0)), 16),
                  VERR_INVALID_POINTER);
        if constexpr (sizeof(void *) == 8)   // a 32-bit address is always canonical
        {
            // The first address above the lower canonical half on x64: bit 47 is set, but the bits
            // above it do not repeat it.
            EXPECT_EQ(IOCtl(m_R.pKernelSession, QUILGUEST_IOCTL_WAITEVENT,
                            reinterpret_cast<void *>(uintptr_t(UINT64_C(0x0000800000000000))), 16),
                      VERR_INVALID_POINTER);
        }
        // Both size and pointer are bad; the overflow code shows that the size is looked at first.
        // The minimum of 24 is the 8-byte timeout prefix and the 16-byte call header.
        EXPECT_EQ(IOCtl(m_R.pKernelSession, QUILGUEST_IOCTL_HGCM_CALL_TIMED, nullptr, 23), VERR_BUFFER_OVERFLOW);
    });
    std::string const nonCanonical =
        sizeof(void *) == 8 ? "QuilGuestCommonIOCtl: WAITEVENT: Invalid pointer 0000800000000000\r\n" : "";
    EXPECT_EQ(ntsim::TakeCom1(), "QuilGuestCommonIOCtl: WAITEVENT: cbData=0xf (15) min is 0x10 (16)\r\n"
                                 "QuilGuestCommonIOCtl: WAITEVENT: Invalid pointer 0000000000000000\r\n"
                                 "QuilGuestCommonIOCtl: WAITEVENT: Invalid pointer 0000000000000ff0\r\n"
                                     + nonCanonical
                                     + "QuilGuestCommonIOCtl: HGCM_CALL_TIMED: cbData=0x17 (23) min is 0x18 (24)\r\n");
}

// Covers a code the dispatcher does not know and one that it knows but grants to kernel sessions
// alone.
TEST_F(QuilGuestCore, UnknownCodesAndThePortQuery)
{
    User &user = NewUser();
    QuilGuestPortInfo port{};
    InProcess(*user.pProc, [&] {
        // The port query of 32-bit kernel callers: unknown to a 64-bit build.
        EXPECT_EQ(IOCtl(user.pSession, 0x22A004, &port, sizeof(port)),
                  sizeof(void *) == 8 ? VERR_NOT_SUPPORTED : VERR_PERMISSION_DENIED);
        EXPECT_EQ(IOCtl(user.pSession, QUILGUEST_IOCTL_GETVMMDEVPORT, &port, sizeof(port)), VERR_PERMISSION_DENIED);
    });
    std::string const log = ntsim::TakeCom1();
    if constexpr (sizeof(void *) == 8)
    {
        EXPECT_NE(log.find("QuilGuestCommonIOCtl: Unknown request iFunction=0x22a004 Stripped size=0x22a004\r\n"),
                  std::string::npos) << log;
    }
    EXPECT_NE(log.find("QuilGuestCommonIOCtl: GETVMMDEVPORT: Ring-0 only, caller is "), std::string::npos) << log;
    // The same query from the kernel session succeeds, so the refusal above depended on the
    // caller.
    InKernel([&] {
        size_t cbReturned = 0;
        EXPECT_EQ(IOCtl(m_R.pKernelSession, QUILGUEST_IOCTL_GETVMMDEVPORT, &port, sizeof(port), &cbReturned),
                  VINF_SUCCESS);
        // 12 bytes and not 16: the record is packed, with the 8-byte memory address directly
        // behind the port.
        EXPECT_EQ(cbReturned, 12u);
    });
    EXPECT_EQ(port.portAddress, m_pDev->RequestPort());
    uint64_t const uMemory = port.pVMMDevMemory;   // a copy: the record is packed
    EXPECT_NE(uMemory, 0u);
}

TEST_F(QuilGuestCore, TheFixedEventsStayInTheFilter)
{
    EXPECT_EQ(m_pDev->EventFilter(), VMMDEV_EVENT_MOUSE_POSITION | VMMDEV_EVENT_HGCM_COMPLETED);
    InKernel([this] {
        // Asks to add 0x4 and to remove 0x202, the two events the driver itself relies on.
        QuilGuestFilterMaskInfo mask{0x4, 0x202};
        EXPECT_EQ(IOCtl(m_R.pKernelSession, QUILGUEST_IOCTL_CTL_FILTER_MASK, &mask, sizeof(mask)), VINF_SUCCESS);
    });
    // 0x202 | 0x4: the addition took effect and the removal did not.
    EXPECT_EQ(m_pDev->EventFilter(), 0x206u);
}

TEST_F(QuilGuestCore, RawRequestsTakeTheHeaderSize)
{
    // Distinctive coordinates, so the values read below must come from the device and not from the
    // zeroed request.
    m_pDev->SetMouse(VMMDEV_MOUSE_F_HOST_WANTS_ABSOLUTE, 100, 200);
    User &user = NewUser();
    InProcess(*user.pProc, [&] {
        VMMDevReqMouseStatus req{};
        req.header.size = sizeof(req);
        req.header.version = VMMDEV_REQUEST_HEADER_VERSION;
        req.header.requestType = VMMREQ_MOUSE_STATUS_QUERY;
        size_t cbReturned = 0;
        EXPECT_EQ(IOCtl(user.pSession, QUILGUEST_IOCTL_VMMREQUEST, &req, sizeof(req), &cbReturned), VINF_SUCCESS);
        // The size given in the request's header: 24 bytes of header and 12 of mouse data.
        EXPECT_EQ(cbReturned, 36u);
        EXPECT_EQ(req.header.rc, VINF_SUCCESS);
        EXPECT_EQ(req.xPointer, 100);
        EXPECT_EQ(req.yPointer, 200);
        EXPECT_TRUE(req.fMouseFeatures & VMMDEV_MOUSE_F_HOST_WANTS_ABSOLUTE);

        // The buffer still has its full 36 bytes, but its header now claims 24, too few for this
        // request type. The -1 marks the field, so an answer written in spite of the refusal would
        // show.
        VMMDevReqMouseStatus shortReq = req;
        shortReq.header.size = 24;
        shortReq.xPointer = -1;
        EXPECT_EQ(IOCtl(user.pSession, QUILGUEST_IOCTL_VMMREQUEST, &shortReq, sizeof(shortReq), &cbReturned),
                  VERR_INVALID_PARAMETER);
        EXPECT_EQ(shortReq.xPointer, -1);
    });
}

TEST_F(QuilGuestCore, UserSessionsMayNotSendKernelOnlyRequests)
{
    // Raw host-guest, balloon, hypervisor-area and power requests would pass around the
    // driver's own checks; a user session is refused before anything reaches the device.
    User &user = NewUser();
    std::vector<uint8_t> ab(VMMDevBalloonChangeSize(1));
    auto *pHdr = reinterpret_cast<VMMDevReqHeader *>(ab.data());
    // Gives the header and the control code the same size, so that a refusal is due to the type.
    // The buffer is cleared first, as a reply may have been written into it by the send before.
    auto send = [&](QUILGUESTSESSION *pSession, uint32_t uType, uint32_t cb) {
        std::fill(ab.begin(), ab.end(), 0);
        pHdr->size = cb;
        pHdr->version = VMMDEV_REQUEST_HEADER_VERSION;
        pHdr->requestType = uType;
        return IOCtl(pSession, QUILGUEST_IOCTL_VMMREQUEST, ab.data(), cb);
    };
    struct
    {
        uint32_t uType;
        uint32_t cb;
    } const aRefused[] = {
        {VMMREQ_HYPERVISOR_AREA_SET, 32}, {VMMREQ_POWER_STATE_SET, 28}, {VMMREQ_HGCM_CONNECT, 168},
        {VMMREQ_HGCM_DISCONNECT, 36},     {VMMREQ_HGCM_CALL32, 44},     {VMMREQ_HGCM_CALL, 44},
        {VMMREQ_HGCM_CANCEL, 32},         {VMMREQ_HGCM_CANCEL2, 28},    {VMMREQ_BALLOON_CHANGE, 40},
    };
    InProcess(*user.pProc, [&] {
        for (auto const &c : aRefused)
            EXPECT_EQ(send(user.pSession, c.uType, c.cb), VERR_PERMISSION_DENIED) << c.uType;
    });
    // An error code alone would not show that the device was spared; the empty list does.
    EXPECT_TRUE(m_pDev->TakeRequests().empty());
    // A report of the ring-3 programs passes; the kernel session keeps the power request.
    InProcess(*user.pProc, [&] { EXPECT_EQ(send(user.pSession, VMMREQ_GUEST_STATUS_REPORT, 36), VINF_SUCCESS); });
    // A type refused to the user session above, now accepted: the session decides, not the
    // request.
    InKernel([&] { EXPECT_EQ(send(m_R.pKernelSession, VMMREQ_POWER_STATE_SET, 28), VINF_SUCCESS); });
    std::vector<guestdev::Submission> subs = m_pDev->TakeRequests();
    ASSERT_EQ(subs.size(), 2u);
    EXPECT_EQ(subs[0].As<VMMDevReqHeader>().requestType, VMMREQ_GUEST_STATUS_REPORT);
    EXPECT_EQ(subs[1].As<VMMDevReqHeader>().requestType, VMMREQ_POWER_STATE_SET);
}

// The clipboard client has one owning session at a time. The test follows ownership from the first
// connect through a reconnect and a refused stranger to its release when the owner closes.
TEST_F(QuilGuestCore, TheClipboardClientBelongsToItsSession)
{
    User &owner = NewUser();
    User &other = NewUser();
    uint32_t idFirst = 0, idSecond = 0;
    InProcess(*owner.pProc, [&] {
        size_t cbReturned = 0;
        // Output only: the buffer receives the 4-byte client id.
        EXPECT_EQ(IOCtl(owner.pSession, QUILGUEST_IOCTL_CLIPBOARD_CONNECT, &idFirst, sizeof(idFirst), &cbReturned),
                  VINF_SUCCESS);
        EXPECT_EQ(cbReturned, 4u);
        // The owner reconnects: the old client goes first.
        EXPECT_EQ(IOCtl(owner.pSession, QUILGUEST_IOCTL_CLIPBOARD_CONNECT, &idSecond, sizeof(idSecond)), VINF_SUCCESS);
    });
    EXPECT_NE(idFirst, idSecond);
    // Two connects but one client at the host, so the reconnect did not leave the old one behind.
    EXPECT_EQ(m_pHost->ClientCount("QuilSharedClipboard"), 1u);
    InProcess(*other.pProc, [&] {
        uint32_t id = 0;
        EXPECT_EQ(IOCtl(other.pSession, QUILGUEST_IOCTL_CLIPBOARD_CONNECT, &id, sizeof(id)), VERR_PERMISSION_DENIED);
        // Nor may it call the client, which is in no session's table.
        CallBuffer call(idSecond, 1, 0);
        EXPECT_EQ(IOCtl(other.pSession, QUILGUEST_IOCTL_HGCM_CALL, call.ab.data(), call.ab.size()), VERR_INVALID_HANDLE);
    });
    // The stranger's attempts left the owner's client connected.
    EXPECT_EQ(m_pHost->ClientCount("QuilSharedClipboard"), 1u);
    // Closing the session both disconnects the client and gives up the ownership, which the other
    // session's successful connect below relies on.
    CloseUser(owner);
    EXPECT_EQ(m_pHost->ClientCount("QuilSharedClipboard"), 0u);
    InProcess(*other.pProc, [&] {
        uint32_t id = 0;
        EXPECT_EQ(IOCtl(other.pSession, QUILGUEST_IOCTL_CLIPBOARD_CONNECT, &id, sizeof(id)), VINF_SUCCESS);
    });
    EXPECT_EQ(m_pHost->ClientCount("QuilSharedClipboard"), 1u);
}

} // namespace qg_ioctl_test
