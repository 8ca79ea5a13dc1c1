// The guest driver image on the simulated kernel: its load gate, its start as the host sees it,
// guest programs' handles, the status a control request completes with, plug and play and power.
#include "qg-nt-fixture.h"

#include <QuilDev/DeviceMemory.h>

#include <rt/err.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

namespace qg_nt_test {

// Exercises the loaded driver from the outside. Simulated guest processes open its device and send
// control requests, while the tests themselves send plug-and-play and power requests and raise
// interrupts. The outcome is read back from the device's recorded requests and log writes and from
// the host's echo calls. A Take call before the step under test discards older records, so that
// the checks after it see that step alone. The version tests hold back the fixture's start,
// because the simulated kernel version has to be set before the image loads.
constexpr ULONG kHgcmConnect = QUILGUEST_IOCTL_HGCM_CONNECT;
constexpr ULONG kHgcmCall = QUILGUEST_IOCTL_HGCM_CALL;

/** One call of the echo service with a value and a buffer parameter. */
struct EchoCall
{
    // The header comes first and the parameters directly behind it, so one buffer of
    // sizeof(EchoCall) carries the whole call in both directions.
    QuilGuestHGCMCallInfo info;
    HGCMFunctionParameter aParms[2];
};

TEST_F(QuilGuestNt, StartsReportingToTheHostAndAProgramCallsTheHostThroughItsHandle)
{
    // Start() took these requests off the device right after the start, so nothing a later handle
    // causes can be among them.
    auto const info = OfType(m_StartRequests, VMMREQ_GUEST_INFO_REPORT);
    ASSERT_EQ(info.size(), 1u);
    EXPECT_EQ(info[0].As<VMMDevReqGuestInfo>().uOsType, 0x37100u) << "kernel 6.1";
    EXPECT_EQ(OfType(m_StartRequests, VMMREQ_GUEST_INFO2_REPORT).size(), 1u);
    auto const status = OfType(m_StartRequests, VMMREQ_GUEST_STATUS_REPORT);
    ASSERT_EQ(status.size(), 1u);
    EXPECT_EQ(status[0].As<VMMDevReqGuestStatus>().uFacility, 20u);
    EXPECT_EQ(status[0].As<VMMDevReqGuestStatus>().uStatus, 50u);
    // The completion bit is masked out, so the check holds whether or not it is set; apart from
    // it, mouse position must be the only event in the filter.
    EXPECT_EQ(m_pDev->EventFilter() & ~VMMDEV_EVENT_HGCM_COMPLETED, VMMDEV_EVENT_MOUSE_POSITION);
    auto const caps = OfType(m_StartRequests, VMMREQ_GUEST_CAPS_SET);
    ASSERT_EQ(caps.size(), 1u);
    EXPECT_EQ(caps[0].As<VMMDevReqGuestCaps>().fNotMask, 0x4u);

    ntsim::Process &proc = NewProcess();
    HANDLE h = OpenOk(proc);
    QuilGuestHGCMConnectInfo conn{};
    conn.loc.type = HGCM_SERVICE_LOCATION_EXISTING;
    strcpy(conn.loc.szName, "echo");
    ULONG cb = 0;
    // Two results count here: the request's own status and, in conn.result, the outcome of the
    // connect. Both are asserted because the call below uses the client id.
    ASSERT_EQ(Control(proc, h, kHgcmConnect, &conn, &cb), STATUS_SUCCESS);
    EXPECT_EQ(cb, sizeof(conn));
    ASSERT_EQ(conn.result, VINF_SUCCESS);

    // The buffer is the process's own; the echo answers it inverted and the value one higher.
    auto *pbBuf = static_cast<uint8_t *>(proc.AllocUser(16));
    memset(pbBuf, 0x0F, 16);
    EchoCall call{};
    call.info.u32ClientID = conn.u32ClientID;
    call.info.u32Function = 7;
    call.info.cParms = 2;
    call.aParms[0].type = HGCM_PT_U32;
    call.aParms[0].u.value32 = 41;
    call.aParms[1].type = HGCM_PT_LIN;
    call.aParms[1].u.Pointer.size = 16;
    // The record holds the address as a 64-bit number whatever the pointer size, hence the step
    // through uintptr_t.
    call.aParms[1].u.Pointer.linearAddr = uint64_t(uintptr_t(pbBuf));
    ASSERT_EQ(Control(proc, h, kHgcmCall, &call, &cb), STATUS_SUCCESS);
    EXPECT_EQ(cb, sizeof(call));
    EXPECT_EQ(call.info.result, VINF_SUCCESS);
    EXPECT_EQ(call.aParms[0].u.value32, 42u);
    // Inverting 0x0F gives 0xF0. The first and last of the 16 bytes are checked to show that the
    // answer covers the buffer from end to end.
    EXPECT_EQ(pbBuf[0], 0xF0);
    EXPECT_EQ(pbBuf[15], 0xF0);
    auto const calls = m_pHost->TakeEchoCalls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].u32Function, 7u);

    // Closing the handle disconnects what its session left connected.
    EXPECT_EQ(proc.Close(h), STATUS_SUCCESS);
    // The host is drained before the count, so that a disconnect it is still working on does not
    // show up as a connected client.
    m_pHost->Drain();
    EXPECT_EQ(m_pHost->ClientCount("echo"), 0u);
}

