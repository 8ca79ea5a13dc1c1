// The user-mode support library against the driver: the session, memory, paging mode,
// semaphores, and a monitor module loaded natively and called through both call paths.
#include "supdrv-fixture.h"

#include <sup/SUPR3.h>

#include <rt/err.h>

namespace {

class SupLib : public SupDrv
{
protected:
    void SetUp() override
    {
        SupDrv::SetUp();
        SUPR3SetClientProcess(m_pProc.get());
    }
    void TearDown() override
    {
        SUPR3Term(false);
        SUPR3SetClientProcess(nullptr);
        SupDrv::TearDown();
    }
};

} // namespace

TEST_F(SupLib, SessionMemoryPagingAndSemaphores)
{
    PSUPDRVSESSION pSession = nullptr;
    ASSERT_EQ(SUPR3Init(&pSession), VINF_SUCCESS);
    EXPECT_NE(pSession, nullptr);

    ntsim::CpuScenario scenario;
    scenario.cpuid[0x80000001] = {0, 0, 0, (1u << 20) | (1u << 29)};
    ntsim::SetCpuScenario(scenario);
    EXPECT_EQ(SUPR3GetPagingMode(), 10u);

    void *pv = nullptr;
    ASSERT_EQ(SUPR3PageAlloc(3, &pv), VINF_SUCCESS);
    memset(pv, 0x3C, 3 * 4096);
    EXPECT_EQ(SUPR3PageFree(pv, 3), VINF_SUCCESS);
    EXPECT_EQ(SUPR3PageFree(pv, 3), VERR_INVALID_PARAMETER);

    SUPSEMEVENT hEvent = 0;
    SUPSEMEVENTMULTI hMulti = 0;
    ASSERT_EQ(SUPSemEventCreate(pSession, &hEvent), VINF_SUCCESS);
    ASSERT_EQ(SUPSemEventMultiCreate(pSession, &hMulti), VINF_SUCCESS);
    EXPECT_EQ(SUPSemEventWaitNoResume(pSession, hEvent, 0), VERR_TIMEOUT);
    EXPECT_EQ(SUPSemEventMultiWaitNoResume(pSession, hMulti, 1), VERR_TIMEOUT);
    EXPECT_EQ(SUPSemEventWaitNoResume(pSession, hMulti, 0), VERR_INVALID_HANDLE);
    // The semaphores go with the session.
}

