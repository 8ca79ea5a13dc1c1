// Driver semaphores, service calls and logger settings as a user process uses them.
#include "supdrv-fixture.h"

#include <rt/err.h>

#include <nt/ke.h>

#include <atomic>
#include <thread>

namespace {

class SupSem : public SupDrv
{
protected:
    void SetUp() override
    {
        SupDrv::SetUp();
        Cookie();
    }

    /** SEM_OP3: creates a semaphore (or asks for the resolution); rc and the output word. */
    std::pair<int32_t, uint32_t> Op3(uint32_t uType, uint32_t uOp, uint32_t hSem = 0, uint32_t uRes = 0)
    {
        std::vector<uint8_t> buf = Request(48, 48);
        auto *pReq = reinterpret_cast<SUPSEMOP3 *>(buf.data());
        pReq->u.In.uType = uType;
        pReq->u.In.hSem = hSem;
        pReq->u.In.uOp = uOp;
        pReq->u.In.u32Reserved = uRes;
        m_rcNt = Send(SUP_IOCTL_SEM_OP3, buf);
        return {pReq->Hdr.rc, pReq->u.Out.hSem};
    }

    int32_t Op2(uint32_t uType, uint32_t hSem, uint32_t uOp, uint64_t uArg = 0, ntsim::Process *pProc = nullptr,
                uint32_t uReserved = 0)
    {
        std::vector<uint8_t> buf = Request(48, 24);
        auto *pReq = reinterpret_cast<SUPSEMOP2 *>(buf.data());
        pReq->In.uType = uType;
        pReq->In.hSem = hSem;
        pReq->In.uOp = uOp;
        pReq->In.uReserved = uReserved;
        pReq->In.uArg = uArg;
        m_rcNt = Send(SUP_IOCTL_SEM_OP2, buf, nullptr, pProc);
        return pReq->Hdr.rc;
    }

    NTSTATUS m_rcNt = 0;
};

} // namespace

TEST_F(SupSem, EventLifeThroughHandles)
{
    auto [rc, hEvent] = Op3(SUP_SEMKIND_EVENT, SUP_SEMOP3_CREATE);
    ASSERT_EQ(rc, VINF_SUCCESS);
    EXPECT_GE(hEvent, 1u);
    EXPECT_EQ(Op2(SUP_SEMKIND_EVENT, hEvent, SUP_SEMOP_WAIT_MS, 0), VERR_TIMEOUT);
    EXPECT_EQ(Op2(SUP_SEMKIND_EVENT, hEvent, SUP_SEMOP_SIGNAL), VINF_SUCCESS);
    EXPECT_EQ(Op2(SUP_SEMKIND_EVENT, hEvent, SUP_SEMOP_WAIT_MS, 0), VINF_SUCCESS);
    EXPECT_EQ(Op2(SUP_SEMKIND_EVENT, hEvent, SUP_SEMOP_WAIT_NS_REL, 1000), VERR_TIMEOUT);
    // The wrong kind, a reset of an event, an unknown operation or kind.
    EXPECT_EQ(Op2(SUP_SEMKIND_EVENT_MULTI, hEvent, SUP_SEMOP_SIGNAL), VERR_INVALID_HANDLE);
    EXPECT_EQ(Op2(SUP_SEMKIND_EVENT, hEvent, SUP_SEMOP_RESET), VERR_INVALID_FUNCTION);
    EXPECT_EQ(Op2(SUP_SEMKIND_EVENT, hEvent, 6), VERR_INVALID_FUNCTION);
    EXPECT_EQ(Op2(2, hEvent, SUP_SEMOP_SIGNAL), VERR_INVALID_PARAMETER);
    Op2(SUP_SEMKIND_EVENT, hEvent, SUP_SEMOP_SIGNAL, 0, nullptr, 1);   // fails before any answer
    EXPECT_EQ(m_rcNt, STATUS_INVALID_PARAMETER);
    EXPECT_EQ(ntsim::TakeDbgPrint(), "SUP_IOCTL_SEM_OP2: pReq->u.In.uReserved == 0\n");

    EXPECT_EQ(Op2(SUP_SEMKIND_EVENT, hEvent, SUP_SEMOP_CLOSE), VINF_OBJECT_DESTROYED);
    EXPECT_EQ(Op2(SUP_SEMKIND_EVENT, hEvent, SUP_SEMOP_CLOSE), VERR_INVALID_HANDLE);
    EXPECT_EQ(Op2(SUP_SEMKIND_EVENT, 0, SUP_SEMOP_CLOSE), VINF_SUCCESS);
}

