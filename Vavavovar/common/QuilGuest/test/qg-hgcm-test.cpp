// Host-guest calls through the core's dispatcher and the library: connect, echo calls with
// buffers as page lists or linear buffers, timed calls and the cancels, interrupted waits, and
// the calls' argument checks.
#include "qg-fixture.h"

#include <qugl/QuglPhysHeap.h>

#include <nt/ex.h>
#include <nt/sim.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace qg_hgcm_test {

/** A buffer of a user process whose 10 bytes straddle a page boundary. */
constexpr size_t kcbStraddle = 10;
// With 4096-byte pages this is offset 4091: five of the ten bytes end the first page and five
// begin the second, provided the allocation starts on a page boundary.
constexpr size_t koffStraddle = PAGE_SIZE - 5;
/** The pool tag of the kernel buffers. */
constexpr ULONG kuQgTestTag = 0x20514754;

// Sends one fixed echo call and keeps the request the device received, so the tests can compare
// how the same buffers travel with and without the host's page-list feature. SetUpDevice is not
// overridden here, so this class stands for the host without it.
class QuilGuestEcho : public QuilGuestCore
{
protected:
    /** A user session connects to "echo" and calls it with a straddling LIN_IN buffer, a value
     *  and a LIN buffer; what the device saw of the first parameter is checked by the caller. */
    HGCMFunctionParameter EchoStraddlingCall(uint8_t **ppbIn)
    {
        User &user = NewUser();
        auto *pb = static_cast<uint8_t *>(user.Alloc(2 * PAGE_SIZE));
        uint8_t *pbIn = pb + koffStraddle;
        *ppbIn = pbIn;
        // Ten different values, 0x30 to 0x39, so a lost, doubled or swapped half of the straddling
        // buffer shows when the host's copy is compared.
        for (size_t i = 0; i < kcbStraddle; i++)
            pbIn[i] = uint8_t(0x30 + i);
        // The last three bytes of the second page: this buffer ends exactly at the end of the
        // allocation and stays within one page, so its page list needs a single entry.
        uint8_t *pbBoth = pb + 2 * PAGE_SIZE - 3;
        memcpy(pbBoth, "\x01\x02\x03", 3);
        InProcess(*user.pProc, [&] {
            QuilGuestHGCMConnectInfo conn;
            // A fatal check inside the lambda leaves the lambda alone; the checks after InProcess
            // still run, and report a call that was not made.
            ASSERT_EQ(Connect(user.pSession, "echo", &conn), VINF_HGCM_ASYNC_EXECUTE);
            EXPECT_EQ(conn.result, VINF_SUCCESS);
            EXPECT_NE(conn.u32ClientID, 0u);

            CallBuffer call(conn.u32ClientID, 7, 3);
            call.SetBuffer(0, HGCM_PT_LIN_IN, pbIn, kcbStraddle);
            call.Parm(1).type = HGCM_PT_U32;
            // The echo service adds one to a 32-bit value, so 41 has to come back as 42 in the
            // same parameter.
            call.Parm(1).u.value32 = 41;
            call.SetBuffer(2, HGCM_PT_LIN, pbBoth, 3);
            size_t cbReturned = 0;
            EXPECT_EQ(IOCtl(user.pSession, QUILGUEST_IOCTL_HGCM_CALL, call.ab.data(), call.ab.size(), &cbReturned),
                      VINF_SUCCESS);
            // The results are written back into the caller's record, so the returned count covers
            // all of it: 16 bytes of header and 3 * 16 of parameters, 64 in total.
            EXPECT_EQ(cbReturned, call.ab.size());
            EXPECT_EQ(call.Info()->result, VINF_SUCCESS);
            EXPECT_EQ(call.Parm(1).u.value32, 42u);
            EXPECT_EQ(call.Parm(2).u.Pointer.size, 3u);
        });
        EXPECT_EQ(memcmp(pbBoth, "\xFE\xFD\xFC", 3), 0);          // both ways: inverted by the host
        EXPECT_EQ(pbIn[0], 0x30);                                   // to the host only: untouched
        std::vector<guestdev::TestHgcmCall> calls = m_pHost->TakeEchoCalls();
        EXPECT_EQ(calls.size(), 1u);
        // The size check above does not stop the test, and cannot be a fatal one because this
        // method returns a value; the guard keeps calls[0] from being read in an empty vector.
        if (!calls.empty())
        {
            EXPECT_EQ(calls[0].u32Function, 7u);
            EXPECT_EQ(calls[0].aParms[0].abData, std::vector<uint8_t>(pbIn, pbIn + kcbStraddle));
            EXPECT_EQ(calls[0].aParms[1].u64Value, 41u);
        }
        // Filtering by type drops the connect request and the interrupt acknowledgements that the
        // device also recorded.
        std::vector<guestdev::Submission> subs = TakeRequestsOfType(VMMREQ_HGCM_CALL);
        EXPECT_EQ(subs.size(), 1u);
        // A zeroed parameter has type 0, which is neither a page list nor a linear type, so the
        // calling test fails at its type check.
        if (subs.empty())
            return HGCMFunctionParameter{};
        // The bytes move to a member because subs ends with this method, while a page list's
        // offset is resolved later against the start of the whole request.
        m_LastCall = subs[0].abRequest;
        return VMMDevHGCMCallParms(reinterpret_cast<VMMDevReqHGCMCall *>(m_LastCall.data()))[0];
    }
    // The last echo call as it was submitted: request, parameters and any page lists behind them.
    // Filled by EchoStraddlingCall and empty until then.
    std::vector<uint8_t> m_LastCall;
};