TEST_F(SupLib, MonitorModuleThroughBothCallPaths)
{
    ASSERT_EQ(SUPR3Init(nullptr), VINF_SUCCESS);
    EXPECT_EQ(SUPR3CallVMMR0Ex(0, 0, 0, 0, nullptr), VERR_WRONG_ORDER);

    void *pvImage = nullptr;
    ASSERT_EQ(SUPR3LoadModule(QUIL_TST_VMMR0, "tstVMMR0", &pvImage, nullptr), VINF_SUCCESS);
    EXPECT_NE(pvImage, nullptr);
    // A second load of the same module finds it.
    void *pvAgain = nullptr;
    EXPECT_EQ(SUPR3LoadModule(QUIL_TST_VMMR0, "tstVMMR0", &pvAgain, nullptr), VINF_SUCCESS);
    EXPECT_EQ(pvAgain, pvImage);

    // The extended entry gets the packet and its status comes back in rc.
    uint8_t abPacket[16] = {};
    SUPREQPACKETHDR hdr{SUPVMMR0REQHDR_MAGIC, sizeof(abPacket)};
    memcpy(abPacket, &hdr, sizeof(hdr));
    EXPECT_EQ(SUPR3CallVMMR0Ex(0, 0, 0, 42, abPacket), 42);
    EXPECT_STREQ(reinterpret_cast<char *>(abPacket + 8), "ring-0");
    EXPECT_EQ(SUPR3CallVMMR0Ex(0, 0, 0, uint64_t(-7), nullptr), -7);

    // The big form from another session of the process: a packet is required.
    Cookie();
    std::vector<uint8_t> big = Request(64, 64);
    auto *pBig = reinterpret_cast<SUPCALLVMMR0 *>(big.data());
    pBig->u64Arg = 5;
    SUPREQPACKETHDR const bigHdr{SUPVMMR0REQHDR_MAGIC, 16};
    memcpy(&big[48], &bigHdr, sizeof(bigHdr));
    ASSERT_EQ(Send(SUP_IOCTL_CALL_VMMR0_BIG, big), STATUS_SUCCESS);
    EXPECT_EQ(Hdr(big)->rc, 5);
    EXPECT_STREQ(reinterpret_cast<char *>(&big[56]), "ring-0");
    ntsim::TakeDbgPrint();
    big = Request(48, 48);
    EXPECT_EQ(Send(SUP_IOCTL_CALL_VMMR0_BIG, big), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(ntsim::TakeDbgPrint(), "SUP_IOCTL_CALL_VMMR0_BIG: cbIn=0x30 < 0x38\n");
    big = Request(64, 64);
    memset(&big[48], 0xEE, 8);
    EXPECT_EQ(Send(SUP_IOCTL_CALL_VMMR0, big), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(ntsim::TakeDbgPrint(), "SUP_IOCTL_CALL_VMMR0: pVMMReq->u32Magic == SUPVMMR0REQHDR_MAGIC\n");

    // The fast path needs the session's VM handle.
    // The IRP fails with STATUS_INVALID_PARAMETER.
    EXPECT_EQ(SUPR3CallVMMR0Fast(1, 3), RTErrConvertFromNtStatus(STATUS_INVALID_PARAMETER));
    ASSERT_EQ(SUPR3SetVMForFast(0x7f0000010000), VINF_SUCCESS);
    uint64_t const cPoolBefore = ntsim::PoolAllocationCount();
    for (int i = 0; i < 1000; i++)
        ASSERT_EQ(SUPR3CallVMMR0Fast(1, 3), VINF_SUCCESS);
    EXPECT_EQ(ntsim::PoolAllocationCount(), cPoolBefore);
    EXPECT_EQ(SUPR3CallVMMR0Ex(0, 0, 1, 0, nullptr), 1000);
    EXPECT_EQ(SUPR3CallVMMR0Ex(0, 0, 2, 0, nullptr), 1003);
    ntsim::TakeDbgPrint();
    EXPECT_EQ(SUPR3SetVMForFast(0x7f0000010001), RTErrConvertFromNtStatus(STATUS_INVALID_PARAMETER));
    EXPECT_EQ(ntsim::TakeDbgPrint(), "SUP_IOCTL_SET_VM_FOR_FAST: pVMR0=00007f0000010001!\n");

    // Power notifications reach the module's callback: suspend (1), then resume (2).
    ntsim::NotifyCallback(u"\\Callback\\PowerState", reinterpret_cast<PVOID>(3), reinterpret_cast<PVOID>(0));
    ntsim::NotifyCallback(u"\\Callback\\PowerState", reinterpret_cast<PVOID>(3), reinterpret_cast<PVOID>(1));
    ntsim::NotifyCallback(u"\\Callback\\PowerState", reinterpret_cast<PVOID>(4), reinterpret_cast<PVOID>(1));
    EXPECT_EQ(SUPR3CallVMMR0Ex(0, 0, 3, 0, nullptr), 12);

    EXPECT_EQ(SUPR3FreeModule(pvImage), VINF_SUCCESS);
    EXPECT_EQ(SUPR3FreeModule(pvImage), VINF_SUCCESS);
    EXPECT_EQ(SUPR3CallVMMR0Ex(0, 0, 0, 1, nullptr), VERR_WRONG_ORDER);
    EXPECT_EQ(SUPR3FreeModule(pvImage), VERR_INVALID_HANDLE);
}

TEST_F(SupLib, NativeLoaderFailures)
{
    ASSERT_EQ(SUPR3Init(nullptr), VINF_SUCCESS);
    void *pv = nullptr;
    RTERRORINFO errInfo{};
    EXPECT_EQ(SUPR3LoadModule("/nonexistent/module.r0", "nothere", &pv, nullptr), VERR_FILE_NOT_FOUND);
    // The kernel cannot load the file: its status and the driver's message.
    ntsim::Knobs().rcLoadImage = STATUS_INVALID_IMAGE_HASH;
    ntsim::TakeDbgPrint();
    EXPECT_EQ(SUPR3LoadModule(QUIL_TST_VMMR0, "tstVMMR0", &pv, &errInfo), VERR_LDR_IMAGE_HASH);
    EXPECT_EQ(ntsim::TakeDbgPrint(), std::string("QuilDrv: rcNt=c0000428 '\\??\\") + QUIL_TST_VMMR0 + "'\n");
    ntsim::Knobs().rcLoadImage = 0;
}

TEST_F(SupLib, ServiceModuleCalls)
{
    PSUPDRVSESSION pSession = nullptr;
    ASSERT_EQ(SUPR3Init(&pSession), VINF_SUCCESS);
    struct Req
    {
        SUPREQPACKETHDR Hdr;
        char szMsg[64];
    } req{};
    req.Hdr.u32Magic = SUPR0SERVICEREQHDR_MAGIC;
    req.Hdr.cbReq = sizeof(req);
    EXPECT_EQ(SUPR3CallR0Service("tstSrvR0", 8, 1, 0, &req.Hdr), VERR_MODULE_NOT_FOUND);

    void *pvBase = nullptr;
    EXPECT_EQ(SUPR3LoadServiceModule(QUIL_TST_SRVR0, "tstSrvR0", "NoSuchHandler", &pvBase), VERR_SYMBOL_NOT_FOUND);
    ASSERT_EQ(SUPR3LoadServiceModule(QUIL_TST_SRVR0, "tstSrvR0", "tstSrvReqHandler", &pvBase), VINF_SUCCESS);
    EXPECT_NE(pvBase, nullptr);

    // The handler gets the operation, the argument, the library's session and the request.
    EXPECT_EQ(SUPR3CallR0Service("tstSrvR0xyz", 8, 1, 42, &req.Hdr), VINF_SUCCESS);
    EXPECT_STREQ(req.szMsg, "arg=42");
    EXPECT_EQ(SUPR3CallR0Service("tstSrvR0", 8, 2, 0, &req.Hdr), VINF_SUCCESS);
    char szSession[32];
    snprintf(szSession, sizeof(szSession), "%p", static_cast<void *>(pSession));
    EXPECT_STREQ(req.szMsg, szSession);
    EXPECT_EQ(SUPR3CallR0Service("tstSrvR0", 8, 7, 0, &req.Hdr), -42);
    EXPECT_STREQ(req.szMsg, "!Unknown test #7");
    req.Hdr.u32Magic = 0;
    EXPECT_EQ(SUPR3CallR0Service("tstSrvR0", 8, 1, 0, &req.Hdr), VERR_INVALID_PARAMETER);

    EXPECT_EQ(SUPR3FreeModule(pvBase), VINF_SUCCESS);
    req.Hdr.u32Magic = SUPR0SERVICEREQHDR_MAGIC;
    EXPECT_EQ(SUPR3CallR0Service("tstSrvR0", 8, 1, 0, &req.Hdr), VERR_MODULE_NOT_FOUND);
}