TEST_F(SupSem, MultiEventAndOp3Checks)
{
    auto [rc, hMulti] = Op3(SUP_SEMKIND_EVENT_MULTI, SUP_SEMOP3_CREATE);
    ASSERT_EQ(rc, VINF_SUCCESS);
    EXPECT_EQ(Op2(SUP_SEMKIND_EVENT_MULTI, hMulti, SUP_SEMOP_SIGNAL), VINF_SUCCESS);
    EXPECT_EQ(Op2(SUP_SEMKIND_EVENT_MULTI, hMulti, SUP_SEMOP_WAIT_MS, 0), VINF_SUCCESS);
    EXPECT_EQ(Op2(SUP_SEMKIND_EVENT_MULTI, hMulti, SUP_SEMOP_WAIT_MS, 0), VINF_SUCCESS);   // stays signalled
    EXPECT_EQ(Op2(SUP_SEMKIND_EVENT_MULTI, hMulti, SUP_SEMOP_RESET), VINF_SUCCESS);
    EXPECT_EQ(Op2(SUP_SEMKIND_EVENT_MULTI, hMulti, SUP_SEMOP_WAIT_MS, 0), VERR_TIMEOUT);
    EXPECT_EQ(Op2(SUP_SEMKIND_EVENT, hMulti, SUP_SEMOP_SIGNAL), VERR_INVALID_HANDLE);

    auto [rcRes, uRes] = Op3(SUP_SEMKIND_EVENT, SUP_SEMOP3_GET_RESOLUTION);
    EXPECT_EQ(rcRes, VINF_SUCCESS);
    EXPECT_GT(uRes, 0u);
    EXPECT_EQ(Op3(SUP_SEMKIND_EVENT, 2).first, VERR_INVALID_FUNCTION);
    EXPECT_EQ(Op3(3, SUP_SEMOP3_CREATE).first, VERR_INVALID_PARAMETER);
    ntsim::TakeDbgPrint();
    Op3(SUP_SEMKIND_EVENT, SUP_SEMOP3_CREATE, 5);
    EXPECT_EQ(m_rcNt, STATUS_INVALID_PARAMETER);
    EXPECT_EQ(ntsim::TakeDbgPrint(), "SUP_IOCTL_SEM_OP3: hEvent == NIL_SUPSEMEVENT\n");
    Op3(SUP_SEMKIND_EVENT_MULTI, SUP_SEMOP3_CREATE, 0, 1);
    EXPECT_EQ(m_rcNt, STATUS_INVALID_PARAMETER);
    EXPECT_EQ(ntsim::TakeDbgPrint(),
              "SUP_IOCTL_SEM_OP3: pReq->u.In.u32Reserved == 0 && pReq->u.In.u64Reserved == 0\n");
    // The multiple-release event is left for the session's close.
}

