// The library's flavour for other kernel drivers, in a driver loaded before the guest driver:
// the wait for the guest driver, the handle table, and host-guest calls through the guest
// driver's kernel session, in the form of the build.
#include "quglidc-test-driver-ioctl.h"

#include "QuglInternal.h"
#include "guest-test-image.h"
#include "guest-test-world.h"

#include <QuilDev/HGCM.h>
#include <QuilDev/Requests.h>

#include <guestdev/integration-device.h>
#include <guestdev/test-hgcm-host.h>

#include <rt/err.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace quglidc_test {

#if UINTPTR_MAX == UINT32_MAX
using Parm = HGCMFunctionParameter32;
#else
using Parm = HGCMFunctionParameter;
#endif
constexpr ULONG kuTag = 0x51496474;

class QuglIdc : public GuestTestWorld
{
protected:
    void SetUp() override
    {
        GuestTestWorld::SetUp();
        NTSTATUS rc;
        m_pIdcDriver = ntsim::LoadDriver(QUIL_QUGLIDC_TEST_DRIVER, u"\\Driver\\QuglIdcTest", &rc);
        ASSERT_EQ(rc, STATUS_SUCCESS);
        InKernel([this] { TakeRoutines(u"\\Device\\QuglIdcTest", QUGLIDCTEST_IOCTL_GET_ROUTINES, &m_R, sizeof(m_R)); });
        ASSERT_NE(m_R.pData, nullptr);
    }
    void TearDown() override
    {
        if (m_R.pData)
            InKernel(m_R.pfnTerminate);
        if (m_pHost)
            m_pHost->Drain();
        GuestTestImageStop(m_pGuestDriver, m_pPdo);
        if (m_pIdcDriver)
        {
            EXPECT_EQ(ntsim::UnloadDriver(m_pIdcDriver), STATUS_SUCCESS);
        }
        GuestTestWorld::TearDown();
    }
    void StartGuestDriver()
    {
        GuestTestImageStart(QUIL_QUILGUEST_IMAGE, u"\\Driver\\QuilGuest", *m_pDev, &m_pGuestDriver, &m_pPdo);
    }
    template <typename Fn>
    auto K(Fn fn)
    {
        decltype(fn()) r{};
        InKernel([&] { r = fn(); });
        return r;
    }
    int Connect(const char *pszService, QuglHGCMHandle *pHandle, QuilGuestHGCMConnectInfo *pInfo)
    {
        memset(pInfo, 0, sizeof(*pInfo));
        pInfo->loc.type = HGCM_SERVICE_LOCATION_EXISTING;
        strcpy(pInfo->loc.szName, pszService);
        return K([&] { return m_R.pfnHGCMConnect(pHandle, pInfo); });
    }

    PDRIVER_OBJECT m_pIdcDriver = nullptr;
    PDRIVER_OBJECT m_pGuestDriver = nullptr;
    PDEVICE_OBJECT m_pPdo = nullptr;
    QUGLIDCTESTROUTINES m_R{};
};

TEST_F(QuglIdc, StartsBeforeTheGuestDriverAndWorksOnceItIsThere)
{
    ASSERT_EQ(K(m_R.pfnInit), VINF_SUCCESS);
    EXPECT_EQ(m_R.pData->state, QUGL_STATE_INITIALIZING);
    VMMDevReqHeader *pReq = nullptr;
    EXPECT_EQ(K([&] { return m_R.pfnGRAlloc(&pReq, sizeof(VMMDevReqHostVersion), VMMREQ_HOST_VERSION_QUERY); }),
              VERR_QUGL_NOT_INITIALIZED);

    StartGuestDriver();
    m_pDev->TakeRequests();
    // The port query is a kernel session's: the library's requests carry no file object.
    ASSERT_EQ(K([&] { return m_R.pfnGRAlloc(&pReq, sizeof(VMMDevReqHostVersion), VMMREQ_HOST_VERSION_QUERY); }),
              VINF_SUCCESS);
    EXPECT_EQ(m_R.pData->state, QUGL_STATE_READY);
    EXPECT_EQ(m_R.pData->portVMMDev, m_pDev->RequestPort());
    EXPECT_EQ(m_R.pData->pVMMDevMemory, m_pDev->Memory());
    EXPECT_EQ(m_R.pData->hostVersion.major, 4) << "asked once the guest driver answered";
    EXPECT_EQ(K([&] { return m_R.pfnGRPerform(pReq); }), VINF_SUCCESS);
    InKernel([&] { m_R.pfnGRFree(pReq); });
    EXPECT_EQ(m_pDev->TakeRequests().size(), 2u) << "the host version when ready, then the caller's";
}