// Differs from its base in the host's feature bits alone, so a different form of the request can
// be put down to them.
class QuilGuestEchoPageLists : public QuilGuestEcho
{
protected:
    // SetUp calls this before it starts the driver image, so the feature is already in place when
    // the driver comes up.
    void SetUpDevice() override { m_pDev->SetHostVersion({4, 1, 0, 0, VMMDEV_HOST_F_PAGE_LISTS}); }
};

// Ten bytes across a page boundary need two page entries, although they would fit in one page by
// size.
TEST_F(QuilGuestEchoPageLists, AStraddlingBufferGoesAsATwoPageList)
{
    uint8_t *pbIn = nullptr;
    HGCMFunctionParameter const parm = EchoStraddlingCall(&pbIn);
    ASSERT_EQ(parm.type, HGCM_PT_PAGELIST);
    EXPECT_EQ(parm.u.PageList.size, kcbStraddle);
    // The lists follow the 44-byte request and its three parameters.
    ASSERT_EQ(parm.u.PageList.offset, 44u + 3 * 16);
    auto const *pList = reinterpret_cast<const HGCMPageList *>(m_LastCall.data() + parm.u.PageList.offset);
    EXPECT_EQ(pList->flags, HGCM_PAGELIST_TO_HOST);
    // The offset within the first page is kept apart from the page addresses; for a page-aligned
    // allocation it is 4091 (0xFFB).
    EXPECT_EQ(pList->offFirstPage, uintptr_t(pbIn) & 0xFFF);
    EXPECT_EQ(pList->cPages, 2);
    // Adds up to 132: 92 for the request and its parameters, 24 for the two-page list of the first
    // buffer and 16 for the one-page list of the third. The 32-bit value adds no list.
    EXPECT_EQ(m_LastCall.size(), 44u + 3 * 16 + (8 + 2 * 8) + (8 + 1 * 8));
}

// The counterpart of the page-list test: the parameter keeps its type and carries the caller's own
// virtual address.
TEST_F(QuilGuestEcho, WithoutPageListsTheBufferGoesLinear)
{
    uint8_t *pbIn = nullptr;
    HGCMFunctionParameter const parm = EchoStraddlingCall(&pbIn);
    EXPECT_EQ(parm.type, HGCM_PT_LIN_IN);
    EXPECT_EQ(parm.u.Pointer.size, kcbStraddle);
    uint64_t const uLinear = parm.u.Pointer.linearAddr;   // a copy: the parameters are packed
    EXPECT_EQ(uLinear, uint64_t(uintptr_t(pbIn)));
    // 92 bytes, the request and its parameters with nothing behind them.
    EXPECT_EQ(m_LastCall.size(), 44u + 3 * 16);
}