TEST_F(SupSem, IndefiniteWaitEndsWhenAlertedOrWhenTheProcessEnds)
{
    auto [rc, hEvent] = Op3(SUP_SEMKIND_EVENT, SUP_SEMOP3_CREATE);
    ASSERT_EQ(rc, VINF_SUCCESS);
    std::atomic<PKTHREAD> pWaiter{nullptr};
    int32_t rcWait = 0;
    std::thread waiter([&, hEvent = hEvent] {
        pWaiter = KeGetCurrentThread();
        rcWait = Op2(SUP_SEMKIND_EVENT, hEvent, SUP_SEMOP_WAIT_MS, 0xFFFFFFFF);
    });
    while (!pWaiter)
        std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ntsim::QueueUserApc(pWaiter);
    waiter.join();
    EXPECT_EQ(rcWait, VERR_INTERRUPTED);

    // A process that ends releases every thread waiting on its semaphores.
    auto [rcMulti, hMulti] = Op3(SUP_SEMKIND_EVENT_MULTI, SUP_SEMOP3_CREATE);
    ASSERT_EQ(rcMulti, VINF_SUCCESS);
    std::atomic<int> cDone{0};
    std::vector<std::thread> threads;
    std::vector<int32_t> aRc(3, 0);
    for (int i = 0; i < 3; i++)
        threads.emplace_back([&, i, hMulti = hMulti] {
            aRc[i] = Op2(SUP_SEMKIND_EVENT_MULTI, hMulti, SUP_SEMOP_WAIT_MS, 0xFFFFFFFF);
            cDone++;
        });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(cDone.load(), 0);
    m_pProc->End();
    for (auto &t : threads)
        t.join();
    for (int32_t rcEnd : aRc)
        EXPECT_EQ(rcEnd, VERR_INTERRUPTED);
    m_hFile = nullptr;   // closed with the process
}

TEST_F(SupSem, ServiceCallsAreNotImplemented)
{
    std::vector<uint8_t> buf = Request(64, 64);
    auto *pReq = reinterpret_cast<SUPCALLSERVICE *>(buf.data());
    strcpy(pReq->szName, "diagR0SemMutex");
    ASSERT_EQ(Send(SUP_IOCTL_CALL_SERVICE, buf), STATUS_SUCCESS);
    EXPECT_EQ(pReq->Hdr.rc, VERR_NOT_IMPLEMENTED);

    // With a packet: it comes back unchanged.
    buf = Request(80, 80);
    pReq = reinterpret_cast<SUPCALLSERVICE *>(buf.data());
    strcpy(pReq->szName, "x");
    SUPREQPACKETHDR pkt{SUPR0SERVICEREQHDR_MAGIC, 16};
    memcpy(&buf[64], &pkt, 8);
    memcpy(&buf[72], "packet!", 8);
    ASSERT_EQ(Send(SUP_IOCTL_CALL_SERVICE, buf), STATUS_SUCCESS);
    EXPECT_EQ(pReq->Hdr.rc, VERR_NOT_IMPLEMENTED);
    EXPECT_EQ(memcmp(&buf[72], "packet!", 8), 0);

    struct Case
    {
        uint32_t cbIn;
        uint32_t u32Magic, cbPacket;
        bool fFullName;
        const char *pszMsg;
    } const aBad[] = {
        {68, 0, 0, false, "SUP_IOCTL_CALL_SERVICE: cbIn=0x44 < 0x48\n"},
        {80, 0x12345678, 16, false, "SUP_IOCTL_CALL_SERVICE: pSrvReq->u32Magic == SUPR0SERVICEREQHDR_MAGIC\n"},
        {80, SUPR0SERVICEREQHDR_MAGIC, 8,  false,
         "SUP_IOCTL_CALL_SERVICE: Invalid input/output sizes. cbIn=80 expected 72. cbOut=80 expected 72.\n"},
        {64, 0, 0, true, "SUP_IOCTL_CALL_SERVICE: RTStrEnd(pReq->u.In.szName, sizeof(pReq->u.In.szName))\n"},
    };
    ntsim::TakeDbgPrint();
    for (const Case &c : aBad)
    {
        buf = Request(c.cbIn, c.cbIn);
        if (c.cbIn >= 72)
        {
            SUPREQPACKETHDR bad{c.u32Magic, c.cbPacket};
            memcpy(&buf[64], &bad, 8);
        }
        if (c.fFullName)
            memset(&buf[24], 'a', 28);
        EXPECT_EQ(Send(SUP_IOCTL_CALL_SERVICE, buf), STATUS_INVALID_PARAMETER);
        EXPECT_EQ(ntsim::TakeDbgPrint(), c.pszMsg);
    }
}

