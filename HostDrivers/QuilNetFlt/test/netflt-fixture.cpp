// The network driver tests' fixture.
#include "netflt-fixture.h"

#include <ndis/sim.h>
#include <sup/SUPR3.h>

#include <rt/err.h>

#include <chrono>
#include <cstring>
#include <dlfcn.h>
#include <thread>

void NetFlt::SetUp()
{
    ndissim::Reset();
    R0Kernel::SetUp();
    if (!LoadAtSetUp())
        return;
    LoadSupport();
    LoadNetFlt();
    ASSERT_TRUE(WaitSupportReady());
}

void NetFlt::TearDown()
{
    // What a failed test left held, so that the unloads below can finish.
    if (m_pvSwitch)
    {
        NETSWITCHREQ req{};
        Switch(NETSWITCH_OP_LET_GO, req);
        EXPECT_EQ(SUPR3FreeModule(m_pvSwitch), VINF_SUCCESS);
        m_pvSwitch = nullptr;
    }
    if (m_pProc)
    {
        SUPR3Term(false);
        SUPR3SetClientProcess(nullptr);
        m_pProc.reset();
    }
    if (m_pNetFlt)
        UnloadNetFlt();
    if (m_pSupDrv)
    {
        EXPECT_EQ(ntsim::UnloadDriver(m_pSupDrv), STATUS_SUCCESS);
        m_pSupDrv = nullptr;
    }
    R0Kernel::TearDown();
    ndissim::Reset();
}

void NetFlt::LoadSupport()
{
    NTSTATUS rc;
    m_pSupDrv = ntsim::LoadDriver(QUIL_DRV_IMAGE, u"\\Driver\\QuilDrv", &rc);
    ASSERT_EQ(rc, STATUS_SUCCESS);
    m_pProc = ntsim::CreateProcess();
    SUPR3SetClientProcess(m_pProc.get());
    ASSERT_EQ(SUPR3Init(nullptr), VINF_SUCCESS);
    ASSERT_EQ(SUPR3LoadServiceModule(QUIL_NETSWITCH_R0, "netswitch", NETSWITCH_HANDLER, &m_pvSwitch), VINF_SUCCESS);
    ntsim::TakeDbgPrint();
}