// Two outcomes are kept apart: the return status tells whether the call was carried out, the
// record's result what the service or host said. A caller that looks at the status alone would
// miss both failures below.
TEST_F(QuilGuestCore, ServiceFailureIsTheResultNotTheStatus)
{
    m_pHost->SetFailStatus(VERR_ACCESS_DENIED);
    InKernel([this] {
        uint32_t const idClient = ConnectOk(m_R.pKernelSession, "fail");
        CallBuffer call(idClient, 1, 0);
        // VINF_SUCCESS although the service fails the call: the host did complete the request, so
        // the dispatcher has nothing to report.
        EXPECT_EQ(IOCtl(m_R.pKernelSession, QUILGUEST_IOCTL_HGCM_CALL, call.ab.data(), call.ab.size()), VINF_SUCCESS);
        EXPECT_EQ(call.Info()->result, VERR_ACCESS_DENIED);
        // An unknown service: the transport succeeds, the record carries the host's refusal.
        QuilGuestHGCMConnectInfo info;
        EXPECT_EQ(Connect(m_R.pKernelSession, "nosuch", &info), VINF_HGCM_ASYNC_EXECUTE);
        EXPECT_EQ(info.result, VERR_HGCM_SERVICE_NOT_FOUND);
    });
}

/** How the host answers the cancels of a call that "hold" keeps. */
struct CancelCase
{
    // Names the case in the trace of a failed check.
    const char *pszName;
    int rcCancel2;        ///< 0: served
    int rcCancel;         ///< 0: served
    uint32_t uCancelType; ///< the request that carries the cancel
    // True when both cancels are refused: the host may still write to the request, so its memory
    // has to stay allocated.
    bool fLeaked;
};