TEST_F(QuglIdc, CallsTheHostThroughTheGuestDriversKernelSession)
{
    StartGuestDriver();
    ASSERT_EQ(K(m_R.pfnInit), VINF_SUCCESS);
    QuglHGCMHandle h = nullptr;
    QuilGuestHGCMConnectInfo conn;
    ASSERT_EQ(Connect("echo", &h, &conn), VINF_SUCCESS);
    ASSERT_EQ(conn.result, VINF_SUCCESS);

    // A kernel buffer goes as it is: only a kernel session's calls may pass one.
    struct
    {
        QuilGuestHGCMCallInfo info;
        Parm aParms[2];
    } call{};
    // (pool: the simulated kernel locks only memory of its own frames)
    auto *abBuf = static_cast<uint8_t *>(ExAllocatePoolWithTag(NonPagedPool, 8, kuTag));
    memset(abBuf, 0x33, 8);
    call.info.u32ClientID = conn.u32ClientID;
    call.info.u32Function = 3;
    call.info.cParms = 2;
    call.aParms[0].type = HGCM_PT_U32;
    call.aParms[0].u.value32 = 9;
    call.aParms[1].type = HGCM_PT_LIN;
    call.aParms[1].u.Pointer.size = 8;
    call.aParms[1].u.Pointer.linearAddr = decltype(call.aParms[1].u.Pointer.linearAddr)(uintptr_t(abBuf));
    EXPECT_EQ(K([&] { return m_R.pfnHGCMCall(h, &call.info, sizeof(call)); }), VINF_SUCCESS);
    EXPECT_EQ(call.info.result, VINF_SUCCESS);
    EXPECT_EQ(call.aParms[0].u.value32, 10u);
    EXPECT_EQ(abBuf[0], 0xCC);
    ExFreePoolWithTag(abBuf, kuTag);
    EXPECT_EQ(m_pHost->TakeEchoCalls().size(), 1u);

    // A record shorter than its parameters is refused before it is sent.
    EXPECT_EQ(K([&] { return m_R.pfnHGCMCall(h, &call.info, sizeof(call) - 1); }), VERR_INVALID_PARAMETER);
    EXPECT_TRUE(m_pHost->TakeEchoCalls().empty());
    EXPECT_NE(ntsim::TakeCom1().find("calculated size"), std::string::npos);

    QuilGuestHGCMDisconnectInfo disc{0, conn.u32ClientID};
    EXPECT_EQ(K([&] { return m_R.pfnHGCMDisconnect(h, &disc); }), VINF_SUCCESS);
    m_pHost->Drain();
    EXPECT_EQ(m_pHost->ClientCount("echo"), 0u);
}

TEST_F(QuglIdc, HandlesRefusalsAndTheTableLimit)
{
    StartGuestDriver();
    ASSERT_EQ(K(m_R.pfnInit), VINF_SUCCESS);

    // The host's refusal is the record's result; the handle stays.
    QuglHGCMHandle hRefused = nullptr;
    QuilGuestHGCMConnectInfo conn;
    EXPECT_EQ(Connect("no-such-service", &hRefused, &conn), VINF_SUCCESS);
    EXPECT_LT(conn.result, 0);
    ASSERT_NE(hRefused, nullptr);
    EXPECT_EQ(m_R.pData->aHGCMHandleData[0].fAllocated, 1u);

    // The guest driver refuses to disconnect a client it does not know: the handle goes anyway.
    QuilGuestHGCMDisconnectInfo disc{0, 0x7777};
    EXPECT_EQ(K([&] { return m_R.pfnHGCMDisconnect(hRefused, &disc); }), VERR_QUGL_IOCTL_FAILED);
    EXPECT_EQ(m_R.pData->aHGCMHandleData[0].fAllocated, 0u);

    std::vector<std::pair<QuglHGCMHandle, uint32_t>> handles;
    for (unsigned i = 0; i < 64; i++)
    {
        QuglHGCMHandle h = nullptr;
        ASSERT_EQ(Connect("echo", &h, &conn), VINF_SUCCESS) << i;
        handles.emplace_back(h, conn.u32ClientID);
    }
    ntsim::TakeCom1();
    QuglHGCMHandle h65 = nullptr;
    EXPECT_EQ(Connect("echo", &h65, &conn), VERR_NO_MEMORY);
    EXPECT_NE(ntsim::TakeCom1().find("Not enough HGCM handles."), std::string::npos);
    for (auto &[h, idClient] : handles)
    {
        QuilGuestHGCMDisconnectInfo d{0, idClient};
        EXPECT_EQ(K([&, hh = h] { return m_R.pfnHGCMDisconnect(hh, &d); }), VINF_SUCCESS);
    }
}

} // namespace quglidc_test