void NetFlt::LoadNetFlt(const char *pszImage, const char16_t *pwszName)
{
    NTSTATUS rc;
    m_pNetFlt = ntsim::LoadDriver(pszImage, pwszName, &rc);
    ASSERT_EQ(rc, STATUS_SUCCESS);
    void *pvImage = dlopen(pszImage, RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(pvImage, nullptr);
    auto pfnRoutines = reinterpret_cast<PFNNETFLTTESTROUTINES>(dlsym(pvImage, "NetFltTestRoutines"));
    dlclose(pvImage);
    if (!pfnRoutines)
        return;                            // a driver image without test routines
    m_pRoutines = pfnRoutines();
    InKernel([this] { R().pfnUseReleaseLog(); });
}

void NetFlt::UnloadNetFlt()
{
    // Whatever the test left attached goes as an unbind would take it.
    if (m_pRoutines)
        for (const char *pszName : {"eth0", "eth1", "eth2"})
            if (Info(pszName))
                Detach(pszName);
    EXPECT_EQ(ntsim::UnloadDriver(m_pNetFlt), STATUS_SUCCESS);
    m_pNetFlt = nullptr;
    m_pRoutines = nullptr;
}

bool NetFlt::WaitSupportReady(unsigned cMsMax)
{
    for (unsigned i = 0; i < cMsMax; i++)
    {
        if (R().pfnSupportReady())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

bool NetFlt::WaitDelaysBegun(uint32_t c, unsigned cMsMax)
{
    for (unsigned i = 0; i < cMsMax; i++)
    {
        if (R().pfnDelaysBegun() > c)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

int NetFlt::Attach(const char *pszName, int rcInit)
{
    int rc = VERR_INTERNAL_ERROR;
    InKernel([&] { rc = R().pfnAttach(pszName, rcInit); });
    return rc;
}

int NetFlt::Detach(const char *pszName, bool fStampTime)
{
    int rc = VERR_INTERNAL_ERROR;
    InKernel([&] { rc = R().pfnDetach(pszName, fStampTime); });
    return rc;
}

bool NetFlt::Info(const char *pszName, NETFLTTESTINFO *pInfo)
{
    NETFLTTESTINFO Info{};
    bool fFound = false;
    InKernel([&] { fFound = R().pfnInfo(pszName, &Info); });
    if (pInfo)
        *pInfo = Info;
    return fFound;
}

NETFLTTESTCOUNTS NetFlt::Counts()
{
    NETFLTTESTCOUNTS Counts{};
    R().pfnCounts(&Counts);
    return Counts;
}

ULONG NetFlt::PoolTagOf(const char *pszName)
{
    NETFLTTESTINFO Inst{};
    ULONG uTag = 0;
    size_t cb = 0;
    if (!Info(pszName, &Inst) || !ntsim::PoolBlockInfo(Inst.pInstance, &uTag, &cb))
        return 0;
    return uTag;
}

int NetFlt::Switch(NETSWITCHOP enmOp, NETSWITCHREQ &req)
{
    req.Hdr.u32Magic = SUPR0SERVICEREQHDR_MAGIC;
    req.Hdr.cbReq = sizeof(req);
    return SUPR3CallR0Service(NETSWITCH_SERVICE, sizeof(NETSWITCH_SERVICE) - 1, enmOp, 0, &req.Hdr);
}

int NetFlt::QueryFactory(const char *pszUuid, const char *pszName)
{
    auto pReq = std::make_unique<NETSWITCHREQ>();
    strncpy(pReq->szName, pszName, sizeof(pReq->szName) - 1);
    strncpy(pReq->szUuid, pszUuid, sizeof(pReq->szUuid) - 1);
    return Switch(NETSWITCH_OP_QUERY_FACTORY, *pReq);
}

int NetFlt::ReleaseFactory()
{
    auto pReq = std::make_unique<NETSWITCHREQ>();
    return Switch(NETSWITCH_OP_RELEASE_FACTORY, *pReq);
}

int NetFlt::Connect(const char *pszName, uint32_t fFlags, uint32_t uSlot, uint32_t *pau32Words)
{
    auto pReq = std::make_unique<NETSWITCHREQ>();
    strncpy(pReq->szName, pszName, sizeof(pReq->szName) - 1);
    pReq->uArg = fFlags;
    pReq->uSlot = uSlot;
    int rc = Switch(NETSWITCH_OP_CREATE_AND_CONNECT, *pReq);
    if (pau32Words)
        memcpy(pau32Words, pReq->au32PortWords, sizeof(pReq->au32PortWords));
    return rc;
}

int NetFlt::PortOp(NETSWITCHOP enmOp, uint32_t uArg, uint32_t uSlot, uint32_t *puResult)
{
    auto pReq = std::make_unique<NETSWITCHREQ>();
    pReq->uArg = uArg;
    pReq->uSlot = uSlot;
    int rc = Switch(enmOp, *pReq);
    if (puResult)
        *puResult = pReq->uResult;
    return rc;
}

uint32_t NetFlt::SetState(uint32_t enmState, uint32_t uSlot)
{
    uint32_t uOld = UINT32_MAX;
    EXPECT_EQ(PortOp(NETSWITCH_OP_SET_STATE, enmState, uSlot, &uOld), VINF_SUCCESS);
    return uOld;
}

int NetFlt::Transmit(uint32_t fDst, uint32_t uSlot)
{
    auto pReq = std::make_unique<NETSWITCHREQ>();
    pReq->uArg = fDst;
    pReq->uSlot = uSlot;
    pReq->cbFrame = 60;
    memset(pReq->abFrame, 0xA5, pReq->cbFrame);
    return Switch(NETSWITCH_OP_TRANSMIT, *pReq);
}

std::string NetFlt::TakeSwitchLog()
{
    auto pReq = std::make_unique<NETSWITCHREQ>();
    EXPECT_EQ(Switch(NETSWITCH_OP_TAKE_LOG, *pReq), VINF_SUCCESS);
    return pReq->szText;
}

std::thread NetFlt::TransmitIntoGate(std::atomic<int> &rcTransmit, uint32_t uSlot)
{
    rcTransmit = VERR_INTERNAL_ERROR;
    R().pfnGateArm(NETFLTTESTGATE_TRANSMIT);
    std::thread Sender([this, &rcTransmit, uSlot] { rcTransmit = Transmit(NETTRUNK_DST_WIRE, uSlot); });
    bool fArrived = false;
    InKernel([&] { fArrived = R().pfnGateWait(10000); });
    EXPECT_TRUE(fArrived);
    return Sender;
}