TEST_F(SupSem, LoggerSettings)
{
    auto send = [&](uint32_t fWhich, uint32_t fWhat, const char *pszFlags, const char *pszGroups,
                    bool fTerminated = true) {
        std::string strTab = std::string(pszFlags) + '\0' + pszGroups + '\0';
        if (!fTerminated)
            strTab.back() = 'x';
        std::vector<uint8_t> buf = Request(uint32_t(44 + strTab.size()), 24);
        auto *pReq = reinterpret_cast<SUPLOGGERSETTINGS *>(buf.data());
        pReq->fWhich = fWhich;
        pReq->fWhat = fWhat;
        pReq->offFlags = 0;
        pReq->offGroups = uint32_t(strlen(pszFlags) + 1);
        pReq->offDestination = uint32_t(strTab.size() - 1);
        memcpy(&buf[44], strTab.data(), strTab.size());
        m_rcNt = Send(SUP_IOCTL_LOGGER_SETTINGS, buf);
        return pReq->Hdr.rc;
    };
    EXPECT_EQ(send(SUPLOGGERSETTINGS_WHICH_RELEASE, SUPLOGGERSETTINGS_WHAT_DESTROY, "", ""), VERR_ACCESS_DENIED);
    EXPECT_EQ(send(SUPLOGGERSETTINGS_WHICH_DEBUG, SUPLOGGERSETTINGS_WHAT_SETTINGS, "", "all"), VERR_NOT_FOUND);
    EXPECT_EQ(send(SUPLOGGERSETTINGS_WHICH_RELEASE, SUPLOGGERSETTINGS_WHAT_SETTINGS, "buffered", "-all"),
              VINF_SUCCESS);
    EXPECT_EQ(send(SUPLOGGERSETTINGS_WHICH_RELEASE, SUPLOGGERSETTINGS_WHAT_CREATE, "", "all"), VERR_ALREADY_EXISTS);
    EXPECT_EQ(send(SUPLOGGERSETTINGS_WHICH_DEBUG, SUPLOGGERSETTINGS_WHAT_CREATE, "", "all"), VINF_SUCCESS);
    EXPECT_EQ(send(SUPLOGGERSETTINGS_WHICH_DEBUG, SUPLOGGERSETTINGS_WHAT_CREATE, "", "all"), VERR_ALREADY_EXISTS);
    EXPECT_EQ(send(SUPLOGGERSETTINGS_WHICH_DEBUG, SUPLOGGERSETTINGS_WHAT_DESTROY, "x", ""), VERR_INVALID_PARAMETER);
    EXPECT_EQ(send(SUPLOGGERSETTINGS_WHICH_DEBUG, SUPLOGGERSETTINGS_WHAT_DESTROY, "", ""), VINF_SUCCESS);
    EXPECT_EQ(send(SUPLOGGERSETTINGS_WHICH_DEBUG, SUPLOGGERSETTINGS_WHAT_SETTINGS, "", ""), VERR_NOT_FOUND);
    ntsim::TakeDbgPrint();

    send(SUPLOGGERSETTINGS_WHICH_DEBUG, SUPLOGGERSETTINGS_WHAT_SETTINGS, "ab", "cd", false);
    EXPECT_EQ(m_rcNt, STATUS_INVALID_PARAMETER);
    EXPECT_EQ(ntsim::TakeDbgPrint(), "SUP_IOCTL_LOGGER_SETTINGS: cbIn=0x32 cbStrTab=0x6 LastChar=120\n");
    send(2, SUPLOGGERSETTINGS_WHAT_SETTINGS, "", "");
    EXPECT_EQ(ntsim::TakeDbgPrint(),
              "SUP_IOCTL_LOGGER_SETTINGS: pReq->u.In.fWhich <= SUPLOGGERSETTINGS_WHICH_RELEASE\n");
    std::vector<uint8_t> buf = Request(46, 28);
    EXPECT_EQ(Send(SUP_IOCTL_LOGGER_SETTINGS, buf), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(ntsim::TakeDbgPrint(),
              "SUP_IOCTL_LOGGER_SETTINGS: Invalid input/output sizes. cbOut=28 expected 24.\n");
    buf = Request(44, 24);
    EXPECT_EQ(Send(SUP_IOCTL_LOGGER_SETTINGS, buf), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(ntsim::TakeDbgPrint(),
              "SUP_IOCTL_LOGGER_SETTINGS: pReq->Hdr.cbIn >= SUP_IOCTL_LOGGER_SETTINGS_SIZE_IN(1)\n");
}