// The parameters are the kernel's major and minor version and the OS type expected in the report;
// an OS type of 0 stands for a load that must be refused.
class QuilGuestNtVersions : public QuilGuestNt, public ::testing::WithParamInterface<std::tuple<ULONG, ULONG, uint32_t>>
{
protected:
    void SetUp() override
    {
        // This has to be cleared before the base SetUp, which reads it and would otherwise load
        // the image before the version is set.
        m_fStart = false;
        QuilGuestNt::SetUp();
    }
};

TEST_P(QuilGuestNtVersions, TheKernelVersionGivesTheOsTypeOrRefusesTheLoad)
{
    auto const [uMajor, uMinor, uOsType] = GetParam();
    ntsim::Knobs().uMajor = uMajor;
    ntsim::Knobs().uMinor = uMinor;
    if (!uOsType)
    {
        // Starts as success, so the failure status checked below can only have come from the load.
        // On this path the fixture's driver and device pointers stay null, and TearDown runs with
        // them like that.
        NTSTATUS rc = STATUS_SUCCESS;
        EXPECT_EQ(ntsim::LoadDriver(QUIL_QUILGUEST_IMAGE, u"\\Driver\\QuilGuest", &rc), nullptr);
        EXPECT_EQ(rc, STATUS_DRIVER_UNABLE_TO_LOAD);
        return;
    }
    Start();
    auto const info = OfType(m_StartRequests, VMMREQ_GUEST_INFO_REPORT);
    ASSERT_EQ(info.size(), 1u);
    EXPECT_EQ(info[0].As<VMMDevReqGuestInfo>().uOsType, uOsType);
}

// The two refused versions are 5.3, which lies between the accepted 5.2 and 6.0, and 6.2, just
// above the highest accepted one. A plain lower and upper bound would therefore not pass this
// table.
INSTANTIATE_TEST_SUITE_P(Table, QuilGuestNtVersions,
                         ::testing::Values(std::make_tuple(4u, 0u, 0x31000u), std::make_tuple(5u, 0u, 0x32000u),
                                           std::make_tuple(5u, 1u, 0x33100u), std::make_tuple(5u, 2u, 0x34100u),
                                           std::make_tuple(6u, 0u, 0x35100u), std::make_tuple(6u, 1u, 0x37100u),
                                           std::make_tuple(5u, 3u, 0u), std::make_tuple(6u, 2u, 0u)));