// Walks through the ways out of a timed-out call: the newer cancel by address, the fallback that
// resubmits the request itself, and giving the request's memory up when both are refused. The
// caller sees VERR_TIMEOUT in each case.
TEST_F(QuilGuestCore, TimedCallOnHoldIsCancelledOrGivenUp)
{
    CancelCase const aCases[] = {
        {"cancel2", 0, 0, VMMREQ_HGCM_CANCEL2, false},
        {"cancel fallback", VERR_NOT_IMPLEMENTED, 0, VMMREQ_HGCM_CANCEL, false},
        {"neither", VERR_NOT_IMPLEMENTED, VERR_INVALID_PARAMETER, VMMREQ_HGCM_CANCEL, true},
    };
    for (CancelCase const &c : aCases)
    {
        SCOPED_TRACE(c.pszName);
        // Both codes are set on each pass, so a refusal from the case before does not carry over;
        // 0 restores normal service.
        m_pDev->SetFailure(VMMREQ_HGCM_CANCEL2, c.rcCancel2);
        m_pDev->SetFailure(VMMREQ_HGCM_CANCEL, c.rcCancel);
        User &user = NewUser();
        uint32_t idClient = 0;
        InProcess(*user.pProc, [&] { idClient = ConnectOk(user.pSession, "hold"); });
        // Empties the record of requests and the log after the connect, so that subs[0] below is
        // the call and the log holds this case's messages alone.
        m_pDev->TakeRequests();
        ntsim::TakeCom1();
        // Function 3 with one parameter and a timeout of 10. The function and parameter count come
        // back in the leak message, and 44 + 16 gives its 60 bytes.
        CallBuffer call(idClient, 3, 1, true, 10);
        call.Parm(0).type = HGCM_PT_U32;
        InProcess(*user.pProc, [&] {
            EXPECT_EQ(IOCtl(user.pSession, QUILGUEST_IOCTL_HGCM_CALL_TIMED, call.ab.data(), call.ab.size()), VERR_TIMEOUT);
        });
        std::vector<guestdev::Submission> subs = TakeRequestsButAcks();
        // The call and at least one cancel; where CANCEL2 is refused, the fallback makes it three.
        ASSERT_GE(subs.size(), 2u);
        EXPECT_EQ(subs[0].As<VMMDevReqHeader>().requestType, VMMREQ_HGCM_CALL);
        EXPECT_EQ(subs[0].rc, VINF_HGCM_ASYNC_EXECUTE);
        // The physical address is the call's identity for the host: CANCEL2 names it in a field,
        // while CANCEL is sent from that very address.
        uint64_t const uPhysCall = subs[0].uPhys;
        bool fCancelSeen = false;
        for (guestdev::Submission const &sub : subs)
        {
            uint32_t const uType = sub.As<VMMDevReqHeader>().requestType;
            if (uType == VMMREQ_HGCM_CANCEL2)
            {
                EXPECT_EQ(sub.As<VMMDevReqHGCMCancel2>().physReqToCancel, uPhysCall);
            }
            if (uType == c.uCancelType)
            {
                fCancelSeen = true;
                if (uType == VMMREQ_HGCM_CANCEL)
                {
                    // The fallback reuses the call's own memory: same address, with the type
                    // changed to CANCEL and the cancelled flag set. A fresh block would not tell
                    // the host which call is meant.
                    EXPECT_EQ(sub.uPhys, uPhysCall);
                    EXPECT_TRUE(sub.As<VMMDevHGCMRequestHeader>().fFlags & VMMDEV_HGCM_F_CANCELLED);
                }
            }
        }
        EXPECT_TRUE(fCancelSeen);
        std::string const log = ntsim::TakeCom1();
        // A served cancel takes the call off the device's pending list; with both refused it stays
        // there, still owned by the host.
        EXPECT_EQ(m_pDev->HgcmPendingCount(), c.fLeaked ? 1u : 0u);
        if (c.fLeaked)
        {
            EXPECT_NE(log.find("quglR0HGCMInternalDoCall: Leaking 60 bytes. Pending call to 3 with 1 parms. (rc2=-78)"),
                      std::string::npos) << log;
            // The host completes the request it still holds: it writes into memory the guest
            // never freed, and nothing else is disturbed.
            m_pHost->ReleaseHeld(VINF_SUCCESS);
            // Waits for the completion to be carried out, since the memory is inspected next.
            m_pHost->Drain();
            VMMDevHGCMRequestHeader hdr{};
            // Read by physical address, because the guest caller has long returned and holds no
            // pointer to the request.
            ASSERT_TRUE(ntsim::PhysRead(uPhysCall, &hdr, sizeof(hdr)));
            // Type and size are still those the fallback cancel left behind, so the block was not
            // reused in the meantime; the done flag below is the host's late write.
            EXPECT_EQ(hdr.header.requestType, VMMREQ_HGCM_CANCEL);
            EXPECT_EQ(hdr.header.size, 60u);
            EXPECT_TRUE(hdr.fFlags & VMMDEV_HGCM_F_DONE);
        }
        else
            EXPECT_EQ(log.find("Leaking"), std::string::npos);
        // The call's client still works.
        m_pHost->ReleaseHeld(VINF_SUCCESS);
        // Closing the session disconnects its client, so a count of 0 shows that the connection
        // outlived the cancelled or abandoned call.
        CloseUser(user);
        EXPECT_EQ(m_pHost->ClientCount("hold"), 0u);
    }
}