TEST_F(QuilGuestNt, OpensReadsAndControlStatuses)
{
    ntsim::Process &proc = NewProcess();
    HANDLE h = nullptr;
    EXPECT_EQ(proc.Open(u"\\\\.\\QuilGuest", &h, FILE_DIRECTORY_FILE), STATUS_NOT_A_DIRECTORY);
    h = OpenOk(proc);
    uint8_t ab[8];
    // Preset to 1, so that the zero expected afterwards proves the count was written and not
    // merely left alone.
    ULONG cb = 1;
    EXPECT_EQ(proc.Read(h, ab, sizeof(ab), &cb), STATUS_NOT_SUPPORTED);
    EXPECT_EQ(cb, 0u);

    // The core's VERR_PERMISSION_DENIED (the port query is for kernel callers) ...
    QuilGuestPortInfo port{};
    cb = 1;
    EXPECT_EQ(Control(proc, h, QUILGUEST_IOCTL_GETVMMDEVPORT, &port, &cb), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(cb, 0u);
    // ... VERR_NOT_SUPPORTED (the 32-bit port query, which this build does not know) ...
    uint64_t u64 = 0;
    EXPECT_EQ(Control(proc, h, QUILGUEST_IOCTL_GETVMMDEVPORT_32, &u64, &cb),
              sizeof(void *) == 8 ? STATUS_INVALID_PARAMETER : STATUS_UNSUCCESSFUL);
    // ... and VERR_BUFFER_OVERFLOW (a wait record of 15 bytes).
    QuilGuestWaitEventInfo wait{};
    // Only the input length is 15, one short of the record; the output length is still the full
    // size, so the refusal is about the input.
    EXPECT_EQ(Control(proc, h, QUILGUEST_IOCTL_WAITEVENT, &wait, &cb, 15), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(cb, 0u);
    // A wait with nothing pending: VERR_TIMEOUT keeps its meaning; an interrupted wait
    // (VERR_INTERRUPTED) too.
    wait.u32EventMaskIn = 0x4;
    wait.u32TimeoutIn = 0;
    EXPECT_EQ(Control(proc, h, QUILGUEST_IOCTL_WAITEVENT, &wait, &cb), STATUS_IO_TIMEOUT);
    EXPECT_EQ(cb, 0u);
    // STATUS_PENDING marks the wait as unfinished; the cancel loop below runs until the waiter's
    // thread has stored something else.
    std::atomic<NTSTATUS> rcWait{STATUS_PENDING};
    // The wait goes through the same handle as the cancels, and so belongs to the session whose
    // waits they end. It has the largest time-out, so it does not run out while the loop is
    // trying.
    std::thread waiter([&] {
        QuilGuestWaitEventInfo longWait{};
        longWait.u32EventMaskIn = 0x4;
        longWait.u32TimeoutIn = UINT32_MAX;
        ULONG cbWait = 0;
        rcWait = Control(proc, h, QUILGUEST_IOCTL_WAITEVENT, &longWait, &cbWait);
    });
    // A cancel finds only the waits already in the driver: it is repeated until this one ends.
    for (;;)
    {
        uint32_t u32 = 0;
        ULONG cbCancel = 0;
        // The request takes no input, so the input length is 0; u32 is there only because Control
        // needs a record to copy.
        EXPECT_EQ(Control(proc, h, QUILGUEST_IOCTL_CANCEL_ALL_WAITS, &u32, &cbCancel, 0), STATUS_SUCCESS);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (rcWait.load() != STATUS_PENDING)
            break;
    }
    waiter.join();
    EXPECT_EQ(rcWait.load(), STATUS_CANCELLED);
    // A filter change answers nothing: success with no bytes.
    QuilGuestFilterMaskInfo mask{0x4, 0};
    cb = 1;
    EXPECT_EQ(Control(proc, h, QUILGUEST_IOCTL_CTL_FILTER_MASK, &mask, &cb), STATUS_SUCCESS);
    EXPECT_EQ(cb, 0u);
}

// The bytes returned never exceed the caller's output buffer: a short one is refused before the
// request is done (a connected client whose id the caller never got would stay with the session).
TEST_F(QuilGuestNt, AShortOutputBufferIsRefusedBeforeTheRequestIsDone)
{
    ntsim::Process &proc = NewProcess();
    HANDLE h = OpenOk(proc);
    // Empties the record, so that whatever the loop finds was caused by the requests it sends.
    m_pDev->TakeRequests();
    QuilGuestHGCMConnectInfo conn{};
    conn.loc.type = HGCM_SERVICE_LOCATION_EXISTING;
    strcpy(conn.loc.szName, "echo");
    struct
    {
        const char *pszWhat;
        uint32_t uCode;
        // Within each pair the input length stays the same and only the output length changes, so
        // the output length is what gets the request refused.
        ULONG cbIn, cbOut;
    } const aCases[] = {
        {"connect, no output", kHgcmConnect, sizeof(conn), 0},
        {"connect, one byte short", kHgcmConnect, sizeof(conn), sizeof(conn) - 1},
        {"balloon check, no output", QUILGUEST_IOCTL_CHECK_MEMORY_BALLOON, 8, 0},
        {"balloon check, half", QUILGUEST_IOCTL_CHECK_MEMORY_BALLOON, 8, 4},
    };
    // The extra 16 bytes lie behind the largest record and keep their fill pattern unless
    // something writes past the end.
    auto *pUser = static_cast<uint8_t *>(proc.AllocUser(sizeof(conn) + 16));
    for (auto const &tc : aCases)
    {
        SCOPED_TRACE(tc.pszWhat);
        // The buffer is rebuilt for each case, so a write during one case cannot hide or fake a
        // result in the next.
        memset(pUser, 0xEE, sizeof(conn) + 16);
        memcpy(pUser, &conn, sizeof(conn));
        ULONG cb = 1;
        // Sent directly and not through Control, which passes the full record size as output
        // length and so cannot express a short buffer.
        EXPECT_EQ(proc.DeviceIoControl(h, tc.uCode, pUser, tc.cbIn, pUser, tc.cbOut, &cb), STATUS_BUFFER_TOO_SMALL);
        EXPECT_EQ(cb, 0u);
        EXPECT_EQ(pUser[sizeof(conn)], 0xEE) << "nothing past the buffers";
        // The check also empties the record, which leaves the next case a clean start.
        EXPECT_TRUE(m_pDev->TakeRequests().empty()) << "the device saw the request";
    }
    proc.FreeUser(pUser);
    // Codes that answer nothing take no output buffer; a full one still connects.
    QuilGuestFilterMaskInfo mask{0x4, 0};
    auto *pMask = static_cast<QuilGuestFilterMaskInfo *>(proc.AllocUser(sizeof(mask)));
    *pMask = mask;
    ULONG cb = 1;
    EXPECT_EQ(proc.DeviceIoControl(h, QUILGUEST_IOCTL_CTL_FILTER_MASK, pMask, sizeof(mask), nullptr, 0, &cb),
              STATUS_SUCCESS);
    EXPECT_EQ(cb, 0u);
    proc.FreeUser(pMask);
    // The refused requests worked on a copy in the process's memory, so conn is still the
    // untouched request and can be sent as it is.
    EXPECT_EQ(Control(proc, h, kHgcmConnect, &conn, &cb), STATUS_SUCCESS);
    EXPECT_EQ(cb, sizeof(conn));
    EXPECT_EQ(conn.result, VINF_SUCCESS);
}

TEST_F(QuilGuestNt, LoggedTextReachesTheHostLog)
{
    ntsim::Process &proc = NewProcess();
    HANDLE h = OpenOk(proc);
    m_pDev->TakeLogWrites();
    // Five characters with no terminator: the array's size gives the request its length, and the
    // log must hold these five and nothing more.
    char achText[5] = {'h', 'e', 'l', 'l', 'o'};
    ULONG cb = 0;
    EXPECT_EQ(Control(proc, h, QUILGUEST_IOCTL_LOG, &achText, &cb), STATUS_SUCCESS);
    std::string strLog;
    // The text may arrive in more than one write, so the pieces are joined before the comparison.
    for (const std::string &write : m_pDev->TakeLogWrites())
        strLog += write;
    EXPECT_EQ(strLog, "hello");
}

TEST_F(QuilGuestNt, WithoutMemoryForASessionTheOpenFails)
{
    ntsim::Process &proc = NewProcess();
    HANDLE h = nullptr;
    // With 0 the very next page allocation fails; -1 turns the failing off. The knob is put back
    // before the status is checked, so the rest of the test and the teardown run with memory
    // again.
    ntsim::Knobs().cPageAllocsBeforeFailure = 0;
    NTSTATUS rc = proc.Open(u"\\\\.\\QuilGuest", &h);
    ntsim::Knobs().cPageAllocsBeforeFailure = -1;
    EXPECT_EQ(rc, STATUS_INSUFFICIENT_RESOURCES) << "no handle that would act in the kernel session";
    // The same process opens once memory is back, with a session of its own.
    h = OpenOk(proc);
    QuilGuestPortInfo port{};
    ULONG cb = 0;
    // The port query is refused for user sessions, so this status shows that the new handle did
    // not end up with kernel rights.
    EXPECT_EQ(Control(proc, h, QUILGUEST_IOCTL_GETVMMDEVPORT, &port, &cb), STATUS_UNSUCCESSFUL);
}

TEST_F(QuilGuestNt, KernelDriversRegisterForMouseEventsByInternalRequest)
{
    static int s_cCalls;
    // A static keeps its value when the test is repeated in one process, so the count is reset
    // here.
    s_cCalls = 0;
    QuilGuestMouseNotifyRecord rec{[](void *pv) { ++*static_cast<int *>(pv); }, &s_cCalls};
    auto internal = [&](ULONG_PTR cbRecord) {
        // A failed ASSERT leaves only the inner lambda. The status then stays pending, which fails
        // both expectations on the result below.
        NTSTATUS rcRequest = STATUS_PENDING;
        InKernel([&] {
            UNICODE_STRING name;
            RtlInitUnicodeString(&name, u"\\Device\\QuilGuest");
            PFILE_OBJECT pFile;
            PDEVICE_OBJECT pDev;
            ASSERT_EQ(IoGetDeviceObjectPointer(&name, 0, &pFile, &pDev), STATUS_SUCCESS);
            KEVENT event;
            KeInitializeEvent(&event, NotificationEvent, FALSE);
            IO_STATUS_BLOCK ios{};
            // TRUE makes this an internal device control request, which user processes cannot
            // send. The buffers are empty because the record travels in the stack location
            // instead.
            PIRP pIrp = IoBuildDeviceIoControlRequest(QUILGUEST_IOCTL_MOUSE_NOTIFY_REGISTER, pDev, nullptr, 0, nullptr,
                                                      0, TRUE, &event, &ios);
            PIO_STACK_LOCATION s = IoGetNextIrpStackLocation(pIrp);
            // The next stack location is the one the called driver will see as its own. It is
            // filled in after the build, which initialises it; these two arguments overlay the
            // unused buffer lengths and leave the control code intact.
            s->Parameters.Others.Argument1 = &rec;
            s->Parameters.Others.Argument2 = reinterpret_cast<PVOID>(cbRecord);
            rcRequest = IoCallDriver(pDev, pIrp);
            // The lookup returned a reference on the file object, and that reference keeps the
            // device in place; it is given up only after the request has been sent.
            ObDereferenceObject(pFile);
        });
        return rcRequest;
    };
    // Half a record is refused, so a caller with a wrong idea of the layout cannot register.
    EXPECT_EQ(internal(sizeof(rec) / 2), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(internal(sizeof(rec)), STATUS_SUCCESS);
    m_pDev->SetMouse(0, 100, 200);
    EXPECT_TRUE(m_pDev->RaiseEvents(VMMDEV_EVENT_MOUSE_POSITION));
    // The callback runs from the deferred routine and not in the interrupt itself, so queued
    // deferred calls are flushed before the count is read.
    KeFlushQueuedDpcs();
    EXPECT_EQ(s_cCalls, 1);
}

TEST_F(QuilGuestNt, RemovalIsRefusedUntilTheDeviceGoesAndAStopLeavesNoInterrupt)
{
    // The refusal must leave the device running, since the handle below is opened on it without a
    // new start.
    EXPECT_EQ(ntsim::PnpSend(m_pPdo, IRP_MN_QUERY_REMOVE_DEVICE, nullptr, nullptr), STATUS_UNSUCCESSFUL);

    // Stopped: no new handles, no requests on old ones, and the device's interrupt is no longer ours.
    ntsim::Process &proc = NewProcess();
    HANDLE hOld = OpenOk(proc);
    ASSERT_EQ(ntsim::PnpSend(m_pPdo, IRP_MN_QUERY_STOP_DEVICE, nullptr, nullptr), STATUS_SUCCESS);
    ASSERT_EQ(ntsim::PnpSend(m_pPdo, IRP_MN_STOP_DEVICE, nullptr, nullptr), STATUS_SUCCESS);
    HANDLE h = nullptr;
    // While the device is stopped its name still exists and the open itself fails; after the
    // removal at the end the name is gone, which gives a different status.
    EXPECT_EQ(proc.Open(u"\\\\.\\QuilGuest", &h), STATUS_UNSUCCESSFUL);
    QuilGuestFilterMaskInfo mask{0x4, 0};
    ULONG cbMask = 1;
    EXPECT_EQ(Control(proc, hOld, QUILGUEST_IOCTL_CTL_FILTER_MASK, &mask, &cbMask), STATUS_UNSUCCESSFUL);
    // A handle from before the stop can still be closed, although requests on it are refused.
    EXPECT_EQ(proc.Close(hOld), STATUS_SUCCESS);
    EXPECT_FALSE(m_pDev->RaiseEvents(VMMDEV_EVENT_MOUSE_POSITION));

    // Started again, everything works as before.
    m_pDev->TakeRequests();
    ASSERT_EQ(ntsim::PnpStart(m_pPdo, m_pDev->Resources(), m_pDev->Resources()), STATUS_SUCCESS);
    EXPECT_EQ(OfType(m_pDev->TakeRequests(), VMMREQ_GUEST_STATUS_REPORT).size(), 1u);
    h = OpenOk(proc);
    QuilGuestHGCMConnectInfo conn{};
    conn.loc.type = HGCM_SERVICE_LOCATION_EXISTING;
    strcpy(conn.loc.szName, "echo");
    ULONG cb = 0;
    EXPECT_EQ(Control(proc, h, kHgcmConnect, &conn, &cb), STATUS_SUCCESS);
    EXPECT_EQ(conn.result, VINF_SUCCESS);
    EXPECT_EQ(proc.Close(h), STATUS_SUCCESS);

    // A surprise removal says so on the log port; the removal leaves no link (and, checked by the
    // unload, no pool).
    m_pDev->TakeLogWrites();
    // The host finishes its outstanding work before the device is taken away from under it.
    m_pHost->Drain();
    ASSERT_EQ(ntsim::PnpRemove(m_pPdo, true), STATUS_SUCCESS);
    // The device object is gone, so the pointer is cleared to keep TearDown from using it again.
    m_pPdo = nullptr;
    std::string log;
    for (const std::string &s : m_pDev->TakeLogWrites())
        log += s;
    // The message may come out through the device's log port or the first serial port; both are
    // searched as one text.
    log += ntsim::TakeCom1();
    EXPECT_NE(log.find("QuilGuest: unexpected device removal"), std::string::npos) << log;
    EXPECT_EQ(proc.Open(u"\\\\.\\QuilGuest", &h), STATUS_OBJECT_NAME_NOT_FOUND);
}

TEST_F(QuilGuestNt, PowerChangesTellTheHost)
{
    // Each call takes all recorded requests, whatever their type, so it counts only the power-offs
    // since the previous call.
    auto powerOffs = [&] {
        size_t c = 0;
        for (const guestdev::Submission &sub : OfType(m_pDev->TakeRequests(), VMMREQ_POWER_STATE_SET))
            c += sub.As<VMMDevReqPowerState>().uPowerState == VMMDEV_POWER_STATE_OFF;
        return c;
    };
    auto setPower = [&](SYSTEM_POWER_STATE enmState, POWER_ACTION enmAction) {
        POWER_STATE state;
        state.SystemState = enmState;
        return ntsim::PowerSend(m_pPdo, IRP_MN_SET_POWER, SystemPowerState, state, enmAction);
    };
    m_pDev->TakeRequests();
    // The shutdown notification and the power request that follows are separate paths, and each
    // must send exactly one power-off.
    ntsim::Shutdown();
    EXPECT_EQ(powerOffs(), 1u);
    EXPECT_EQ(setPower(PowerSystemShutdown, PowerActionShutdownOff), STATUS_SUCCESS);
    EXPECT_EQ(powerOffs(), 1u);

    // A reboot gives up absolute pointing instead.
    m_pDev->SetMouse(0, 5, 5);
    EXPECT_EQ(setPower(PowerSystemShutdown, PowerActionShutdownReset), STATUS_SUCCESS);
    // Taken once and kept, because a second take would no longer contain these requests; both
    // checks have to look at the same set.
    auto subs = m_pDev->TakeRequests();
    EXPECT_EQ(OfType(subs, VMMREQ_POWER_STATE_SET).size(), 0u);
    auto const mouse = OfType(subs, VMMREQ_MOUSE_STATUS_SET);
    ASSERT_EQ(mouse.size(), 1u);
    EXPECT_EQ(mouse[0].As<VMMDevReqMouseStatus>().fMouseFeatures, 0u);
    EXPECT_EQ(m_pDev->GuestMouseFeatures(), 0u);

    // Back from hibernation the reports go again; from sleep they do not.
    EXPECT_EQ(setPower(PowerSystemHibernate, PowerActionHibernate), STATUS_SUCCESS);
    // This return to working carries the same action as the one after sleep below. The driver can
    // tell them apart only by the state it was sent to before, hibernation here and sleep there.
    EXPECT_EQ(setPower(PowerSystemWorking, PowerActionSleep), STATUS_SUCCESS);
    subs = m_pDev->TakeRequests();
    EXPECT_EQ(OfType(subs, VMMREQ_GUEST_INFO2_REPORT).size(), 1u);
    EXPECT_EQ(OfType(subs, VMMREQ_GUEST_INFO_REPORT).size(), 1u);
    EXPECT_EQ(OfType(subs, VMMREQ_GUEST_STATUS_REPORT).size(), 1u);
    EXPECT_EQ(setPower(PowerSystemSleeping3, PowerActionSleep), STATUS_SUCCESS);
    EXPECT_EQ(setPower(PowerSystemWorking, PowerActionSleep), STATUS_SUCCESS);
    EXPECT_TRUE(OfType(m_pDev->TakeRequests(), VMMREQ_GUEST_INFO_REPORT).empty());
}

} // namespace qg_nt_test