// An untimed call to a service that does not answer can end through the process's end; the driver
// then has to withdraw the request from the host before it returns.
TEST_F(QuilGuestCore, AnEndingProcessInterruptsItsCallAndCancelsIt)
{
    User &user = NewUser();
    uint32_t idClient = 0;
    InProcess(*user.pProc, [&] { idClient = ConnectOk(user.pSession, "hold"); });
    m_pDev->TakeRequests();
    int rc = VINF_SUCCESS;
    // The call blocks until it is interrupted, so it needs a thread of its own. rc is written
    // there and read after join, which orders the two accesses.
    std::thread caller([&] {
        CallBuffer call(idClient, 3, 0);
        InProcess(*user.pProc, [&] {
            rc = IOCtl(user.pSession, QUILGUEST_IOCTL_HGCM_CALL, call.ab.data(), call.ab.size());
        });
    });
    // The process may end only once the host holds the call; earlier, the test would not meet a
    // waiting caller.
    while (m_pHost->HeldCount() == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    user.pProc->End();
    caller.join();
    EXPECT_EQ(rc, VERR_INTERRUPTED);
    // One cancel is enough here, as the device serves CANCEL2 unless a failure has been set for
    // it.
    EXPECT_EQ(TakeRequestsOfType(VMMREQ_HGCM_CANCEL2).size(), 1u);
    EXPECT_EQ(m_pDev->HgcmPendingCount(), 0u);
}

// Goes to the library routine directly, past the dispatcher, so the test picks the flags that tell
// kernel callers from others. Each refusal must come before anything is submitted, which the check
// for an empty request list confirms.
TEST_F(QuilGuestCorePageLists, CallArgumentChecks)
{
    InKernel([this] {
        uint32_t const idClient = ConnectOk(m_R.pKernelSession, "echo");
        m_pDev->TakeRequests();
        // Eleven slots of 64 bytes, one per buffer of the eleven-parameter case, 704 bytes in all.
        auto *pbKernel = static_cast<uint8_t *>(ExAllocatePoolWithTag(NonPagedPool, 11 * 64, kuQgTestTag));
        ASSERT_NE(pbKernel, nullptr);
        auto call = [&](CallBuffer &buf, uint32_t fFlags) {
            return m_R.pfnHGCMCall(buf.Info(), uint32_t(buf.ab.size()), fFlags, m_R.pfnWait, m_R.pDevExt, UINT32_MAX);
        };

        CallBuffer tooMany(idClient, 1, 33);
        for (uint32_t i = 0; i < 33; i++)
            tooMany.SetBuffer(i, HGCM_PT_LIN, pbKernel + i, 1);
        EXPECT_EQ(call(tooMany, QUGLR0_HGCMCALL_F_KERNEL), VERR_INVALID_PARAMETER);

        CallBuffer badFlags(idClient, 1, 1);
        badFlags.SetBuffer(0, HGCM_PT_LIN, pbKernel, 1);
        // The buffer is well formed, so the refusal is for the flag value 2.
        EXPECT_EQ(call(badFlags, 2), VERR_INVALID_PARAMETER);

        CallBuffer eleven(idClient, 1, 11);
        for (uint32_t i = 0; i < 11; i++)
            eleven.SetBuffer(i, HGCM_PT_LIN, pbKernel + 64 * i, 8);
        // For a kernel caller eleven buffers of 8 bytes are already too many, far fewer than the
        // 33 above.
        EXPECT_EQ(call(eleven, QUGLR0_HGCMCALL_F_KERNEL), VERR_INVALID_PARAMETER);

        CallBuffer userLocked(idClient, 1, 1);
        userLocked.SetBuffer(0, HGCM_PT_LOCKED, pbKernel, 8);
        // Flags 0 marks a call that is not from the kernel, and such a caller may not pass the
        // locked-buffer type.
        EXPECT_EQ(call(userLocked, 0), VERR_INVALID_PARAMETER);

        // A kernel page list both ways; the list sits after the parameter.
        CallBuffer both(idClient, 1, 1);
        // Makes room for a list header and one page entry, 8 bytes each. The record was 16 + 16
        // bytes, so the list starts at 32. Growing may move the vector, hence the pointers are
        // taken afterwards.
        both.ab.resize(both.ab.size() + 16);
        both.Parm(0).type = HGCM_PT_PAGELIST;
        both.Parm(0).u.PageList.size = 8;
        both.Parm(0).u.PageList.offset = 32;
        auto *pList = reinterpret_cast<HGCMPageList *>(both.ab.data() + 32);
        pList->flags = HGCM_PAGELIST_BOTH;
        pList->cPages = 1;
        // A page-aligned address, so that the direction flags remain the reason for the refusal.
        HGCMPageListPages(pList)[0] = 0x10000;
        EXPECT_EQ(call(both, QUGLR0_HGCMCALL_F_KERNEL), VERR_INVALID_PARAMETER);

        CallBuffer big(idClient, 1, 1);
        // One byte above 16 MiB, while the real buffer has 704 bytes: the size has to be refused
        // before its pages are touched.
        big.SetBuffer(0, HGCM_PT_LIN, pbKernel, 0x1000001);
        EXPECT_EQ(call(big, QUGLR0_HGCMCALL_F_KERNEL), VERR_OUT_OF_RANGE);

        for (uint32_t uType : {0u, HGCM_PT_PHYS, 11u})
        {
            CallBuffer bad(idClient, 1, 1);
            bad.Parm(0).type = uType;
            EXPECT_EQ(call(bad, QUGLR0_HGCMCALL_F_KERNEL), VERR_INVALID_PARAMETER) << uType;
        }
        EXPECT_TRUE(TakeRequestsButAcks().empty());

        // Empty buffers lock nothing and go as they are, with address 0.
        CallBuffer empty(idClient, 1, 1);
        empty.SetBuffer(0, HGCM_PT_LIN, pbKernel, 0);
        EXPECT_EQ(call(empty, QUGLR0_HGCMCALL_F_KERNEL), VINF_SUCCESS);
        std::vector<guestdev::Submission> subs = TakeRequestsOfType(VMMREQ_HGCM_CALL);
        ASSERT_EQ(subs.size(), 1u);
        auto *pReq = reinterpret_cast<VMMDevReqHGCMCall *>(subs[0].abRequest.data());
        EXPECT_EQ(VMMDevHGCMCallParms(pReq)[0].type, HGCM_PT_LIN);
        EXPECT_EQ(VMMDevHGCMCallParms(pReq)[0].u.Pointer.size, 0u);
        uint64_t const uLinear = VMMDevHGCMCallParms(pReq)[0].u.Pointer.linearAddr;
        EXPECT_EQ(uLinear, 0u);
        ExFreePoolWithTag(pbKernel, kuQgTestTag);
    });
    // The refusals above are also logged; -2 is VERR_INVALID_PARAMETER.
    EXPECT_NE(ntsim::TakeCom1().find("QuglR0HGCMInternalCall: quglR0HGCMInternalPreprocessCall failed. rc=-2"),
              std::string::npos);
}

// Shows the order of the dispatcher's checks by giving records several defects at once: the
// returned code tells which check came first.
TEST_F(QuilGuestCore, DispatcherCallChecks)
{
    User &owner = NewUser();
    User &other = NewUser();
    uint32_t idOwner = 0;
    InProcess(*owner.pProc, [&] { idOwner = ConnectOk(owner.pSession, "echo"); });
    InProcess(*other.pProc, [&] {
        ConnectOk(other.pSession, "echo");
        // The parameter count is looked at before anything else, the client id included.
        CallBuffer insane(0xDEAD, 1, 0);
        // The record was built for no parameters and has 16 bytes, its client id is unknown and
        // its count absurd. VERR_INVALID_PARAMETER instead of VERR_INVALID_HANDLE shows that the
        // id was not reached.
        insane.Info()->cParms = 5000;
        EXPECT_EQ(IOCtl(other.pSession, QUILGUEST_IOCTL_HGCM_CALL, insane.ab.data(), insane.ab.size()),
                  VERR_INVALID_PARAMETER);
        // One byte short of 16 + 2 * 16, and with another session's client: the size is checked
        // before the client.
        CallBuffer shortBuf(idOwner, 1, 2);
        EXPECT_EQ(IOCtl(other.pSession, QUILGUEST_IOCTL_HGCM_CALL, shortBuf.ab.data(), shortBuf.ab.size() - 1),
                  VERR_INVALID_PARAMETER);
        // Well formed this time, so the client id decides: the id exists at the host but belongs
        // to the other session.
        CallBuffer foreign(idOwner, 1, 0);
        EXPECT_EQ(IOCtl(other.pSession, QUILGUEST_IOCTL_HGCM_CALL, foreign.ab.data(), foreign.ab.size()),
                  VERR_INVALID_HANDLE);
        QuilGuestHGCMDisconnectInfo disc{0, idOwner};
        EXPECT_EQ(IOCtl(other.pSession, QUILGUEST_IOCTL_HGCM_DISCONNECT, &disc, sizeof(disc)), VERR_INVALID_HANDLE);
    });
    InProcess(*owner.pProc, [&] {
        // The session's own client and a record of full size, so the 40 parameters themselves are
        // what is refused.
        CallBuffer forty(idOwner, 1, 40);
        for (uint32_t i = 0; i < 40; i++)
            forty.Parm(i).type = HGCM_PT_U32;
        EXPECT_EQ(IOCtl(owner.pSession, QUILGUEST_IOCTL_HGCM_CALL, forty.ab.data(), forty.ab.size()),
                  VERR_INVALID_PARAMETER);
    });
    // Both clients are still there, so the foreign disconnect did not reach the host.
    EXPECT_EQ(m_pHost->ClientCount("echo"), 2u);
    CloseUser(owner);
    EXPECT_EQ(m_pHost->ClientCount("echo"), 1u);   // a closing session disconnects its clients
}

TEST_F(QuilGuestCore, The65thConnectOfASessionIsRefusedAndUndone)
{
    User &user = NewUser();
    InProcess(*user.pProc, [&] {
        for (unsigned i = 0; i < QUILGUEST_MAX_SESSION_CLIENTS; i++)
            ConnectOk(user.pSession, "echo");
        QuilGuestHGCMConnectInfo info;
        EXPECT_EQ(Connect(user.pSession, "echo", &info), VERR_TOO_MANY_OPEN_FILES);
    });
    // The host's count stays at the limit: the refused connect left no client behind that no
    // session would own.
    EXPECT_EQ(m_pHost->ClientCount("echo"), QUILGUEST_MAX_SESSION_CLIENTS);
    EXPECT_NE(ntsim::TakeCom1().find("QuilGuestCommonIOCtl: HGCM_CONNECT: too many HGCMConnect calls for one session!"),
              std::string::npos);
}

/** How often a text stands in the log. */
size_t CountIn(const std::string &log, const std::string &text)
{
    // The search resumes one character after each hit, so overlapping hits count too: "aa" stands
    // twice in "aaa".
    size_t c = 0;
    for (size_t off = log.find(text); off != std::string::npos; off = log.find(text, off + 1))
        c++;
    return c;
}

// Both counts are exact, so no other call in this test may fail in either of these ways.
TEST_F(QuilGuestCore, MessageLimits)
{
    InKernel([this] {
        CallBuffer foreign(0x1234, 1, 0);
        // 34 failures are the smallest number that yields the invalid-handle message; 33 would
        // leave the log without it.
        for (int i = 0; i < 34; i++)
            EXPECT_EQ(IOCtl(m_R.pKernelSession, QUILGUEST_IOCTL_HGCM_CALL, foreign.ab.data(), foreign.ab.size()),
                      VERR_INVALID_HANDLE);
        // A connected client gets past the handle check, so these failures come from the call
        // itself and are counted separately.
        CallBuffer forty(ConnectOk(m_R.pKernelSession, "echo"), 1, 40);
        for (uint32_t i = 0; i < 40; i++)
            forty.Parm(i).type = HGCM_PT_U32;
        // One more than the 32 messages expected, so the last failure has to be silent.
        for (int i = 0; i < 33; i++)
            EXPECT_EQ(IOCtl(m_R.pKernelSession, QUILGUEST_IOCTL_HGCM_CALL, forty.ab.data(), forty.ab.size()),
                      VERR_INVALID_PARAMETER);
    });
    std::string const log = ntsim::TakeCom1();
    // The invalid-handle message only from the 34th failure on; the call failure at most 32 times.
    EXPECT_EQ(CountIn(log, "QuilGuestCommonIOCtl: HGCM_CALL: Invalid handle. u32Client=1234\r\n"), 1u);
    EXPECT_EQ(CountIn(log, "QuilGuestCommonIOCtl: HGCM_CALL: 64 Failed. rc=-2.\r\n"), 32u);
}

// Makes the same call with 12-byte and with 16-byte parameters from one 32-bit process and
// compares results, data and what the host received.
TEST_F(QuilGuestCore, TwelveByteParametersOfA32BitProcessGiveTheSameResults)
{
    User &user32 = NewUser(true);
    auto *pb = static_cast<uint8_t *>(user32.Alloc(PAGE_SIZE));
    // The short parameter stores the address in 32 bits; memory above 4 GiB would be cut off in
    // the cast below.
    ASSERT_LT(uint64_t(uintptr_t(pb)) + PAGE_SIZE, uint64_t(1) << 32) << "a 32-bit process's memory";
    // Two equal copies 64 bytes apart, one for each call, because the echo service inverts its
    // buffer in place.
    memcpy(pb, "\x10\x20\x30\x40", 4);
    memcpy(pb + 64, "\x10\x20\x30\x40", 4);
    InProcess(*user32.pProc, [&] {
        uint32_t const idClient = ConnectOk(user32.pSession, "echo");
        CallBuffer call32(idClient, 9, 3, false, 0, sizeof(HGCMFunctionParameter32));
        call32.Parm32(0).type = HGCM_PT_U32;
        call32.Parm32(0).u.value32 = 7;
        call32.Parm32(1).type = HGCM_PT_U64;
        // 2 to the power of 32, whose low half is zero: a conversion that dropped the upper half
        // would turn it into 0.
        call32.Parm32(1).u.value64 = UINT64_C(0x100000000);
        call32.Parm32(2).type = HGCM_PT_LIN;
        call32.Parm32(2).u.Pointer.size = 4;
        call32.Parm32(2).u.Pointer.linearAddr = uint32_t(uintptr_t(pb));
        size_t cbReturned = 0;
        EXPECT_EQ(IOCtl(user32.pSession, QUILGUEST_IOCTL_HGCM_CALL_32, call32.ab.data(), call32.ab.size(), &cbReturned),
                  VINF_SUCCESS);
        // 52 bytes, counted in the caller's short parameters and not in the 16-byte ones.
        EXPECT_EQ(cbReturned, 16u + 3 * 12);

        CallBuffer call64(idClient, 9, 3);
        call64.Parm(0).type = HGCM_PT_U32;
        call64.Parm(0).u.value32 = 7;
        call64.Parm(1).type = HGCM_PT_U64;
        call64.Parm(1).u.value64 = UINT64_C(0x100000000);
        call64.SetBuffer(2, HGCM_PT_LIN, pb + 64, 4);
        EXPECT_EQ(IOCtl(user32.pSession, QUILGUEST_IOCTL_HGCM_CALL, call64.ab.data(), call64.ab.size()), VINF_SUCCESS);

        EXPECT_EQ(call32.Info()->result, call64.Info()->result);
        EXPECT_EQ(call32.Parm32(0).u.value32, 8u);
        EXPECT_EQ(call32.Parm32(0).u.value32, call64.Parm(0).u.value32);
        uint64_t const u64From32 = call32.Parm32(1).u.value64, u64From64 = call64.Parm(1).u.value64;
        EXPECT_EQ(u64From32, u64From64);
        EXPECT_EQ(call32.Parm32(2).u.Pointer.size, call64.Parm(2).u.Pointer.size);
        // A 12-byte parameter of a type the short form does not know.
        call32.Parm32(2).type = HGCM_PT_LOCKED;
        EXPECT_EQ(IOCtl(user32.pSession, QUILGUEST_IOCTL_HGCM_CALL_32, call32.ab.data(), call32.ab.size()),
                  VERR_INVALID_PARAMETER);
    });
    EXPECT_EQ(memcmp(pb, pb + 64, 4), 0);
    // Equality of the copies would also hold if neither call had touched them; this shows that the
    // host inverted the bytes, 0x10 to 0xEF.
    EXPECT_EQ(memcmp(pb, "\xEF\xDF\xCF\xBF", 4), 0);
    std::vector<guestdev::TestHgcmCall> calls = m_pHost->TakeEchoCalls();
    // Two calls, not three: the one with the refused parameter type did not reach the service.
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].aParms[1].u64Value, calls[1].aParms[1].u64Value);
    EXPECT_NE(ntsim::TakeCom1().find("QuglR0HGCMInternalCall32: pParm32 type 0x7 invalid."), std::string::npos);
}

} // namespace qg_hgcm_test
